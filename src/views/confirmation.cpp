// views/confirmation.cpp — the box that asks before a destructive statement runs.
#include "views/confirmation.h"

#include <algorithm>

namespace db_client {

using vumo_ui::corner_radius;
using vumo_ui::Rect;

namespace {

// Unscaled sizes that draw multiplies through canvas.em. BOX_HEIGHT already holds a preview of
// PREVIEW_HEIGHT, so the box's fixed part is their difference, 168.
constexpr double BOX_WIDTH = 520;
constexpr double BOX_HEIGHT = 238;  // with a preview of PREVIEW_HEIGHT
constexpr double PREVIEW_HEIGHT = 70;
// A single statement's preview is cut to this many characters through utf8_prefix before it wraps.
constexpr std::size_t PREVIEW_CHARACTERS = 220;
// Lines of a script's preview; a further line says how many more there are.
constexpr std::size_t PREVIEW_LINES = 3;

// The statement up to its first newline; a statement of several lines gets " …" so the preview
// shows it goes on, and one without a newline comes back whole.
std::string first_line(const std::string& statement) {
  const std::size_t end = statement.find('\n');
  std::string line = statement.substr(0, end);
  if (end != std::string::npos) line += " \u2026";
  return line;
}

// "Connection: " with the active connection's name and target, or a note that none is active.
std::string connection_line(const Session& session) {
  if (const ConnectionConfig* active = session.active()) {
    return "Connection: " + active->name + " \u00b7 " + target_text(*active);
  }
  return "No active connection";
}

// Inside an open transaction the warning points to Roll back; otherwise it says the client cannot
// undo the run.
std::string warning_line(const Session& session) {
  return session.in_transaction() ? "Inside an open transaction: Roll back can still undo it."
                                  : "This cannot be undone by the database client.";
}

}  // namespace

// A script's title counts its destructive statements and picks the plural by count: 1 gives
// "statement?", 2 gives "statements?".
std::string Confirmation::title(const RunPlan& plan) {
  if (!plan.script) return "Run destructive statement?";
  const std::size_t n = plan.destructive.size();
  return "Run script with " + std::to_string(n) +
         (n == 1 ? " destructive statement?" : " destructive statements?");
}

// A single statement gives one line, its first PREVIEW_CHARACTERS characters (an empty line for a
// plan with no statements). A script gives "number. first line" per destructive statement,
// numbered from 1 by its position in the script.
std::vector<std::string> Confirmation::preview_lines(const RunPlan& plan) {
  if (!plan.script) {
    return {plan.statements.empty()
                ? std::string()
                : std::string(vumo_ui::utf8_prefix(plan.statements.front(), PREVIEW_CHARACTERS))};
  }
  std::vector<std::string> lines;
  for (std::size_t i : plan.destructive) {
    // Once three lines are in and more destructive statements remain, a last line counts the rest:
    // with 5 destructive statements the preview lists the first 3, then "… and 2 more"; with
    // exactly 3 the loop simply ends.
    if (lines.size() == PREVIEW_LINES && plan.destructive.size() > PREVIEW_LINES) {
      lines.push_back("\u2026 and " + std::to_string(plan.destructive.size() - PREVIEW_LINES) +
                      " more");
      break;
    }
    lines.push_back(std::to_string(i + 1) + ". " + first_line(plan.statements[i]));
  }
  return lines;
}

vumo_ui::AccessNode Confirmation::accessibility(const Session& session, const RunPlan& plan) const {
  // The description a screen reader hears carries the connection, each preview line and the
  // warning, one per line.
  std::string description = connection_line(session);
  for (const std::string& line : preview_lines(plan)) description.append("\n").append(line);
  description.append("\n").append(warning_line(session));
  vumo_ui::AccessNode dialog("dialog", title(plan));
  dialog.with_id("db.confirm").with_description(std::move(description));
  // The whole statement (a script: each destructive one), not the preview's cut.
  std::string statement;
  // The label child carries the full text, unlike the cut preview: for a script each destructive
  // statement whole, numbered as in the preview and separated by newlines.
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
  vumo_ui::AccessNode cancel("button", "Cancel");
  cancel.with_id("db.confirm.cancel");
  vumo_ui::AccessNode run("button", "Run");
  run.with_id("db.confirm.run");
  (cancel_focused_ ? cancel : run).with_state("focused");
  dialog.add_child(std::move(cancel));
  dialog.add_child(std::move(run));
  return dialog;
}

void Confirmation::clear_targets() {
  // Resets both button rectangles to their default; the next draw records them again.
  cancel_ = run_ = {};
}

void Confirmation::draw(const Canvas& canvas, const Rect& window, const Session& session,
                        const RunPlan& plan) {
  const auto& colors = canvas.colors();
  auto& scene = canvas.scene;
  auto& renderer = canvas.renderer;
  // The darkening covers the whole window behind the box.
  scene.fill_rect(window, vumo_ui::BLACK.with_alpha_f(155.0 / 255.0));

  // The box is BOX_WIDTH scaled, narrowed to the window and never negative; the preview's text
  // loses 24 on each side of the box and 10 on each side inside the preview.
  const double width = std::max(std::min(window.width(), canvas.em(BOX_WIDTH)), 0.0);
  const double preview_text = std::max(width - 48 - 20, 1.0);
  // The statement wraps onto as many lines as the window has room for; a
  // script lists one line per destructive statement, each shortened.
  std::vector<std::string> lines;
  // A script's lines are each elided to one line; a single statement is cut to PREVIEW_CHARACTERS,
  // marked with … when cut, and wrapped.
  if (plan.script) {
    for (const std::string& line : preview_lines(plan)) {
      lines.push_back(vumo_ui::elide(renderer, line, 12, preview_text));
    }
  } else if (!plan.statements.empty()) {
    std::string shown(vumo_ui::utf8_prefix(plan.statements.front(), PREVIEW_CHARACTERS));
    if (shown.size() < plan.statements.front().size()) shown += "\u2026";
    lines = vumo_ui::wrap_text(renderer, shown, 12, preview_text);
  }
  const double pitch = renderer.line_height(12) + canvas.em(2);
  const double fixed = canvas.em(BOX_HEIGHT - PREVIEW_HEIGHT);
  // The preview is at least PREVIEW_HEIGHT tall, otherwise n lines plus 20 of padding less the
  // last line's gap: with a pitch of 16 at scale 1, five lines need 20 + 80 - 2 = 98.
  const auto preview_height = [&](std::size_t n) {
    return std::max(canvas.em(PREVIEW_HEIGHT),
                    canvas.em(20) + pitch * static_cast<double>(n) - canvas.em(2));
  };
  // While the box would be taller than the window, the last line is dropped and the new last one
  // ends with … so the cut shows. One line always stays, so a very short window can still get a
  // box taller than itself.
  while (lines.size() > 1 && fixed + preview_height(lines.size()) > window.height()) {
    lines.pop_back();
    lines.back() = vumo_ui::elide(renderer, lines.back() + "\u2026", 12, preview_text);
  }
  const double height = fixed + preview_height(lines.size());
  const double left = window.x0 + (window.width() - width) / 2;
  // Centred vertically, but never above the window's top edge.
  const double top = window.y0 + std::max((window.height() - height) / 2, 0.0);
  const Rect box{left, top, left + width, top + height};
  scene.fill_rounded_rect(box, corner_radius(box, 10), colors.surface);
  scene.stroke_rounded_rect(box, corner_radius(box, 10), colors.border, 1);

  renderer.draw_text(scene, title(plan), colors.text, {box.x0 + 24, box.y0 + canvas.em(22)}, 18,
                     width - 48);
  renderer.draw_text(scene, connection_line(session), colors.text_muted,
                     {box.x0 + 24, box.y0 + canvas.em(52)}, 12, width - 48);

  const double preview_top = box.y0 + canvas.em(74);
  const Rect preview{box.x0 + 24, preview_top, box.x1 - 24,
                     preview_top + preview_height(lines.size())};
  scene.fill_rounded_rect(preview, corner_radius(preview, 6), colors.surface_muted);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    renderer.draw_text(
        scene, lines[i], colors.text,
        {preview.x0 + 10, preview.y0 + canvas.em(10) + pitch * static_cast<double>(i)}, 12);
  }
  renderer.draw_text(scene, warning_line(session),
                     session.in_transaction() ? colors.warning : colors.danger,
                     {box.x0 + 24, preview.y1 + canvas.em(18)}, 11.5, width - 48);

