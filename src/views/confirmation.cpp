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
// Lines of a script's preview; a further line says how many more there are.
constexpr std::size_t PREVIEW_LINES = 3;

std::string first_line(const std::string& statement) {
  const std::size_t end = statement.find('\n');
  std::string line = statement.substr(0, end);
  if (end != std::string::npos) line += " \u2026";
  return line;
}

std::string connection_line(const Session& session) {
  if (const ConnectionConfig* active = session.active()) {
    return "Connection: " + active->name + " \u00b7 " + target_text(*active);
  }
  return "No active connection";
}

std::string warning_line(const Session& session) {
  return session.in_transaction() ? "Inside an open transaction: Roll back can still undo it."
                                  : "This cannot be undone by the database client.";
}

}  // namespace

std::string Confirmation::title(const RunPlan& plan) {
  if (!plan.script) return "Run destructive statement?";
  const std::size_t n = plan.destructive.size();
  return "Run script with " + std::to_string(n) +
         (n == 1 ? " destructive statement?" : " destructive statements?");
}

std::vector<std::string> Confirmation::preview_lines(const RunPlan& plan) {
  if (!plan.script) {
    return {plan.statements.empty()
                ? std::string()
                : std::string(vumo_ui::utf8_prefix(plan.statements.front(), PREVIEW_CHARACTERS))};
  }
  std::vector<std::string> lines;
  for (std::size_t i : plan.destructive) {
    if (lines.size() == PREVIEW_LINES && plan.destructive.size() > PREVIEW_LINES) {
      lines.push_back("\u2026 and " + std::to_string(plan.destructive.size() - PREVIEW_LINES) +
                      " more");
      break;
    }
    lines.push_back(std::to_string(i + 1) + ". " + first_line(plan.statements[i]));
  }
  return lines;
}

vumo_ui::AccessNode Confirmation::accessibility(const Session& session, const RunPlan& plan) {
  std::string description = connection_line(session);
  for (const std::string& line : preview_lines(plan)) description += "\n" + line;
  description += "\n" + warning_line(session);
  vumo_ui::AccessNode dialog("dialog", title(plan));
  dialog.with_id("db.confirm").with_description(std::move(description));
  // The whole statement (a script: each destructive one), not the preview's cut.
  std::string statement;
  if (!plan.script) {
    if (!plan.statements.empty()) statement = plan.statements.front();
  } else {
    for (std::size_t i : plan.destructive) {
      if (!statement.empty()) statement += "\n";
      statement += std::to_string(i + 1) + ". " + plan.statements[i];
    }
  }
  dialog.add_child(
      vumo_ui::AccessNode("label", std::move(statement)).with_id("db.confirm.statement"));
  dialog.add_child(vumo_ui::AccessNode("button", "Cancel").with_id("db.confirm.cancel"));
  dialog.add_child(vumo_ui::AccessNode("button", "Run").with_id("db.confirm.run"));
  return dialog;
}

void Confirmation::clear_targets() {
  cancel_ = run_ = {};
}

void Confirmation::draw(const Canvas& canvas, const Rect& window, const Session& session,
                        const RunPlan& plan) {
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

  renderer.draw_text(scene, title(plan), colors.text, {box.x0 + 24, box.y0 + 22}, 18, width - 48);
  renderer.draw_text(scene, connection_line(session), colors.text_muted, {box.x0 + 24, box.y0 + 52},
                     12, width - 48);

  const Rect preview{box.x0 + 24, box.y0 + 74, box.x1 - 24, box.y0 + 144};
  scene.fill_rounded_rect(preview, corner_radius(preview, 6), colors.surface_muted);
  const std::vector<std::string> lines = preview_lines(plan);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    renderer.draw_text(scene, lines[i], colors.text,
                       {preview.x0 + 10, preview.y0 + 10 + 14.0 * static_cast<double>(i)}, 12,
                       preview.width() - 20);
  }
  renderer.draw_text(scene, warning_line(session),
                     session.in_transaction() ? colors.warning : colors.danger,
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
