// views/close_prompt.cpp — the question before the window closes on an
// open transaction or a running statement.
#include "views/close_prompt.h"

#include <algorithm>

namespace db_client {

using vumo_ui::corner_radius;
using vumo_ui::Rect;
using Choice = intent::CloseAnswer::Choice;

namespace {

// Widths and heights are in unscaled units; draw passes them through canvas.em, so the box grows
// with the text scale.
constexpr double BOX_WIDTH = 480;
constexpr double BOX_HEIGHT = 170;

// One answer of the prompt: the choice its intent carries, the button's label, its accessibility
// id and its shortcut character (0 when the answer has no letter of its own).
struct Answer {
  Choice choice;
  const char* label;  // with its key
  const char* id;
  char32_t key;
};

// The answers in left-to-right button order; draw lays them out from the right, so the last entry,
// Stay, ends up rightmost. key, accessibility and action walk this same list, so an answer added
// here gets its button, its key and its node together.
std::vector<Answer> answers(CloseReason reason) {
  if (reason == CloseReason::OpenTransaction) {
    return {{Choice::Commit, "Commit (C)", "db.close.commit", U'c'},
            {Choice::RollBack, "Roll back (R)", "db.close.rollback", U'r'},
            {Choice::Stay, "Stay (Esc)", "db.close.stay", 0}};
  }
  return {{Choice::Stop, "Stop and close (S)", "db.close.stop", U's'},
          {Choice::Stay, "Stay (Esc)", "db.close.stay", 0}};
}

}  // namespace

std::string ClosePrompt::title(CloseReason reason) {
  return reason == CloseReason::OpenTransaction ? "Close with an open transaction?"
                                                : "Close while a statement runs?";
}

std::string ClosePrompt::explanation(const Session& session, CloseReason reason) {
  // Without an active connection the sentence names "the database" instead.
  const std::string name = session.active() != nullptr ? session.active()->name : "the database";
  if (reason == CloseReason::OpenTransaction) {
    return "A transaction is open on " + name + ". Commit it, or roll it back, before closing.";
  }
  return "A statement is still running on " + name + ". Stop it to close the window.";
}

void ClosePrompt::draw(const Canvas& canvas, const Rect& window, const Session& session,
                       CloseReason reason) {
  const auto& colors = canvas.colors();
  auto& scene = canvas.scene;
  auto& renderer = canvas.renderer;
  // Buttons are recorded afresh on each draw, so press only hits what the last frame showed.
  buttons_.clear();
  // The explanation wraps; the box grows with it and with the text scale.
  const double width = std::min(window.width(), canvas.em(BOX_WIDTH));
  const double inner = std::max(width - 48, 1.0);
  const auto lines = vumo_ui::wrap_text(renderer, explanation(session, reason), 12, inner);
  const double pitch = renderer.line_height(12) + canvas.em(2);
  // Only text taller than em(40) lengthens the box: with a pitch of 16 at scale 1, three lines
  // need 48, so the box grows by 8 beyond BOX_HEIGHT.
  const double extra = std::max(0.0, pitch * static_cast<double>(lines.size()) - canvas.em(40));
  const Rect box = canvas.modal_box(window, width, canvas.em(BOX_HEIGHT) + extra);
  renderer.draw_text(scene, title(reason), colors.text, {box.x0 + 24, box.y0 + canvas.em(22)}, 18,
                     inner);
  double y = box.y0 + canvas.em(60);
  for (const auto& line : lines) {
    renderer.draw_text(scene, line, colors.text_muted, {box.x0 + 24, y}, 12, inner);
    y += pitch;
  }

  // Buttons from the right edge leftwards, the last answer (Stay) rightmost.
  double right = box.x1 - 20;
  const double label_height = renderer.line_height(12);
  const std::vector<Answer> list = answers(reason);
  // Walking the list backwards, each button's left edge less a 10 gap becomes the next button's
  // right edge.
  for (auto it = list.rbegin(); it != list.rend(); ++it) {
    const double w = renderer.measure(it->label, 12) + 32;
    const Rect button{right - w, box.y1 - canvas.em(48), right, box.y1 - canvas.em(16)};
    right = button.x0 - 10;
    // Commit and Stop take the accent fill, Roll back the danger fill, Stay the muted surface.
    const bool primary = it->choice == Choice::Commit || it->choice == Choice::Stop;
    const vumo_ui::Color fill = primary                          ? colors.accent
                                : it->choice == Choice::RollBack ? colors.danger
                                                                 : colors.surface_muted;
    scene.fill_rounded_rect(button, corner_radius(button, 6), fill);
    // Stay's label uses the plain text colour on its muted fill; the others take on_surface of
    // their own fill.
    renderer.draw_text(scene, it->label,
                       it->choice == Choice::Stay ? colors.text : colors.on_surface(fill),
                       {button.x0 + 16, button.y0 + (button.height() - label_height) / 2}, 12);
    // Stored in right-to-left order; press needs only the rectangles, not their order.
    buttons_.push_back({button, it->choice});
  }
}

bool ClosePrompt::press(vumo_ui::Point p, EventOutcome& out) const {
  for (const Button& button : buttons_) {
    if (button.rect.contains(p)) {
      out.handled(intent::CloseAnswer{button.choice});
      return true;
    }
  }
  return false;
}

bool ClosePrompt::key(const vumo_ui::KeyPress& key, CloseReason reason, EventOutcome& out) {
  if (key.key == vumo_ui::Key::Escape) {
    out.handled(intent::CloseAnswer{Choice::Stay});
    return true;
  }
  if (key.key != vumo_ui::Key::Character) return false;
  for (const Answer& answer : answers(reason)) {
    // Accepts the lower-case letter and the code point 32 below it, its ASCII upper case: 'c' (99)
    // and 'C' (67) both pick Commit. Stay has key 0 and is reached only through Escape.
    if (answer.key != 0 && (key.character == answer.key || key.character == answer.key - 32)) {
      out.handled(intent::CloseAnswer{answer.choice});
      return true;
    }
  }
  return false;
}

vumo_ui::AccessNode ClosePrompt::accessibility(const Session& session, CloseReason reason) {
  // Each answer becomes a button child named by its label and identified by its id, the same id
  // that action matches.
  vumo_ui::AccessNode dialog("dialog", title(reason));
  dialog.with_id("db.close").with_description(explanation(session, reason));
  for (const Answer& answer : answers(reason)) {
    dialog.add_child(vumo_ui::AccessNode("button", answer.label).with_id(answer.id));
  }
  return dialog;
}

bool ClosePrompt::action(std::string_view control_id, CloseReason reason, EventOutcome& out) {
  for (const Answer& answer : answers(reason)) {
    if (control_id == answer.id) {
      out.handled(intent::CloseAnswer{answer.choice});
      return true;
    }
  }
  return false;
}

}  // namespace db_client
