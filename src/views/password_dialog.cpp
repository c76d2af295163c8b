// views/password_dialog.cpp — the password prompt of a server connection.
#include "views/password_dialog.h"

#include <algorithm>
#include <variant>
#include <vector>

namespace db_client {

using vumo_ui::AccessNode;
using vumo_ui::ActionKind;
using vumo_ui::Color;
using vumo_ui::Rect;

namespace {
// WIDTH and HEIGHT are lengths at text scale 1 and are multiplied by the scale in draw; SIDE is
// used unscaled.
constexpr double WIDTH = 420;
constexpr double HEIGHT = 280;
constexpr double SIDE = 24;
constexpr std::string_view REMEMBER_LABEL = "Remember in the system keyring";
}  // namespace

PasswordDialog::PasswordDialog()
    : input_(vumo_ui::TextInput::local().with_id("db_connection_password_prompt").masked()) {}

void PasswordDialog::open(const Uuid& connection_id, std::string connection_name, bool refused,
                          std::string note) {
  // Each open sets remember_ to off, empties the field and focuses it. refused only chooses the
  // reason text, and an empty note draws no note lines.
  open_ = true;
  connection_id_ = connection_id;
  title_ = "Password for " + connection_name;
  reason_ = refused ? "The server refused the password. Enter it again."
                    : "The server asks for a password.";
  note_ = std::move(note);
  remember_ = false;
  input_.set_text("");
  set_focus(Focus::Password);
}

void PasswordDialog::close() {
  open_ = false;
  // Clearing here means an open after Cancel starts with an empty field. Unfocusing means the
  // field takes no typed text while closed.
  input_.set_text("");
  input_.set_focused(false);
}

void PasswordDialog::set_focus(Focus focus) {
  focus_ = focus;
  // Keeps the field's own focus flag in step with focus_, because the field takes typed text only
  // when focused.
  input_.set_focused(focus == Focus::Password);
}

PasswordDialog::Outcome PasswordDialog::submit() {
  Outcome outcome{.handled = true};
  // The text is read before close() clears it; swapping the two lines would answer with an empty
  // password.
  outcome.answer = PasswordAnswer{connection_id_, input_.text(), remember_};
  close();
  return outcome;
}

void PasswordDialog::draw(vumo_ui::Scene& scene, vumo_ui::TextRenderer& renderer,
                          const vumo_ui::Theme& theme, const Rect& window) {
  if (!open_) return;
  const vumo_ui::Colors& colors = theme.colors;
  // Lengths laid out at text scale 1 grow with the scale; the box stays
  // inside the window.
  const auto em = [&](double v) { return v * theme.text_scale; };
  scene.fill_rect(window, Color{0, 0, 0, 150 / 255.0});
  const double width = std::min(em(WIDTH), window.width());
  const double side = SIDE;
  // At least 1, so wrapping never gets a zero or negative width.
  const double inner = std::max(width - 2 * side, 1.0);
  // The reason and the note wrap; the box grows by their extra lines.
  const auto reason_lines = vumo_ui::wrap_text(renderer, reason_, 12, inner);
  const auto note_lines =
      note_.empty() ? std::vector<std::string>{} : vumo_ui::wrap_text(renderer, note_, 11, inner);
  const double reason_pitch = renderer.line_height(12) + em(2);
  const double note_pitch = renderer.line_height(11) + em(2);
  const auto extra = [](std::size_t lines, double pitch) {
    return lines > 1 ? static_cast<double>(lines - 1) * pitch : 0.0;
  };
  // HEIGHT already holds one reason line and one note line, and only lines past the first add
  // height. At scale 1 with line height 1.2 × size, two reason lines add 16.4 and three note lines
  // add 2 × 15.2, giving 280 + 16.4 + 30.4 = 326.8.
  const double shift = extra(reason_lines.size(), reason_pitch);
  const double height =
      std::min(em(HEIGHT) + shift + extra(note_lines.size(), note_pitch), window.height());
  const double left = window.x0 + (window.width() - width) / 2;
  const double top = window.y0 + (window.height() - height) / 2;
  box_ = Rect{left, top, left + width, top + height};
  scene.fill_rounded_rect(box_, vumo_ui::corner_radius(box_, 12), colors.surface);
  scene.stroke_rounded_rect(box_, vumo_ui::corner_radius(box_, 12), colors.border, 1);

  // The title is elided to a single line, since only one line's space is laid out above the
  // reason.
  renderer.draw_text(scene, vumo_ui::elide(renderer, title_, 16, inner), colors.text,
                     {left + side, top + em(20)}, 16, inner);
  for (std::size_t i = 0; i < reason_lines.size(); ++i) {
    renderer.draw_text(scene, reason_lines[i], colors.text_muted,
                       {left + side, top + em(50) + reason_pitch * static_cast<double>(i)}, 12,
                       inner);
  }
  const double body = top + shift;  // the rest moves down by the reason's extra lines
  renderer.draw_text(scene, "Password", colors.text_muted, {left + side, body + em(80)}, 11);
  input_box_ = Rect{left + side, body + em(96), box_.x1 - side, body + em(124)};
  const double radius = vumo_ui::corner_radius(input_box_, 6);
  scene.fill_rounded_rect(input_box_, radius, colors.surface_muted);
  if (focus_ == Focus::Password) {
    scene.stroke_rounded_rect(input_box_, radius, colors.border_focus, 1.5);
  } else {
    scene.stroke_rounded_rect(input_box_, radius, colors.border, 1);
  }
  input_.draw(scene, renderer, theme,
              {input_box_.x0 + 10, input_box_.y0, input_box_.x1 - 10, input_box_.y1});

  const Rect check{left + side, body + em(138), left + side + em(16), body + em(154)};
  // The clickable area spans the box and its label up to the right margin, so a click on the label
  // toggles too.
  remember_box_ = Rect{check.x0, check.y0, box_.x1 - side, check.y1};
  scene.fill_rounded_rect(check, vumo_ui::corner_radius(check, 4),
                          remember_ ? colors.accent : colors.surface_muted);
  // Focus wins over checked: a focused box is outlined in the focus color even when it is checked.
  scene.stroke_rounded_rect(check, vumo_ui::corner_radius(check, 4),
                            focus_ == Focus::Remember ? colors.border_focus
                            : remember_               ? colors.accent
                                                      : colors.border,
                            focus_ == Focus::Remember ? 1.5 : 1);
  if (remember_) {
    // Two strokes form the check mark, in the color given for text on the accent fill.
    scene.line({check.x0 + em(4), check.y0 + em(8)}, {check.x0 + em(7), check.y0 + em(11)},
               colors.on_surface(colors.accent), 1.6);
    scene.line({check.x0 + em(7), check.y0 + em(11)}, {check.x0 + em(12), check.y0 + em(5)},
               colors.on_surface(colors.accent), 1.6);
  }
  // The label may use the rest of the row, from 8 past the box to the right margin.
  renderer.draw_text(scene, REMEMBER_LABEL, colors.text, {check.x1 + 8, check.y0 + em(1)}, 12,
                     box_.x1 - side - check.x1 - 8);
  for (std::size_t i = 0; i < note_lines.size(); ++i) {
    // Extra note lines shift nothing below them. They are paid for by the box's added height, and
    // the buttons hang from the bottom edge.
    renderer.draw_text(scene, note_lines[i], colors.warning,
                       {left + side, body + em(166) + note_pitch * static_cast<double>(i)}, 11,
                       inner);
  }

  const double button_top = box_.y1 - em(48);
  const double button_bottom = box_.y1 - em(16);
  // Connect is 76 wide at scale 1 and right-aligned at the margin; Cancel is 90 wide, with a gap
  // of 10 to its left.
  connect_ = Rect{box_.x1 - side - em(76), button_top, box_.x1 - side, button_bottom};
  cancel_ = Rect{connect_.x0 - em(100), button_top, connect_.x0 - em(10), button_bottom};
  vumo_ui::Button::paint(scene, renderer, theme, cancel_, "Cancel", vumo_ui::ButtonStyle::Secondary,
                         cancel_.contains(pointer_));
  vumo_ui::Button::paint(scene, renderer, theme, connect_, "Connect", vumo_ui::ButtonStyle::Primary,
                         connect_.contains(pointer_));
}

PasswordDialog::Outcome PasswordDialog::handle_event(const vumo_ui::Event& event) {
  if (!open_) return {};
  // While the dialog is open, every event is reported handled, so none reaches the window behind
  // it.
  Outcome outcome{.handled = true};
  if (const auto* move = std::get_if<vumo_ui::PointerMove>(&event.kind)) {
    pointer_ = move->pos;
    // The field also gets pointer moves, and the move goes no further.
    input_.handle_event(event);
    return outcome;
  }
  if (const auto* press = std::get_if<vumo_ui::PointerPress>(&event.kind);
      press && press->button == vumo_ui::PointerButton::Left) {
    // Connect is tested before Cancel, and a press outside the box cancels.
    if (connect_.contains(press->pos)) return submit();
    if (cancel_.contains(press->pos) || !box_.contains(press->pos)) {
      close();
      return outcome;
    }
    if (remember_box_.contains(press->pos)) {
      // Clicking the box toggles it and moves the focus to it, so a following Space toggles it
      // again.
      remember_ = !remember_;
      set_focus(Focus::Remember);
      return outcome;
    }
    // A press on the field focuses it and passes the press to it; a press elsewhere inside the box
    // is swallowed.
    if (input_box_.contains(press->pos)) {
      set_focus(Focus::Password);
      input_.handle_event(event);
    }
    return outcome;
  }
  if (const auto* key = std::get_if<vumo_ui::KeyPress>(&event.kind)) {
    switch (key->key) {
      case vumo_ui::Key::Enter:
        // Enter submits from either focus, even with an empty password.
        return submit();
      case vumo_ui::Key::Escape:
        close();
        return outcome;
      case vumo_ui::Key::Tab:
        set_focus(focus_ == Focus::Password ? Focus::Remember : Focus::Password);
        return outcome;
      case vumo_ui::Key::Character:
        // Space toggles only on the check box. Otherwise it breaks out and reaches the field
        // below.
        if (focus_ == Focus::Remember && key->character == U' ') {
          remember_ = !remember_;
          return outcome;
        }
        break;
      default:
        break;
    }
  }
  // Typed text reaches the password only while it has the focus (a space
  // typed on the box must not land in the password).
  if (focus_ == Focus::Password) input_.handle_event(event);
  return outcome;
}

std::optional<AccessNode> PasswordDialog::accessibility() const {
  if (!open_) return std::nullopt;
  AccessNode root("dialog", title_);
  root.with_description(reason_);
  AccessNode field("text field", "Password");
  field.with_id("db.password.field").with_state("password");
  // Only the field and the check box can be marked focused; the buttons never are.
  if (focus_ == Focus::Password) field.with_state("focused");
  root.add_child(std::move(field));
  AccessNode remember("check box", std::string(REMEMBER_LABEL));
  remember.with_id("db.password.remember");
  if (remember_) remember.with_state("checked");
  if (focus_ == Focus::Remember) remember.with_state("focused");
  root.add_child(std::move(remember));
  if (!note_.empty())
    root.add_child(std::move(AccessNode("alert", note_).with_id("db.password.note")));
  root.add_child(std::move(AccessNode("button", "Cancel").with_id("db.password.cancel")));
  root.add_child(std::move(AccessNode("button", "Connect").with_id("db.password.connect")));
  return root;
}

PasswordDialog::Outcome PasswordDialog::action(std::string_view control_id, ActionKind kind,
                                               const std::optional<std::string>& value) {
  if (!open_) return {};
  if (control_id == "db.password.field") {
    // SetValue with a value replaces the text, while Default and Focus only focus the field.
    // SetValue without a value, and any other kind, is left unhandled.
    if (kind == ActionKind::SetValue && value) {
      input_.set_text(*value);
    } else if (kind != ActionKind::Default && kind != ActionKind::Focus) {
      return {};
    }
    set_focus(Focus::Password);
    return {.handled = true};
  }
  if (control_id == "db.password.remember") {
    if (kind == ActionKind::Focus) {
      set_focus(Focus::Remember);
    } else if (kind == ActionKind::Default || kind == ActionKind::Toggle) {
      remember_ = !remember_;
    } else {
      return {};
    }
    return {.handled = true};
  }
  // Connect and Cancel answer only their default action; unknown ids return unhandled.
  if (kind != ActionKind::Default) return {};
  if (control_id == "db.password.connect") return submit();
  if (control_id == "db.password.cancel") {
    close();
    return {.handled = true};
  }
  return {};
}

}  // namespace db_client