  // The buttons hold their labels at any text scale.
  const double run_width = std::max(76.0, renderer.measure("Run", 12) + 42);
  // Each button is at least a fixed width and otherwise its label's measured width plus padding.
  const double cancel_width = std::max(88.0, renderer.measure("Cancel", 12) + 40);
  const double button_top = box.y1 - canvas.em(48);
  const double button_bottom = box.y1 - canvas.em(16);
  // Run sits 20 in from the right edge and Cancel 10 to its left; these rectangles are what press
  // tests.
  run_ = {box.x1 - 20 - run_width, button_top, box.x1 - 20, button_bottom};
  cancel_ = {run_.x0 - 10 - cancel_width, button_top, run_.x0 - 10, button_bottom};
  const double label_top = button_top + canvas.em(8);
  scene.fill_rounded_rect(cancel_, corner_radius(cancel_, 6), colors.surface_muted);
  renderer.draw_text(
      scene, "Cancel", colors.text,
      {cancel_.x0 + (cancel_.width() - renderer.measure("Cancel", 12)) / 2, label_top}, 12);
  scene.fill_rounded_rect(run_, corner_radius(run_, 6), colors.danger);
  renderer.draw_text(scene, "Run", colors.on_surface(colors.danger),
                     {run_.x0 + (run_.width() - renderer.measure("Run", 12)) / 2, label_top}, 12);
  // The ring, 3 outside the button, marks the keyboard's button; Run has it until move_focus moves
  // it.
  const Rect& focused = cancel_focused_ ? cancel_ : run_;
  const Rect ring{focused.x0 - 3, focused.y0 - 3, focused.x1 + 3, focused.y1 + 3};
  scene.stroke_rounded_rect(ring, corner_radius(ring, 8), colors.border_focus, 2);
}

// Cancel discards the pending run, Run confirms it; both rectangles come from the last draw.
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
