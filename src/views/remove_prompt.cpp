// views/remove_prompt.cpp — the question before the keyboard removes a connection.
#include "views/remove_prompt.h"

#include <algorithm>

namespace db_client {

using vumo_ui::corner_radius;
using vumo_ui::Rect;

namespace {
// Box size before canvas.em converts it, as with the other vertical offsets in draw; the
// explanation text is shared by the drawn box and the accessibility description.
constexpr double BOX_WIDTH = 440;
constexpr double BOX_HEIGHT = 150;
constexpr const char* EXPLANATION = "It leaves the list of everyone sharing this workspace.";
}  // namespace

// The prompt counts as open while id_ holds a value; the name is copied so the title and
// accessible label stay fixed even if the connection changes while the prompt is shown.
void RemovePrompt::open(const ConnectionConfig& connection) {
  id_ = connection.id;
  name_ = connection.name;
}

void RemovePrompt::draw(const Canvas& canvas, const Rect& window) {
  // Both button rectangles are reset every frame, so a closed prompt leaves no rectangles from an
  // earlier frame for cancel_rect and remove_rect to report.
  cancel_ = remove_ = {};
  if (!is_open()) return;
  const auto& colors = canvas.colors();
  auto& scene = canvas.scene;
  const Rect box = canvas.modal_box(window, canvas.em(BOX_WIDTH), canvas.em(BOX_HEIGHT));
  const double width = box.width();
  auto& renderer = canvas.renderer;
  // A long name ends in "…" before the question mark.
  const double room = std::max(width - 48 - renderer.measure("Remove ?", 16), 0.0);
  renderer.draw_text(scene, "Remove " + vumo_ui::elide(renderer, name_, 16, room) + "?",
                     colors.text, {box.x0 + 24, box.y0 + canvas.em(22)}, 16, width - 48);
  renderer.draw_text(scene, EXPLANATION, colors.text_muted, {box.x0 + 24, box.y0 + canvas.em(54)},
                     12, width - 48);
  const double top = box.y1 - canvas.em(48);
  const double bottom = box.y1 - canvas.em(16);
  // Each button is its label width plus padding (22 per side for Remove, 20 for Cancel, matching
  // the label offsets below); Remove sits 20 from the box's right edge and Cancel 10 to its left.
  const double remove_width = renderer.measure("Remove", 12) + 44;
  const double cancel_width = renderer.measure("Cancel", 12) + 40;
  remove_ = {box.x1 - 20 - remove_width, top, box.x1 - 20, bottom};
  cancel_ = {remove_.x0 - 10 - cancel_width, top, remove_.x0 - 10, bottom};
  // Centres one 12-point text line vertically in the band between top and bottom.
  const double label_top = top + (bottom - top - renderer.line_height(12)) / 2;
  scene.fill_rounded_rect(cancel_, corner_radius(cancel_, 6), colors.surface_muted);
  renderer.draw_text(scene, "Cancel", colors.text, {cancel_.x0 + 20, label_top}, 12);
  scene.fill_rounded_rect(remove_, corner_radius(remove_, 6), colors.danger);
  renderer.draw_text(scene, "Remove", colors.on_surface(colors.danger),
                     {remove_.x0 + 22, label_top}, 12);
}

// Looks the connection up by id in the current list instead of keeping an index, so an entry that
// was moved is still the one removed; if the id is gone, no Remove intent is sent but the prompt
// still closes. Needs id_ set: every caller checks is_open first.
void RemovePrompt::confirm(const Session& session, EventOutcome& out) {
  const auto& connections = session.connections();
  for (std::size_t i = 0; i < connections.size(); ++i) {
    // Stops at the first match, so at most one Remove intent is sent.
    if (connections[i].id == *id_) {
      out.handled(intent::Remove{i});
      break;
    }
  }
  close();
  out.handled();
}

void RemovePrompt::handle_event(const vumo_ui::Event& event, const Session& session,
                                EventOutcome& out) {
  // Set before the open check, so every event passed here is consumed; keys other than Enter or
  // Escape and presses outside both buttons change nothing.
  out.consumed = true;
  if (!is_open()) return;
  if (const auto* key = std::get_if<vumo_ui::KeyPress>(&event.kind)) {
    if (key->key == vumo_ui::Key::Enter) {
      confirm(session, out);
    } else if (key->key == vumo_ui::Key::Escape) {
      close();
      out.handled();
    }
  } else if (const auto* press = std::get_if<vumo_ui::PointerPress>(&event.kind)) {
    // Tested against the button rectangles of the last draw.
    if (remove_.contains(press->pos)) {
      confirm(session, out);
    } else if (cancel_.contains(press->pos)) {
      close();
      out.handled();
    }
  }
}

vumo_ui::AccessNode RemovePrompt::accessibility() const {
  // The label uses the full name, not the elided one drawn on screen.
  vumo_ui::AccessNode dialog("dialog", "Remove " + name_ + "?");
  dialog.with_id("db.remove").with_description(EXPLANATION);
  dialog.add_child(vumo_ui::AccessNode("button", "Cancel").with_id("db.remove.cancel"));
  dialog.add_child(vumo_ui::AccessNode("button", "Remove").with_id("db.remove.confirm"));
  return dialog;
}

bool RemovePrompt::action(std::string_view control_id, vumo_ui::ActionKind kind,
                          const Session& session, EventOutcome& out) {
  // Only the default action on an open prompt is handled; any other case returns false and leaves
  // the outcome untouched.
  if (!is_open() || kind != vumo_ui::ActionKind::Default) return false;
  if (control_id == "db.remove.confirm") {
    confirm(session, out);
    return true;
  }
  if (control_id == "db.remove.cancel") {
    close();
    out.handled();
    return true;
  }
  return false;
}

}  // namespace db_client
