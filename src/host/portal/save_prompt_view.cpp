// host/save_prompt_view.cpp — the in-window fallback of the save dialog.
#include "host/portal/save_prompt_view.h"

#include <filesystem>
#include <system_error>

#include "host/portal/path_completion.h"

namespace vumo_ui {

// The text field's own id is "save_prompt_path"; the accessibility id used by action is
// "save-prompt.path".
SavePromptView::SavePromptView() : path_(TextInput::local().with_id("save_prompt_path")) {}

void SavePromptView::poll(SavePromptQueue& queue) {
  // A prompt already shown stays until it is answered or cancelled; only then is the next one
  // taken.
  if (prompt_) return;
  prompt_ = queue.take();
  if (!prompt_) return;
  std::error_code ec;
  // The error_code form never throws; on failure an open starts empty and a save starts with the
  // bare suggested name.
  const auto folder = std::filesystem::current_path(ec);
  const std::string& name = prompt_->dialog().suggested_name;
  if (opens()) {
    path_.set_text(ec ? std::string() : folder.string() + "/");
  } else {
    // Example: a current folder of /home/a and a suggested name of x.db give "/home/a/x.db".
    path_.set_text(ec ? name : (folder / name).string());
  }
  // Candidates listed for an earlier prompt would otherwise show under the new one.
  candidates_.clear();
  path_.set_focused(true);
}

bool SavePromptView::opens() const {
  return prompt_ && prompt_->dialog().mode == SaveDialog::Mode::Open;
}

void SavePromptView::complete() {
  // Completion can change the text, so any pending replace question no longer applies.
  replacing_.reset();
  path_.set_text(complete_path(path_.text()));
  // Listed from the completed text with at most 12 names; "…/mu" becomes "…/music." and lists
  // music.db and music.sqlite.
  candidates_ = path_candidates(path_.text(), 12);
}

void SavePromptView::save() {
  if (!prompt_) return;
  const std::string path = path_.text();
  // Opening takes an existing file; saving replaces one only once the user
  // has said so.
  if (!opens() && replacing_ != path) {
    std::error_code ec;
    // A first Save on an existing non-folder only records the path and returns; a second Save with
    // unchanged text finds replacing_ equal to it and goes on. Missing paths, folders and status
    // errors answer at once.
    const auto status = std::filesystem::status(path, ec);
    if (!ec && std::filesystem::exists(status) && !std::filesystem::is_directory(status)) {
      replacing_ = path;
      return;
    }
  }
  replacing_.reset();
  prompt_->answer(path);
  // Resetting prompt_ closes the view, so the next poll can take another prompt.
  prompt_.reset();
}

void SavePromptView::cancel() {
  if (!prompt_) return;
  replacing_.reset();
  prompt_->cancel();
  prompt_.reset();
}

void SavePromptView::handle_event(const Event& event) {
  if (!prompt_) return;
  if (const auto* key = std::get_if<KeyPress>(&event.kind)) {
    if (key->key == Key::Enter) return save();
    if (key->key == Key::Escape) {
      // Escape first takes back the question, then the prompt.
      if (replacing_) {
        replacing_.reset();
        return;
      }
      return cancel();
    }
    // Tab is handled here and never reaches the text field.
    if (key->key == Key::Tab) return complete();
  }
  if (const auto* press = std::get_if<PointerPress>(&event.kind)) {
    // The rectangles are the ones set by the last draw, so clicks hit the buttons as last painted.
    if (save_rect_.contains(press->pos)) return save();
    if (cancel_rect_.contains(press->pos)) return cancel();
  }
  // Every other event, including clicks outside the buttons, goes to the text field.
  path_.handle_event(event);
  // Any edit that changes the text withdraws the replace question.
  if (replacing_ && path_.text() != *replacing_) replacing_.reset();
}

void SavePromptView::draw(Scene& scene, TextRenderer& renderer, const Theme& theme,
                          const Rect& window) {
  if (!prompt_) return;
  const Colors& c = theme.colors;
  scene.fill_rect(window, BLACK.with_alpha_f(150.0 / 255.0));
  const double box_width = std::min(520.0, window.width());
  // The extra 24 units make room for the line of matching names.
  const double box_height = candidates_.empty() ? 176 : 200;
  const double x0 = window.x0 + (window.width() - box_width) / 2;
  const double y0 = window.y0 + (window.height() - box_height) / 2;
  // Kept for accessibility, which reports it as the dialog's bounds.
  box_ = {x0, y0, x0 + box_width, y0 + box_height};
  scene.fill_rounded_rect(box_, corner_radius(box_, 12), c.surface);
  scene.stroke_rounded_rect(box_, corner_radius(box_, 12), c.border, 1);
  const SaveDialog& dialog = prompt_->dialog();
  renderer.draw_text(scene, dialog.title, c.text, {x0 + 24, y0 + 20}, 18, box_width - 48);
  std::string filters;
  for (const auto& f : dialog.filters) {
    if (!filters.empty()) filters += ", ";
    filters += f.name();
  }
  renderer.draw_text(scene, filters.empty() ? "File path" : "File path \u00b7 " + filters,
                     c.text_muted, {x0 + 24, y0 + 54}, 11, box_width - 48);
  const Rect field{x0 + 24, y0 + 72, x0 + box_width - 24, y0 + 100};
  scene.fill_rounded_rect(field, corner_radius(field, 6), c.surface_muted);
  scene.stroke_rounded_rect(field, corner_radius(field, 6), c.border_focus, 1.5);
  path_.draw(scene, renderer, theme, {field.x0 + 10, field.y0 + 6, field.x1 - 10, field.y1 - 6});
  // The replace question and the candidate list share one line; the question wins.
  if (replacing_) {
    renderer.draw_text(scene, "A file of that name exists. Replace it?", c.danger,
                       {x0 + 24, y0 + 108}, 12, box_width - 48);
  } else if (!candidates_.empty()) {
    std::string names;
    for (const auto& name : candidates_) names += (names.empty() ? "" : "   ") + name;
    renderer.draw_text(scene, names, c.text_muted, {x0 + 24, y0 + 108}, 11, box_width - 48);
  }
  // Two buttons 90 units wide, 10 apart, right-aligned 24 units in from the box edge and 16 up
  // from its bottom.
  cancel_rect_ = {box_.x1 - 214, box_.y1 - 48, box_.x1 - 124, box_.y1 - 16};
  save_rect_ = {box_.x1 - 114, box_.y1 - 48, box_.x1 - 24, box_.y1 - 16};
  Button::paint(scene, renderer, theme, cancel_rect_, "Cancel", ButtonStyle::Secondary, false);
  // Label order: "Replace" while confirming, then the request's accept label, then "Open" or
  // "Save" by mode.
  Button::paint(scene, renderer, theme, save_rect_,
                replacing_                     ? "Replace"
                : !dialog.accept_label.empty() ? dialog.accept_label
                : opens()                      ? "Open"
                                               : "Save",
                ButtonStyle::Primary, false);
}

AccessNode SavePromptView::accessibility() const {
  // "Save file" is the title when no prompt is shown.
  AccessNode root("dialog", prompt_ ? prompt_->dialog().title : "Save file");
  root.with_description(opens() ? "Type the path of the file to open; Tab completes it"
                                : "Type the path of the file to write; Tab completes it")
      .with_bounds(box_);
  AccessNode field("text field", "File path");
  field.with_id("save-prompt.path").with_value(path_.text()).with_state("focused");
  if (replacing_) {
    field.with_description("A file of that name exists. Replace it?");
  } else if (!candidates_.empty()) {
    std::string names;
    // The same names as drawn, but joined by ", " for screen readers rather than spaces.
    for (const auto& name : candidates_) names += (names.empty() ? "" : ", ") + name;
    field.with_description("Matching: " + names);
  }
  AccessNode cancel("button", "Cancel");
  cancel.with_id("save-prompt.cancel");
  // The same label order as draw, with the accept label looked up only while a prompt exists.
  AccessNode save("button", replacing_ ? "Replace"
                            : prompt_ && !prompt_->dialog().accept_label.empty()
                                ? prompt_->dialog().accept_label
                            : opens() ? "Open"
                                      : "Save");
  save.with_id("save-prompt.save");
  root.add_child(std::move(field)).add_child(std::move(cancel)).add_child(std::move(save));
  return root;
}

bool SavePromptView::action(std::string_view id, ActionKind kind,
                            const std::optional<std::string>& value) {
  if (!prompt_) return false;
  if (id == "save-prompt.path" && kind == ActionKind::SetValue && value) {
    path_.set_text(*value);
    // The question survives only if the new value is the very path awaiting confirmation.
    if (replacing_ != *value) replacing_.reset();
    candidates_.clear();
    return true;
  }
  if (id == "save-prompt.save" && kind == ActionKind::Default) {
    save();
    return true;
  }
  if (id == "save-prompt.cancel" && kind == ActionKind::Default) {
    cancel();
    return true;
  }
  // Unknown ids, other action kinds and a SetValue without a value are reported as not handled.
  return false;
}

}  // namespace vumo_ui
