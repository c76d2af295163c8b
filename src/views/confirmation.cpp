// views/confirmation.cpp — the box that asks before a destructive statement runs.
#include "views/confirmation.h"

#include <algorithm>

namespace db_client {

using vumo_ui::corner_radius;
using vumo_ui::Rect;

namespace {

constexpr double BOX_WIDTH = 520;
constexpr double BOX_HEIGHT = 238;
constexpr std::size_t PREVIEW_CHARACTERS = 220;

}  // namespace

void Confirmation::clear_targets() {
  cancel_ = run_ = {};
}

void Confirmation::draw(const Canvas& canvas, const Rect& window, const Session& session,
                        const std::string& statement) {
  const auto& colors = canvas.colors();
  auto& scene = canvas.scene;
  auto& renderer = canvas.renderer;
  scene.fill_rect(window, vumo_ui::BLACK.with_alpha_f(155.0 / 255.0));

  const double width = std::min(window.width(), BOX_WIDTH);
  const double left = window.x0 + (window.width() - width) / 2;
  const double top = window.y0 + (window.height() - BOX_HEIGHT) / 2;
  const Rect box{left, top, left + width, top + BOX_HEIGHT};
  scene.fill_rounded_rect(box, corner_radius(box, 10), colors.surface);
  scene.stroke_rounded_rect(box, corner_radius(box, 10), colors.border, 1);

  renderer.draw_text(scene, "Run destructive statement?", colors.text, {box.x0 + 24, box.y0 + 22},
                     18);
  std::string connection = "No active connection";
  if (const ConnectionConfig* active = session.active()) {
    connection = "Connection: " + active->name + " \u00b7 " + target_text(*active);
  }
  renderer.draw_text(scene, connection, colors.text_muted, {box.x0 + 24, box.y0 + 52}, 12,
                     width - 48);

  const Rect preview{box.x0 + 24, box.y0 + 74, box.x1 - 24, box.y0 + 144};
  scene.fill_rounded_rect(preview, corner_radius(preview, 6), colors.surface_muted);
  renderer.draw_text(scene, std::string(vumo_ui::utf8_prefix(statement, PREVIEW_CHARACTERS)),
                     colors.text, {preview.x0 + 10, preview.y0 + 10}, 12, preview.width() - 20);
  renderer.draw_text(scene, "This cannot be undone by the database client.", colors.danger,
                     {box.x0 + 24, box.y0 + 162}, 11.5);

  cancel_ = {box.x1 - 194, box.y1 - 48, box.x1 - 106, box.y1 - 16};
  run_ = {box.x1 - 96, box.y1 - 48, box.x1 - 20, box.y1 - 16};
  scene.fill_rounded_rect(cancel_, corner_radius(cancel_, 6), colors.surface_muted);
  renderer.draw_text(scene, "Cancel", colors.text, {cancel_.x0 + 20, cancel_.y0 + 8}, 12);
  scene.fill_rounded_rect(run_, corner_radius(run_, 6), colors.danger);
  renderer.draw_text(scene, "Run", colors.on_surface(colors.danger), {run_.x0 + 21, run_.y0 + 8},
                     12);
}

bool Confirmation::press(vumo_ui::Point p, EventOutcome& out) const {
  if (cancel_.contains(p)) {
    out.handled(intent::DiscardPending{});
    return true;
  }
  if (run_.contains(p)) {
    out.handled(intent::ConfirmPending{});
    return true;
  }
  return false;
}

}  // namespace db_client
