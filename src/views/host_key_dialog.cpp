// views/host_key_dialog.cpp — trusting an SSH server's host key once.
#include "views/host_key_dialog.h"

#include <algorithm>
#include <variant>

#include "host/ui/widgets.h"

namespace db_client {

using vumo_ui::AccessNode;
using vumo_ui::Rect;

// Every open puts the focus back on Cancel, so a dialog reopened after a Tab never starts on
// Trust. The id, name and question are kept for text(), draw() and trust(). The hit rectangles
// keep the values of the latest draw until the next one.
void HostKeyDialog::open(const Uuid& connection_id, std::string connection_name,
                         HostKeyQuestion question) {
  open_ = true;
  trust_focused_ = false;
  connection_id_ = connection_id;
  name_ = std::move(connection_name);
  question_ = std::move(question);
}

std::string HostKeyDialog::text() const {
  // Port 22 is left out of the server's name and any other port is spelled out. For example, host
  // bastion.example.com with port 2222 reads "bastion.example.com port 2222".
  const std::string server = question_.port == 22
                                 ? question_.host
                                 : question_.host + " port " + std::to_string(question_.port);
  return "The SSH server " + server + " (for " + name_ +
         ") is not in your known hosts. Trust it only if this fingerprint is the one its "
         "administrator gave you; it is then remembered and not asked about again.";
}

HostKeyDialog::Outcome HostKeyDialog::trust() {
  // Closes and answers with the stored connection id and the same fingerprint that was shown for
  // comparison.
  open_ = false;
  return {.handled = true, .trusted = HostKeyAnswer{connection_id_, question_.fingerprint}};
}

void HostKeyDialog::draw(vumo_ui::Scene& scene, vumo_ui::TextRenderer& renderer,
                         const vumo_ui::Theme& theme, const Rect& window) {
  // Nothing is drawn while closed. Each open frame recomputes box_, trust_ and cancel_, and
  // handle_event hit-tests against these, so buttons answer clicks only where they were last
  // drawn.
  if (!open_) return;
  const vumo_ui::Colors& colors = theme.colors;
  // em scales lengths given at text scale 1. SIDE is used unscaled, so the side margins stay 24 at
  // every scale.
  const auto em = [&](double v) { return v * theme.text_scale; };
  constexpr double WIDTH = 480, SIDE = 24;
  scene.fill_rect(window, vumo_ui::Color{0, 0, 0, 150 / 255.0});
  // The explanation and the fingerprint wrap; the box is as tall as they
  // need and stays inside the window.
  const double width = std::min(em(WIDTH), window.width());
  // Kept at 1 or more, so wrapping never gets a zero or negative width in a very narrow window.
  const double inner = std::max(width - 2 * SIDE, 1.0);
  const auto explanation = vumo_ui::wrap_text(renderer, text(), 12, inner);
  const auto fingerprint = vumo_ui::wrap_text(renderer, question_.fingerprint, 12.5, inner);
  const double pitch = renderer.line_height(12) + em(2);
  const double fingerprint_pitch = renderer.line_height(12.5) + em(2);
  const double text_height = pitch * static_cast<double>(explanation.size());
  // The sum follows the drawing steps below: 52 to the first line, the explanation lines, a gap of
  // 16, the key type line plus 6, the fingerprint lines, and 72 for the buttons. With line height
  // 1.2 × size at scale 1, five explanation lines and one fingerprint line give 52 + 82 + 16 +
  // 13.2 + 6 + 17 + 72 = 258.2.
  const double height = std::min(
      window.height(), em(52) + text_height + em(16) + renderer.line_height(11) + em(6) +
                           fingerprint_pitch * static_cast<double>(fingerprint.size()) + em(72));
  const double left = window.x0 + (window.width() - width) / 2;
  const double top = window.y0 + (window.height() - height) / 2;
  box_ = Rect{left, top, left + width, top + height};
  scene.fill_rounded_rect(box_, vumo_ui::corner_radius(box_, 12), colors.surface);
  scene.stroke_rounded_rect(box_, vumo_ui::corner_radius(box_, 12), colors.border, 1);
  renderer.draw_text(scene, "Unknown SSH host key", colors.text, {left + SIDE, top + em(20)}, 16,
                     inner);
  double y = top + em(52);
  for (const auto& line : explanation) {
    renderer.draw_text(scene, line, colors.text_muted, {left + SIDE, y}, 12, inner);
    y += pitch;
  }
  y += em(16);
  renderer.draw_text(scene, question_.key_type, colors.text_muted, {left + SIDE, y}, 11, inner);
  y += renderer.line_height(11) + em(6);
  for (const auto& line : fingerprint) {
    renderer.draw_text(scene, line, colors.text, {left + SIDE, y}, 12.5, inner);
    y += fingerprint_pitch;
  }
  const double button_top = box_.y1 - em(48);
  const double button_bottom = box_.y1 - em(16);
  // Trust is as wide as its label plus 24. At 0.6 × size per character the label is 17 × 0.6 × 12
  // = 122.4, so the button is 146.4 wide. Cancel gets 90, with a gap of 10 to its left.
  const double trust_width = renderer.measure("Trust and connect", 12) + em(24);
  trust_ = Rect{box_.x1 - SIDE - trust_width, button_top, box_.x1 - SIDE, button_bottom};
  cancel_ = Rect{trust_.x0 - em(100), button_top, trust_.x0 - em(10), button_bottom};
  // Hover comes from the last PointerMove. pointer_ starts far outside any window, so no button
  // looks hovered before the first move.
  vumo_ui::Button::paint(scene, renderer, theme, cancel_, "Cancel", vumo_ui::ButtonStyle::Secondary,
                         cancel_.contains(pointer_));
  vumo_ui::Button::paint(scene, renderer, theme, trust_, "Trust and connect",
                         vumo_ui::ButtonStyle::Primary, trust_.contains(pointer_));
  const Rect& focused = trust_focused_ ? trust_ : cancel_;
  const Rect ring{focused.x0 - 3, focused.y0 - 3, focused.x1 + 3, focused.y1 + 3};
  scene.stroke_rounded_rect(ring, vumo_ui::corner_radius(ring, 8), colors.border_focus, 2);
}

HostKeyDialog::Outcome HostKeyDialog::handle_event(const vumo_ui::Event& event) {
  // A closed dialog leaves handled false, so the event goes on to the rest of the window. An open
  // one reports every event handled, even those it ignores, which makes it modal.
  if (!open_) return {};
  if (const auto* move = std::get_if<vumo_ui::PointerMove>(&event.kind)) pointer_ = move->pos;
  if (const auto* press = std::get_if<vumo_ui::PointerPress>(&event.kind);
      press && press->button == vumo_ui::PointerButton::Left) {
    // Trust is tested first. A press outside the box declines like Cancel, and a press elsewhere
    // inside it does nothing.
    if (trust_.contains(press->pos)) return trust();
    if (cancel_.contains(press->pos) || !box_.contains(press->pos)) open_ = false;
  }
  if (const auto* key = std::get_if<vumo_ui::KeyPress>(&event.kind)) {
    switch (key->key) {
      // Declining is the safe answer: Escape always declines, and Enter
      // answers with the focused button, Cancel unless Tab moved to Trust.
      case vumo_ui::Key::Escape:
        open_ = false;
        break;
      case vumo_ui::Key::Enter:
        if (trust_focused_) return trust();
        open_ = false;
        break;
      case vumo_ui::Key::Tab:
      case vumo_ui::Key::Left:
      case vumo_ui::Key::Right:
        // With only two buttons, each of these keys just swaps the focus, so two Tabs return to
        // Cancel.
        trust_focused_ = !trust_focused_;
        break;
      case vumo_ui::Key::Character:
        // Space acts like Enter on the focused button; other characters are ignored.
        if (key->character == U' ') {
          if (trust_focused_) return trust();
          open_ = false;
        }
        break;
      default:
        break;
    }
  }
  return {.handled = true};
}

std::optional<AccessNode> HostKeyDialog::accessibility() const {
  if (!open_) return std::nullopt;
  AccessNode root("dialog", "Unknown SSH host key");
  root.with_description(text());
  AccessNode fingerprint("label", question_.key_type + " " + question_.fingerprint);
  fingerprint.with_id("db.hostkey.fingerprint");
  root.add_child(std::move(fingerprint));
  AccessNode cancel("button", "Cancel");
  cancel.with_id("db.hostkey.cancel");
  AccessNode trust("button", "Trust and connect");
  trust.with_id("db.hostkey.trust");
  (trust_focused_ ? trust : cancel).with_state("focused");
  root.add_child(std::move(cancel));
  root.add_child(std::move(trust));
  return root;
}

HostKeyDialog::Outcome HostKeyDialog::action(std::string_view control_id,
                                             vumo_ui::ActionKind kind) {
  // Only the default action of the two ids is answered, whatever the keyboard focus. Anything
  // else, or a closed dialog, returns unhandled.
  if (!open_ || kind != vumo_ui::ActionKind::Default) return {};
  if (control_id == "db.hostkey.trust") return trust();
  if (control_id == "db.hostkey.cancel") {
    open_ = false;
    return {.handled = true};
  }
  return {};
}

}  // namespace db_client
