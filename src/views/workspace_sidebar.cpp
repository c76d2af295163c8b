// views/workspace_sidebar.cpp — the connection list, the schema tree and
// the flap that shows and hides them.
#include "views/workspace_sidebar.h"

#include <algorithm>
#include <chrono>
#include <cmath>

namespace db_client {

using vumo_ui::AccessNode;
using vumo_ui::ActionKind;
using vumo_ui::Color;
using vumo_ui::corner_radius;
using vumo_ui::Point;
using vumo_ui::Rect;
using Open = vumo_ui::FlapState::Open;

namespace {

// "{schema}\0{name}": how relations appear inside control ids.
std::string relation_key(std::string_view schema, std::string_view name) {
  // The NUL byte separates the two parts; action() recovers them by splitting at the first NUL it
  // finds, so the schema always comes first.
  std::string key(schema);
  key.push_back('\0');
  key.append(name);
  return key;
}

// The index of the connection whose id is `uuid_text`; none when the text is
// not a UUID in its 36-character form or names no listed connection.
std::optional<std::size_t> connection_index(const Session& session, std::string_view uuid_text) {
  // Parsing comes first and the length check second, so only 36-character texts match, whatever
  // other forms Uuid::parse accepts.
  const auto id = Uuid::parse(uuid_text);
  if (!id || uuid_text.size() != 36) return std::nullopt;
  const auto& connections = session.connections();
  // A linear scan where the first connection with that id wins; the index points into
  // session.connections() and is only meaningful while that list is unchanged.
  for (std::size_t i = 0; i < connections.size(); ++i) {
    if (connections[i].id == *id) return i;
  }
  return std::nullopt;
}

// Where the row's connection points; for the open server session also
// whether it is encrypted, said plainly when it is not.
std::string row_summary(const Session& session, std::size_t index) {
  const ConnectionConfig& connection = session.connections()[index];
  std::string text = target_text(connection);
  // The encryption note goes only on the active row while the session is connected; every other
  // row shows just its target.
  const bool open = index == session.active_index() && session.connected();
  // SQLite and sample connections never get the note. Example: an active, connected PostgreSQL row
  // whose session reports an empty encryption text reads "{target} · not encrypted".
  if (open && connection.engine != EngineKind::SQLite && !connection.is_sample) {
    text +=
        session.encryption().empty() ? " \u00b7 not encrypted" : " \u00b7 " + session.encryption();
  }
  return text;
}

// Row geometry at text scale 1; every length grows with the text scale.
constexpr double HEADER = 32;     // "CONNECTIONS" above the first row
// ROW_PITCH minus ROW_HEIGHT leaves a 4-unit gap between rows. layout() multiplies these by the
// text scale and drawing uses canvas.em(); the two must agree so the tree starts where the drawn
// rows end.
constexpr double ROW_PITCH = 44;  // one connection row and its gap
constexpr double ROW_HEIGHT = 40;
constexpr double EMPTY_NOTE = 52;     // "No connections yet" in place of rows
constexpr double BUTTON_HEIGHT = 30;  // New connection
constexpr double NAME_SIZE = 13;
constexpr double SUMMARY_SIZE = 10.5;
constexpr double BADGE_SIZE = 10;

// Every enumerator has its case; the trailing return only covers a value outside the enumeration.
Color badge_fill(EngineKind engine, const vumo_ui::Colors& colors) {
  switch (engine) {
    case EngineKind::PostgreSQL:
      return colors.accent;
    case EngineKind::MySQL:
      return colors.warning;
    case EngineKind::SQLite:
      return colors.info;
  }
  return colors.info;
}

// draw_connection_row measures all three labels to size every badge, so a longer label here widens
// the badges of all rows.
const char* badge_text(EngineKind engine) {
  switch (engine) {
    case EngineKind::PostgreSQL:
      return "pg";
    case EngineKind::MySQL:
      return "sql";
    case EngineKind::SQLite:
      return "lite";
  }
  return "lite";
}

}  // namespace

// ---- Layout and open state ---------------------------------------------------

double WorkspaceSidebar::flap_target() const {
  // Open and Closed are explicit choices. Automatic follows the window: fully open only when the
  // window is wide and the remembered wide preference is open.
  switch (flap_.open) {
    case Open::Open:
      return 1.0;
    case Open::Closed:
      return 0.0;
    case Open::Automatic:
      return (!narrow_ && flap_.wide_preference_open) ? 1.0 : 0.0;
  }
  return 0.0;
}

// The target is always 0 or 1, so this reflects where the flap is heading, not how far the
// animation has got.
bool WorkspaceSidebar::effectively_open() const {
  return flap_target() > 0.5;
}

// Writes an explicit Open or Closed; layout() resets it to Automatic the next time the window
// crosses between narrow and wide.
void WorkspaceSidebar::toggle() {
  // Only the open flag changes: the wide preference is what an automatic
  // flag falls back to after the next crossing of the narrow width.
  flap_.open = effectively_open() ? Open::Closed : Open::Open;
}

// In a wide window, or under Automatic, nothing changes. In a narrow window Automatic already
// resolves to closed.
void WorkspaceSidebar::dismiss() {
  if (narrow_ && flap_.open == Open::Open) flap_.open = Open::Closed;
}

// A narrow window uses the flag, so input stops as soon as the sidebar is told to close, even
// while it is still sliding out. A wide window uses the animated reveal().
bool WorkspaceSidebar::visible_for_input() const {
  if (narrow_) return flap_.open == Open::Open;
  return flap_.reveal() > 0.5;
}

// A docked sidebar never covers anything, because layout() shrinks the content area beside it
// instead.
bool WorkspaceSidebar::covers(Point p) const {
  return narrow_ && visible_for_input() && rects_.sidebar.contains(p);
}

bool WorkspaceSidebar::animating() const {
  // Compared against the current target, so the frame in which layout() snaps the revealed amount
  // onto the target ends the animation.
  return std::fabs(flap_.revealed - flap_target()) >= 0.001;
}

double WorkspaceSidebar::width_for(double text_scale) {
  // Half of the text scale's growth: scale 2 gives 268 × 1.5 = 402. Scales below 1 keep 268 rather
  // than shrinking.
  return WIDTH * std::max(1.0, (1.0 + text_scale) / 2.0);
}

Rect WorkspaceSidebar::layout(const Rect& window, std::size_t connection_count,
                              vumo_ui::Instant now, double text_scale) {
  using Decision = vumo_ui::FlapState::Decision;
  narrow_ = window.width() < NARROW_BELOW;
  // Non-finite, zero or negative scales fall back to 1, which keeps every derived length finite
  // and positive.
  text_scale_ = std::isfinite(text_scale) && text_scale > 0 ? text_scale : 1.0;
  const double f = text_scale_;
  const double width = std::min(window.width(), width_for(f));
  const Decision current = narrow_ ? Decision::Narrow : Decision::Wide;

  // On the first layout the flap adopts the current decision and starts already at its target, so
  // the first frame does not animate.
  if (!flap_.last_decision) {
    flap_.last_decision = current;
    flap_.revealed = flap_target();
  } else if (*flap_.last_decision != current) {
    flap_.open = Open::Automatic;
    flap_.last_decision = current;
  }
  const double target = flap_target();
  // Seconds since the previous layout; zero on the first call, when no clock is stored yet.
  const double dt = flap_clock_ ? std::chrono::duration<double>(now - *flap_clock_).count() : 0.0;
  flap_clock_ = now;
  // Exponential approach with dt clamped to [0, 0.1] s: a long pause moves at most 1 − e^−1.4 ≈
  // 75% of the remaining way, and a clock that runs backwards moves nothing. Example: from 0
  // towards 1 with dt 0.05 s, the amount becomes 1 − e^−0.7 ≈ 0.50.
  flap_.revealed +=
      (target - flap_.revealed) * (1.0 - std::exp(-14.0 * std::min(std::max(dt, 0.0), 0.1)));
  // Snapping within 0.001 lets animating() turn false instead of the approach running forever.
  if (std::fabs(flap_.revealed - target) < 0.001) flap_.revealed = target;

  const double reveal = flap_.reveal();
  Rect content;
  if (!narrow_) {
    // Wide: the sidebar's width is the full width times reveal, and the content starts at its
    // right edge, so the content widens as the sidebar closes.
    rects_.sidebar = {window.x0, window.y0, window.x0 + reveal * width, window.y1};
    content = {rects_.sidebar.x1, window.y0, window.x1, window.y1};
    rects_.scrim = {};
  } else {
    content = window;
    // Narrow: the sidebar keeps its full width and slides. At slide() 0, left = x0 − width puts it
    // entirely left of the window; at 1 it starts at the window's left edge.
    const double left = window.x0 - width * (1.0 - flap_.slide());
    rects_.sidebar = {left, window.y0, left + width, window.y1};
    // The scrim spans the whole window while any of the sidebar shows and is empty otherwise;
    // draw() and press_controls() test it for emptiness.
    rects_.scrim = reveal > 0.001 ? window : Rect{};
  }

  // Below the header, the rows (or the "No connections yet" note) and New connection.
  const auto rows = static_cast<double>(connection_count);
  // Mirrors draw_panel's stacking, plus a 16-unit gap after the button. Example at scale 1 with 3
  // connections: 32 + 132 + 30 + 16 = 210 below the sidebar's top; with none: 32 + 52 + 30 + 16 =
  // 130.
  const double tree_top =
      rects_.sidebar.y0 + f * (HEADER + ROW_PITCH * rows +
                               (connection_count == 0 ? EMPTY_NOTE : 0) + BUTTON_HEIGHT + 16);
  rects_.tree = {rects_.sidebar.x0, tree_top, rects_.sidebar.x1, rects_.sidebar.y1};
  // The tree gets its area here, before drawing, so its hit tests and scrolling use this frame's
  // rectangle.
  tree_.set_rect(rects_.tree);

  // A wide sidebar hides the toggle only once it is fully revealed; the toggle stays shown
  // throughout any wide animation.
  toggle_shown_ = narrow_ || reveal < 0.999;
  // Centred in the tab bar, which grows with the text.
  const double toggle_top = content.y0 + (38 * f - 26) / 2;
  // A 26-unit square 10 units in from the content's left edge. Example: at scale 1, toggle_top =
  // content.y0 + (38 − 26) / 2 = content.y0 + 6.
  rects_.toggle =
      toggle_shown_ ? Rect{content.x0 + 10, toggle_top, content.x0 + 36, toggle_top + 26} : Rect{};
  return content;
}

// ---- Drawing -----------------------------------------------------------------

void WorkspaceSidebar::draw(const Canvas& canvas, const Session& session) {
  // Targets that this frame does not draw must not be hit by the next events.
  connection_targets_.clear();
  remove_targets_.clear();
  edit_targets_.clear();
  // The New connection rect is emptied too, so a frame that skips the panel leaves no button that
  // a press could hit.
  rects_.new_connection = {};

  // The scrim's alpha follows reveal, up to 128/255 at full reveal; for example, reveal 0.5 gives
  // 64/255. Rounding keeps it to a whole 8-bit step.
  if (!rects_.scrim.empty()) {
    const double alpha = std::clamp(std::round(flap_.reveal() * 128.0), 0.0, 255.0) / 255.0;
    canvas.scene.fill_rect(rects_.scrim, canvas.colors().scrim.with_alpha_f(alpha));
  }
  // Only a panel that is drawn records row and button targets, so a hidden sidebar leaves none.
  if (flap_.reveal() > 0.001) draw_panel(canvas, session);
  if (toggle_shown_) draw_toggle(canvas);
}

void WorkspaceSidebar::draw_panel(const Canvas& canvas, const Session& session) {
  const auto& colors = canvas.colors();
  const Rect& panel = rects_.sidebar;
  const double left = panel.x0;
  const double right = panel.x1;

  canvas.scene.fill_rect(panel, canvas.palette.sidebar_fill);
  canvas.scene.line({right, panel.y0}, {right, panel.y1}, colors.border, 1);
  // Over a narrow window the toggle (a ✕ then) sits at the panel's top
  // left: the heading starts after it.
  double heading_left = left + 14;
  // In a wide window the toggle starts 10 units right of the panel, so this holds only while a
  // narrow sidebar has slid past the toggle's left edge.
  if (toggle_shown_ && rects_.toggle.x0 < right) {
    heading_left = std::max(heading_left, rects_.toggle.x1 + 10);
  }
  // The width is clamped at zero, so a panel narrower than its margins never gets a negative width
  // for the heading.
  canvas.renderer.draw_text(canvas.scene, "CONNECTIONS", colors.text_muted,
                            {heading_left, panel.y0 + canvas.em(14)}, 10,
                            std::max(right - 14 - heading_left, 0.0));

  // Rows start below the header and step by em(ROW_PITCH), matching the tree_top computed in
  // layout().
  double row_top = panel.y0 + canvas.em(HEADER);
  const auto& connections = session.connections();
  for (std::size_t i = 0; i < connections.size(); ++i) {
    draw_connection_row(canvas, session, i, row_top);
    row_top += canvas.em(ROW_PITCH);
  }
  if (connections.empty()) {
    canvas.renderer.draw_text(canvas.scene, "No connections yet", colors.text,
                              {left + 14, row_top + canvas.em(2)}, 12.5, panel.width() - 28);
    canvas.renderer.draw_text(canvas.scene, "Add one to get started.", colors.text_muted,
                              {left + 14, row_top + canvas.em(22)}, 11, panel.width() - 28);
    row_top += canvas.em(EMPTY_NOTE);
  }
  // The button's rect is recorded during drawing; press_controls() reads it at the next press.
  rects_.new_connection = {left + 8, row_top, right - 8, row_top + canvas.em(BUTTON_HEIGHT)};
  const Rect& button = rects_.new_connection;
  const Color button_fill = button.contains(canvas.pointer) ? colors.accent_hover : colors.accent;
  canvas.scene.fill_rounded_rect(button, corner_radius(button, 6), button_fill);
  const char* label = "+  New connection";
  canvas.renderer.draw_text(canvas.scene, label, colors.on_surface(button_fill),
                            {button.x0 + 12, button.y0 + canvas.em(8)}, 12, button.width() - 24);

  // The tree draws into the area layout() gave it; while the session connects, the loading note is
  // drawn over its top.
  tree_.draw(canvas.scene, canvas.renderer, canvas.theme, &session.catalog());
  if (session.connecting()) {
    const Rect& area = tree_.rect();
    canvas.renderer.draw_text(canvas.scene, "Loading schema\u2026", colors.text_muted,
                              {area.x0 + 14, area.y0 + 30}, 12);
  }
}

void WorkspaceSidebar::draw_connection_row(const Canvas& canvas, const Session& session,
                                           std::size_t index, double top) {
  const auto& colors = canvas.colors();
  auto& renderer = canvas.renderer;
  const ConnectionConfig& connection = session.connections()[index];
  // Each row is inset 6 units on both sides. Its whole rect becomes the connection target even
  // where buttons sit, which is why press_controls() tests the buttons first.
  const Rect row{rects_.sidebar.x0 + 6, top, rects_.sidebar.x1 - 6, top + canvas.em(ROW_HEIGHT)};
  connection_targets_.emplace_back(index, row);
  const bool hovered = hovered_connection_ == index;
  const bool active = index == session.active_index();
  // The active row's fill takes precedence over the hover fill.
  if (active) {
    canvas.scene.fill_rounded_rect(row, corner_radius(row, 6), canvas.palette.accent_fill);
  } else if (hovered) {
    canvas.scene.fill_rounded_rect(row, corner_radius(row, 6), canvas.palette.hover_fill);
  }
  // Every badge is as wide as the widest label, so the names line up.
  double badge_width = canvas.em(30);
  // Recomputed for every row: the width is the larger of em(30) and the widest of the three labels
  // plus 6.
  for (EngineKind engine : {EngineKind::PostgreSQL, EngineKind::MySQL, EngineKind::SQLite}) {
    badge_width = std::max(badge_width, renderer.measure(badge_text(engine), BADGE_SIZE) + 6);
  }
  const Rect badge{row.x0 + 8, top + canvas.em(9), row.x0 + 8 + badge_width, top + canvas.em(31)};
  const Color fill = badge_fill(connection.engine, colors);
  canvas.scene.fill_rounded_rect(badge, corner_radius(badge, 5), fill);
  const char* engine_text = badge_text(connection.engine);
  // Centred horizontally using this label's own measured width.
  renderer.draw_text(canvas.scene, engine_text, colors.on_surface(fill),
                     {badge.x0 + (badge.width() - renderer.measure(engine_text, BADGE_SIZE)) / 2,
                      top + canvas.em(13)},
                     BADGE_SIZE);

  // The name and the summary end before the state dot, or before the edit
  // and remove buttons of a hovered row; what does not fit ends in "…".
  const bool buttons = hovered && !connection.is_sample;
  const double text_left = badge.x1 + 8;
  // 54 units clears both 20-unit buttons, which end 30 and 6 units from the row's right edge; 22
  // clears the dot, centred 12 units in.
  const double text_right = row.x1 - (buttons ? 54 : 22);
  // Clamped so that a very narrow row elides its text to nothing rather than receiving a negative
  // limit.
  const double text_limit = std::max(text_right - text_left, 0.0);
  const double name_top = top + canvas.em(6);
  renderer.draw_text(canvas.scene, vumo_ui::elide(renderer, connection.name, NAME_SIZE, text_limit),
                     colors.text, {text_left, name_top}, NAME_SIZE);
  const bool connecting = active && session.connecting();
  const std::string summary = connecting ? "Connecting\u2026" : row_summary(session, index);
  renderer.draw_text(canvas.scene, vumo_ui::elide(renderer, summary, SUMMARY_SIZE, text_limit),
                     colors.text_muted, {text_left, top + canvas.em(22)}, SUMMARY_SIZE);
  // The dot and the buttons sit by the name's line.
  const double name_middle = top + canvas.em(14);

  if (buttons) {
    // The edit and remove targets exist only for the row that was hovered when this frame was
    // drawn.
    const Rect edit{row.x1 - 50, name_middle - 10, row.x1 - 30, name_middle + 10};
    edit_targets_.emplace_back(index, edit);
    const bool on_edit = edit.contains(canvas.pointer);
    if (on_edit) {
      canvas.scene.fill_rounded_rect(edit, corner_radius(edit, 5), canvas.palette.hover_fill);
    }
    // A pencil: its body and its tip.
    const Color pencil = on_edit ? colors.text : colors.text_muted;
    canvas.scene.line({edit.x0 + 6, edit.y1 - 6}, {edit.x1 - 6, edit.y0 + 6}, pencil, 2);
    canvas.scene.line({edit.x0 + 4, edit.y1 - 4}, {edit.x0 + 6, edit.y1 - 6}, pencil, 1);

    const Rect remove{row.x1 - 26, name_middle - 10, row.x1 - 6, name_middle + 10};
    remove_targets_.emplace_back(index, remove);
    const bool inside = remove.contains(canvas.pointer);
    if (inside) {
      canvas.scene.fill_rounded_rect(remove, corner_radius(remove, 5), canvas.palette.hover_fill);
    }
    const Point centre{(remove.x0 + remove.x1) / 2, (remove.y0 + remove.y1) / 2};
    const Color cross = inside ? colors.danger : colors.text_muted;
    canvas.scene.line({centre.x - 4, centre.y - 4}, {centre.x + 4, centre.y + 4}, cross, 1.5);
    canvas.scene.line({centre.x - 4, centre.y + 4}, {centre.x + 4, centre.y - 4}, cross, 1.5);
    // Returns early: a row showing buttons has no state dot.
    return;
  }
  // A connection the server lost shows as not open until it is reopened.
  const bool open = active && session.connected() && connection.connected;
  // Other server rows take the warning colour; SQLite rows take the muted text colour.
  const Color dot = open                                      ? colors.success
                    : connection.engine != EngineKind::SQLite ? colors.warning
                                                              : colors.text_muted;
  canvas.scene.fill_circle({row.x1 - 12, top + canvas.em(12)}, 3.5, dot);
}

void WorkspaceSidebar::draw_toggle(const Canvas& canvas) const {
  const auto& colors = canvas.colors();
  const Rect& button = rects_.toggle;
  canvas.scene.fill_rounded_rect(
      button, corner_radius(button, 6),
      button.contains(canvas.pointer) ? canvas.palette.hover_fill : canvas.palette.header_fill);
  canvas.scene.stroke_rounded_rect(button, corner_radius(button, 6), colors.border, 1);
  const Point centre{button.x0 + 13, button.y0 + 13};
  // The icon follows the animated reveal: a cross once more than half revealed, three bars
  // otherwise.
  if (flap_.reveal() > 0.5) {
    canvas.scene.line({centre.x - 5, centre.y - 5}, {centre.x + 5, centre.y + 5}, colors.text, 1.6);
    canvas.scene.line({centre.x - 5, centre.y + 5}, {centre.x + 5, centre.y - 5}, colors.text, 1.6);
  } else {
    for (double dy : {-5.0, 0.0, 5.0}) {
      canvas.scene.line({centre.x - 6, centre.y + dy}, {centre.x + 6, centre.y + dy}, colors.text,
                        1.6);
    }
  }
}

// ---- Input -------------------------------------------------------------------

bool WorkspaceSidebar::press_controls(Point p, EventOutcome& out) {
  // First match wins: the toggle, then the scrim outside the sidebar, then, only while visible for
  // input, New connection, remove, edit and the row. Buttons precede rows because they lie inside
  // the row rects.
  if (toggle_shown_ && rects_.toggle.contains(p)) {
    toggle();
    out.handled();
    return true;
  }
  // A press on the scrim closes explicitly, whatever the open flag was.
  if (!rects_.scrim.empty() && rects_.scrim.contains(p) && !rects_.sidebar.contains(p)) {
    flap_.open = Open::Closed;
    out.handled();
    return true;
  }
  if (!visible_for_input()) return false;
  if (rects_.new_connection.contains(p)) {
    out.handled(intent::OpenDialog{});
    return true;
  }
  for (const auto& [index, rect] : remove_targets_) {
    if (rect.contains(p)) {
      out.handled(intent::Remove{index});
      return true;
    }
  }
  for (const auto& [index, rect] : edit_targets_) {
    if (rect.contains(p)) {
      out.handled(intent::EditConnection{index});
      return true;
    }
  }
  for (const auto& [index, rect] : connection_targets_) {
    if (rect.contains(p)) {
      out.handled(intent::Connect{index});
      return true;
    }
  }
  return false;
}

bool WorkspaceSidebar::press_tree(Point p, EventOutcome& out) {
  if (!visible_for_input()) return false;
  // The scrollbar is tried before row hits, so a press on it is never taken as a tree selection.
  if (tree_.press_scrollbar(p)) {
    out.handled();
    return true;
  }
  const std::optional<TreeHit> hit = tree_.hit(p.x, p.y);
  if (!hit) return false;
  switch (hit->kind) {
    case TreeHit::Kind::Schema:
      tree_.toggle_schema(hit->schema);
      break;
    case TreeHit::Kind::Disclosure:
      tree_.toggle_relation(hit->schema, hit->relation);
      break;
    case TreeHit::Kind::Selection:
      select_relation(hit->schema, hit->relation, out);
      break;
  }
  // Every matched hit counts as handled, including schema and disclosure toggles that emit no
  // intent.
  out.handled();
  return true;
}

// The selection is set in the tree before the intent is emitted. In a narrow window the overlay
// also closes.
void WorkspaceSidebar::select_relation(std::string schema, std::string name, EventOutcome& out) {
  tree_.select(schema, name);
  if (narrow_) flap_.open = Open::Closed;
  out.handled(intent::SelectRelation{std::move(schema), std::move(name)});
}

void WorkspaceSidebar::pointer_moved(Point p) {
  // Reset first, so a pointer outside every row clears the hover. The targets come from the last
  // draw, so hover follows the rows as they were drawn.
  hovered_connection_.reset();
  for (const auto& [index, rect] : connection_targets_) {
    if (rect.contains(p)) {
      hovered_connection_ = index;
      break;
    }
  }
  tree_.set_pointer(p);
}

bool WorkspaceSidebar::wheel(const vumo_ui::Wheel& wheel) {
  // Only wheels over the tree's area are taken; the connection list does not scroll.
  if (!rects_.tree.contains(wheel.pos)) return false;
  tree_.handle_wheel(wheel);
  return true;
}

// ---- Accessibility -----------------------------------------------------------

AccessNode WorkspaceSidebar::accessibility(const Session& session) const {
  AccessNode list("list", "Connections");
  list.with_id("db.connections");
  const auto& connections = session.connections();
  for (std::size_t i = 0; i < connections.size(); ++i) {
    const ConnectionConfig& connection = connections[i];
    // Ids carry the connection's UUID text rather than its index; action() maps them back through
    // connection_index().
    const std::string uuid = connection.id.to_string();
    AccessNode button("button", connection.name);
    button.with_id("db.connection:" + uuid).with_description(row_summary(session, i));
    // States apply only to the active row: selected while connected, busy while running or
    // connecting.
    if (i == session.active_index()) {
      if (session.connected()) button.with_state("selected");
      if (session.running() || session.connecting()) button.with_state("busy");
      if (session.connecting()) button.with_value("Connecting\u2026");
    }
    AccessNode item("list item", "");
    // Positions are 1-based: the first of three connections is 1 of 3.
    item.with_position(i + 1, connections.size()).add_child(std::move(button));
    // Sample connections get no edit, duplicate or remove buttons; action() likewise refuses edit
    // and duplicate for them.
    if (!connection.is_sample) {
      AccessNode edit("button", "Edit " + connection.name);
      edit.with_id("db.connection.edit:" + uuid);
      item.add_child(std::move(edit));
      AccessNode duplicate("button", "Duplicate " + connection.name);
      duplicate.with_id("db.connection.duplicate:" + uuid);
      item.add_child(std::move(duplicate));
      AccessNode remove("button", "Remove " + connection.name);
      remove.with_id("db.connection.remove:" + uuid);
      item.add_child(std::move(remove));
    }
    list.add_child(std::move(item));
  }

  AccessNode tree("tree", "Schema");
  tree.with_id("db.schema-tree");
  if (session.connecting()) tree.with_state("busy").with_value("Loading schema\u2026");
  for (const auto& schema : session.catalog().schemas) {
    AccessNode schema_item("tree item", schema.name);
    schema_item.with_id("db.schema:" + schema.name)
        .with_state(tree_.schema_expanded(schema.name) ? "expanded" : "collapsed");
    const auto& selected = tree_.selected();
    for (const auto& relation : schema.relations) {
      AccessNode relation_item("tree item", relation.name);
      // The id joins schema and name with a NUL between them; action() splits it back at the first
      // NUL.
      relation_item.with_id("db.table:" + relation_key(schema.name, relation.name))
          .with_description(relation.is_view ? "View" : "Table")
          .with_state(tree_.relation_expanded(schema.name, relation.name) ? "expanded"
                                                                          : "collapsed");
      if (selected && selected->first == schema.name && selected->second == relation.name) {
        relation_item.with_state("selected");
      }
      schema_item.add_child(std::move(relation_item));
    }
    tree.add_child(std::move(schema_item));
  }

  AccessNode new_connection("button", "New connection");
  new_connection.with_id("db.new-connection").with_description("Shortcut: Control N");

  AccessNode sidebar("group", "Database navigator");
  // Bounds come from the last layout, so a closed narrow sidebar reports its rect lying left of
  // the window.
  sidebar.with_id("db.sidebar").with_bounds(rects_.sidebar);
  sidebar.add_child(std::move(list))
      .add_child(std::move(new_connection))
      .add_child(std::move(tree));
  return sidebar;
}

std::optional<AccessNode> WorkspaceSidebar::toggle_accessibility() const {
  if (!toggle_shown_) return std::nullopt;
  AccessNode toggle_node("toggle button", "Toggle database navigator");
  toggle_node.with_id("db.sidebar.toggle").with_bounds(rects_.toggle);
  // "expanded" follows the flap's target, not the animated reveal.
  if (effectively_open()) toggle_node.with_state("expanded");
  return toggle_node;
}

bool WorkspaceSidebar::action(std::string_view id, ActionKind kind, const Session& session,
                              EventOutcome& out) {
  // Connection rows, relations and New connection also accept Focus. The other ids need Default,
  // and the toggle also accepts Toggle.
  const bool default_or_focus = kind == ActionKind::Default || kind == ActionKind::Focus;
  constexpr std::string_view REMOVE = "db.connection.remove:";
  constexpr std::string_view EDIT = "db.connection.edit:";
  constexpr std::string_view DUPLICATE = "db.connection.duplicate:";
  constexpr std::string_view CONNECTION = "db.connection:";
  constexpr std::string_view SCHEMA = "db.schema:";
  constexpr std::string_view TABLE = "db.table:";

  // Remove refuses ids that name no listed connection but, unlike edit and duplicate, does not
  // check whether the connection is a sample.
  if (id.starts_with(REMOVE)) {
    if (kind != ActionKind::Default) return false;
    const auto index = connection_index(session, id.substr(REMOVE.size()));
    if (!index) return false;
    out.handled(intent::Remove{*index});
    return true;
  }
  for (const auto& [prefix, duplicate] : {std::pair{EDIT, false}, std::pair{DUPLICATE, true}}) {
    if (!id.starts_with(prefix)) continue;
    if (kind != ActionKind::Default) return false;
    const auto index = connection_index(session, id.substr(prefix.size()));
    // A sample connection's edit or duplicate id is refused, matching the buttons accessibility()
    // leaves out.
    if (!index || session.connections()[*index].is_sample) return false;
    if (duplicate) {
      out.handled(intent::DuplicateConnection{*index});
    } else {
      out.handled(intent::EditConnection{*index});
    }
    return true;
  }
  if (id.starts_with(CONNECTION)) {
    if (!default_or_focus) return false;
    const auto index = connection_index(session, id.substr(CONNECTION.size()));
    if (!index) return false;
    out.handled(intent::Connect{*index});
    return true;
  }
  if (id.starts_with(SCHEMA)) {
    if (kind != ActionKind::Default) return false;
    const std::string_view schema = id.substr(SCHEMA.size());
    // Only schemas present in the current catalog toggle, so an id naming an unknown schema
    // changes nothing.
    if (session.catalog().find_schema(schema) == nullptr) return false;
    tree_.toggle_schema(std::string(schema));
    out.handled();
    return true;
  }
  if (id.starts_with(TABLE)) {
    if (!default_or_focus) return false;
    const std::string_view key = id.substr(TABLE.size());
    const auto nul = key.find('\0');
    // A key without a NUL cannot be split into schema and name, so it is refused.
    if (nul == std::string_view::npos) return false;
    std::string schema(key.substr(0, nul));
    std::string name(key.substr(nul + 1));
    // The relation must exist in the catalog before it is selected; select_relation then closes a
    // narrow sidebar just as a tree press does.
    if (session.catalog().find(schema, name) == nullptr) return false;
    select_relation(std::move(schema), std::move(name), out);
    return true;
  }
  if (id == "db.new-connection") {
    if (!default_or_focus) return false;
    out.handled(intent::OpenDialog{});
    return true;
  }
  if (id == "db.sidebar.toggle") {
    // The toggle accepts both Default and Toggle, and inverts the effective open state exactly as
    // a press on its button does.
    if (kind != ActionKind::Default && kind != ActionKind::Toggle) return false;
    toggle();
    out.handled();
    return true;
  }
  return false;
}

}  // namespace db_client
