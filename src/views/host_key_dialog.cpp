// views/host_key_dialog.cpp — trusting an SSH server's host key once.
#include "views/host_key_dialog.h"

#include <variant>

#include "host/ui/widgets.h"

namespace db_client {

using vumo_ui::AccessNode;
using vumo_ui::Rect;

void HostKeyDialog::open(const Uuid& connection_id, std::string connection_name,
                         HostKeyQuestion question) {
  open_ = true;
  connection_id_ = connection_id;
  name_ = std::move(connection_name);
  question_ = std::move(question);
}

std::string HostKeyDialog::text() const {
  const std::string server = question_.port == 22
                                 ? question_.host
                                 : question_.host + " port " + std::to_string(question_.port);
  return "The SSH server " + server + " (for " + name_ +
         ") is not in your known hosts. Trust it only if this fingerprint is the one its "
         "administrator gave you; it is then remembered and not asked about again.";
}

HostKeyDialog::Outcome HostKeyDialog::trust() {
  open_ = false;
  return {.handled = true, .trusted = HostKeyAnswer{connection_id_, question_.fingerprint}};
}

void HostKeyDialog::draw(vumo_ui::Scene& scene, vumo_ui::TextRenderer& renderer,
                         const vumo_ui::Theme& theme, const Rect& window) {
  if (!open_) return;
  const vumo_ui::Colors& colors = theme.colors;
  constexpr double WIDTH = 480, HEIGHT = 250, SIDE = 24;
  scene.fill_rect(window, vumo_ui::Color{0, 0, 0, 150 / 255.0});
  const double left = window.x0 + (window.width() - WIDTH) / 2;
  const double top = window.y0 + (window.height() - HEIGHT) / 2;
  box_ = Rect{left, top, left + WIDTH, top + HEIGHT};
  scene.fill_rounded_rect(box_, vumo_ui::corner_radius(box_, 12), colors.surface);
  scene.stroke_rounded_rect(box_, vumo_ui::corner_radius(box_, 12), colors.border, 1);
  renderer.draw_text(scene, "Unknown SSH host key", colors.text, {left + SIDE, top + 20}, 16);
  renderer.draw_text(scene, text(), colors.text_muted, {left + SIDE, top + 52}, 12,
                     WIDTH - 2 * SIDE);
  renderer.draw_text(scene, question_.key_type, colors.text_muted, {left + SIDE, top + 128}, 11);
  renderer.draw_text(scene, question_.fingerprint, colors.text, {left + SIDE, top + 146}, 12.5,
                     WIDTH - 2 * SIDE);
  cancel_ = Rect{box_.x1 - 250, box_.y1 - 48, box_.x1 - 160, box_.y1 - 16};
  trust_ = Rect{box_.x1 - 150, box_.y1 - 48, box_.x1 - 24, box_.y1 - 16};
  vumo_ui::Button::paint(scene, renderer, theme, cancel_, "Cancel", vumo_ui::ButtonStyle::Secondary,
                         cancel_.contains(pointer_));
  vumo_ui::Button::paint(scene, renderer, theme, trust_, "Trust and connect",
                         vumo_ui::ButtonStyle::Primary, trust_.contains(pointer_));
}

HostKeyDialog::Outcome HostKeyDialog::handle_event(const vumo_ui::Event& event) {
  if (!open_) return {};
  if (const auto* move = std::get_if<vumo_ui::PointerMove>(&event.kind)) pointer_ = move->pos;
  if (const auto* press = std::get_if<vumo_ui::PointerPress>(&event.kind);
      press && press->button == vumo_ui::PointerButton::Left) {
    if (trust_.contains(press->pos)) return trust();
    if (cancel_.contains(press->pos) || !box_.contains(press->pos)) open_ = false;
  }
  if (const auto* key = std::get_if<vumo_ui::KeyPress>(&event.kind)) {
    // Declining is the safe answer, so the keys that end a dialog decline.
    if (key->key == vumo_ui::Key::Escape || key->key == vumo_ui::Key::Enter) open_ = false;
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
  root.add_child(std::move(AccessNode("button", "Cancel").with_id("db.hostkey.cancel")));
  root.add_child(std::move(AccessNode("button", "Trust and connect").with_id("db.hostkey.trust")));
  return root;
}

HostKeyDialog::Outcome HostKeyDialog::action(std::string_view control_id,
                                             vumo_ui::ActionKind kind) {
  if (!open_ || kind != vumo_ui::ActionKind::Default) return {};
  if (control_id == "db.hostkey.trust") return trust();
  if (control_id == "db.hostkey.cancel") {
    open_ = false;
    return {.handled = true};
  }
  return {};
}

}  // namespace db_client
