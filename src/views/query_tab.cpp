// views/query_tab.cpp — toolbar, snippets, editor, status line and query grid.
#include "views/query_tab.h"

#include <algorithm>

#include "base/utf8.h"

namespace db_client {

using vumo_ui::AccessNode;
using vumo_ui::ActionKind;
using vumo_ui::corner_radius;
using vumo_ui::Point;
using vumo_ui::Rect;

namespace {

// The tab bar and the toolbar band below it, at text scale 1.
constexpr double TAB_BAR_HEIGHT = 38;
constexpr double BAND_HEIGHT = 40;
// Toolbar buttons: from the band's top, their height, and label sizes.
constexpr double BUTTON_TOP = 6;
constexpr double BUTTON_HEIGHT = 28;
constexpr double RUN_LABEL_SIZE = 13;
constexpr double HINT_SIZE = 12;
constexpr double TOOL_LABEL_SIZE = 12.5;
// Shown in the Run button: the key that runs the statement at the caret.
constexpr const char* RUN_KEY_HINT = "Ctrl+\u21b5";
// The menu's smallest width; longer labels widen it up to 420 em.
constexpr double MENU_WIDTH = 240;
// snippet_at relies on this same height to turn a pointer position into an entry, so drawing and
// hit testing must keep using the one constant.
constexpr double MENU_ENTRY_HEIGHT = 28;
// The height of the row-count bar that draw cuts from the grid's bottom when footer_text is not
// empty.
constexpr double FOOTER_HEIGHT = 30;
// The menu lists this many entries; the palette finds every saved query.
constexpr std::size_t MAX_MENU_ENTRIES = 15;
// The editor tabs' strip.
constexpr double STRIP_HEIGHT = 24;
// Padding on each side of a chip's name. Every chip also reserves CLOSE_WIDTH at its right,
// closable or not.
constexpr double CHIP_PADDING = 10;
constexpr double CLOSE_WIDTH = 20;
// The "+" button's width, which the strip keeps free after the chips.
constexpr double NEW_TAB_WIDTH = 26;

// Shown as the menu's only entry when snippets_ is empty, and given as the menu's accessible
// description.
constexpr const char* NO_SNIPPETS = "No saved queries yet (Ctrl+K: Save current query)";
// Messages of a script shown at once; the earlier ones give way.
constexpr std::size_t MESSAGE_LINES = 5;
// The line pitch at text scale 1; draw_messages multiplies it by the theme's text scale.
constexpr double MESSAGE_LINE_HEIGHT = 18;
// Counted in characters by utf8_prefix, not in bytes.
constexpr std::size_t MESSAGE_STATEMENT_CHARACTERS = 60;

// The statement on one line, shortened.
std::string statement_line(const std::string& sql) {
  // Folds each run of blanks into one space and drops leading and trailing blanks: a space is only
  // written before the next non-blank, and only once something has been kept. For example, "
  // SELECT\n\t1  " becomes "SELECT 1".
  std::string line;
  bool space = false;
  for (char c : sql) {
    const bool blank = c == ' ' || c == '\n' || c == '\t' || c == '\r';
    if (blank) {
      space = !line.empty();
      continue;
    }
    if (space) line.push_back(' ');
    space = false;
    line.push_back(c);
  }
  // utf8_prefix keeps whole characters, so a multi-byte character is never split. The ellipsis is
  // added only when something was cut.
  const std::string_view kept = vumo_ui::utf8_prefix(line, MESSAGE_STATEMENT_CHARACTERS);
  return kept.size() < line.size() ? std::string(kept) + "\u2026" : line;
}

}  // namespace

// A function-local static, built on the first call and returned by reference on every call after.
const std::vector<Snippet>& sql_snippets() {
  static const std::vector<Snippet> snippets = {
      {"Top tracks by price",
       "SELECT name, unit_price, duration_ms\nFROM tracks\nORDER BY unit_price DESC, name\nLIMIT "
       "20;"},
      {"Albums with artist",
       "SELECT al.title AS album, ar.name AS artist, al.rating\nFROM albums al\nJOIN artists ar "
       "ON ar.artist_id = al.artist_id\nORDER BY al.rating DESC;"},
      {"Revenue by customer",
       "SELECT c.first_name || ' ' || c.last_name AS customer,\n       COUNT(i.invoice_id) AS "
       "invoices,\n       ROUND(SUM(i.total), 2) AS spent\nFROM customers c\nLEFT JOIN invoices "
       "i ON i.customer_id = c.customer_id\nGROUP BY c.customer_id\nORDER BY spent DESC;"},
      {"Catalog view",
       "SELECT track, artist, album, genre, unit_price\nFROM track_catalog\nORDER BY artist, "
       "album\nLIMIT 50;"},
      {"Tracks per genre",
       "SELECT g.name AS genre, COUNT(*) AS tracks\nFROM tracks t\nJOIN genres g ON g.genre_id = "
       "t.genre_id\nGROUP BY g.genre_id\nORDER BY tracks DESC;"},
  };
  return snippets;
}

// The editor is a local code editor with SQL highlighting and the id "sql-editor".
QueryTab::QueryTab()
    : editor_(vumo_ui::CodeEditor::local()
                  .with_language(vumo_ui::Language::Sql)
                  .with_id("sql-editor")) {}

// ---- Layout and drawing ------------------------------------------------------

void QueryTab::set_editor_tabs(std::vector<EditorTabChip> tabs, std::string active) {
  // layout reads tabs_.size() to decide on the strip, and draw_tab_strip rebuilds the chips from
  // tabs_, so both see the new tabs only from their next call.
  tabs_ = std::move(tabs);
  active_tab_ = std::move(active);
}

void QueryTab::layout(const Rect& content, double text_scale, std::optional<double> grid_bottom) {
  // Kept for snippet_at, which must scale the menu's entry height outside of a draw.
  text_scale_ = text_scale;
  // Below the tab bar and the toolbar band, which hold text.
  const double top = (TAB_BAR_HEIGHT + BAND_HEIGHT) * text_scale;
  // The editor takes 42% of the room below the band, at least 120 and at most 360 × scale, and
  // never less than 120. For example, at scale 1 with a content height of 1000: 0.42 × (1000 − 78)
  // = 387.2, which is clamped to 360.
  const double editor_height =
      std::clamp(0.42 * (content.height() - top), 120.0, std::max(120.0, 360.0 * text_scale));
  // With more than one tab their strip takes the top of the editor's band.
  const double strip_height = STRIP_HEIGHT * text_scale;
  // The strip appears only with more than one tab, and leaves a 4-pixel gap above the editor.
  const double strip = tabs_.size() > 1 ? strip_height + 4 : 0;
  strip_ = strip > 0 ? Rect{content.x0 + 8, content.y0 + top, content.x1 - 8,
                            content.y0 + top + strip_height}
                     : Rect{};
  // The editor's top moves down by the strip, but its bottom stays at top + editor_height, so the
  // strip takes its room from the editor.
  rects_.editor = {content.x0 + 8, content.y0 + top + strip, content.x1 - 8,
                   content.y0 + top + editor_height};
  // The 30 × scale gap below the editor holds the status line and the plan toggle.
  const double top_of_grid = rects_.editor.y1 + 30 * text_scale;
  // grid_bottom lets the caller end the grid higher. The max keeps the grid from turning upside
  // down when that bottom is above its top.
  rects_.grid = {content.x0 + 8, top_of_grid, content.x1 - 8,
                 std::max(top_of_grid, grid_bottom.value_or(content.y1 - 8))};
  grid_.set_rect(rects_.grid);
  // The editor's overlays may use the whole content area, not just the editor's rectangle.
  editor_.set_overlay_bounds(content);
}

void QueryTab::adopt_result(const Session& session, vumo_ui::TextRenderer& renderer) {
  // A new plan is adopted whatever the result generation, and it switches the view to the plan.
  if (plan_.adopt(session)) show_plan_ = true;
  const auto& result = session.query_result();
  // The same generation means the same result: only appended rows or a stale sort order can need
  // work.
  if (session.result_generation() == adopted_result_) {
    if (!result) return;
    // While Fetch all reads, new rows wait at the end; one sort at the end
    // instead of one per page.
    const bool settled = !session.fetching_all();
    // While Fetch all keeps reading, settled is false, so the grid appends the rows without
    // sorting them each time.
    if (result->rows.size() > grid_.adopted_rows()) {
      grid_.extend(*result, settled);
    } else if (!grid_.order_current() && settled) {
      grid_.rebuild_order(*result);
    }
    return;
  }
  // A new generation replaces the grid's content, or leaves the grid alone when there is no
  // result; draw only draws the grid when a result exists. Because show_plan_ is cleared after the
  // plan is adopted, a plan and a new result arriving in one call show the results.
  if (result) grid_.apply_result(*result, renderer);
  adopted_result_ = session.result_generation();
  show_plan_ = false;
}

void QueryTab::clear_targets() {
  // Forgets the hit areas of the toolbar, the menu, the plan toggle, the transaction buttons and
  // the footer. The editor-tab chips are left alone; draw_tab_strip rebuilds them.
  rects_.run = rects_.snippets = rects_.snippets_menu = rects_.script = {};
  plan_toggle_ = {};
  rects_.commit = rects_.rollback = {};
  rects_.footer = rects_.fetch_more = rects_.fetch_all = rects_.stop_rows = {};
}

std::string QueryTab::footer_text(const Session& session, const GridState& grid) {
  // An export running takes over the footer, ahead of any row-state text.
  if (const auto& job = session.export_job()) {
    return "Exporting to " + job->path + "\u2026 " + std::to_string(job->progress->rows.load()) +
           " rows written";
  }
  const auto& result = session.query_result();
  // A statement without a result set has no footer; draw leaves out the footer bar whenever this
  // text is empty.
  if (!result || !result->has_result_set) return {};
  const std::string loaded = std::to_string(result->rows.size()) + " rows loaded";
  std::string text;
  switch (session.rows_state()) {
    // A complete result says nothing, unless a sort note follows.
    case RowsState::Complete:
      break;
    case RowsState::More:
      text = loaded + " \u00b7 more rows available";
      break;
    case RowsState::Fetching:
      // Fetch all shows the count loaded so far; fetching a single page does not.
      text = session.fetching_all() ? "Fetching\u2026 " + loaded : "Fetching more rows\u2026";
      break;
    case RowsState::Capped:
      text = loaded + " \u00b7 stopped at the memory cap (" + std::to_string(MAX_FETCHED_ROWS) +
             " rows or 512 MiB); the rest is not loaded";
      break;
    case RowsState::Closed:
      text = loaded +
             " \u00b7 the rest is no longer available: the connection has run other work since";
      break;
  }
  // sort_column is optional; the comparison holds only when it is set and names an existing
  // column.
  if (grid.sort_column() && grid.sort_column() < result->columns.size()) {
    std::string note;
    // A stale order waits for loading to end. A current order over an unfinished set is flagged as
    // covering only the loaded rows.
    if (!grid.order_current()) {
      note = "sorted once loading ends";
    } else if (session.rows_state() != RowsState::Complete) {
      note = "sorted: only the " + std::to_string(result->rows.size()) + " loaded rows";
    }
    // The note is joined with a middle dot, and with no separator when there is no row text before
    // it.
    if (!note.empty()) text += (text.empty() ? "" : " \u00b7 ") + note;
  }
  return text;
}

void QueryTab::draw_footer(const Canvas& canvas, const Session& session) {
  const auto& colors = canvas.colors();
  const Rect& bar = rects_.footer;
  const std::string text = footer_text(session, grid_);
  // Buttons are placed from the bar's right edge leftward. After each button, right moves 6 past
  // its left edge, and what is left bounds the text's width.
  double right = bar.x1;
  const auto button = [&](Rect& rect, const char* label, bool primary) {
    // Each button is 12 pixels of padding on both sides of its label.
    const double width = canvas.renderer.measure(label, 12) + 24;
    rect = {right - width, bar.y0 + 2, right, bar.y1 - 2};
    right = rect.x0 - 6;
    const bool hovered = rect.contains(canvas.pointer);
    canvas.scene.fill_rounded_rect(rect, corner_radius(rect, 5),
                                   primary
                                       ? (hovered ? colors.accent_hover : colors.accent)
                                       : (hovered ? canvas.palette.hover_fill : colors.surface));
    if (!primary) canvas.scene.stroke_rounded_rect(rect, corner_radius(rect, 5), colors.border, 1);
    canvas.renderer.draw_text(canvas.scene, label,
                              primary ? colors.on_surface(colors.accent) : colors.text,
                              {rect.x0 + 12, rect.y0 + canvas.em(4)}, 12);
  };
  // During an export or Fetch all, only Stop is offered. Otherwise the fetch buttons appear only
  // when more rows remain and no statement runs. Fetch all is placed first, so it ends up
  // rightmost, with Fetch more to its left.
  const bool stoppable = session.export_job() || session.fetching_all();
  if (stoppable) {
    button(rects_.stop_rows, "Stop", false);
  } else if (session.rows_state() == RowsState::More && !session.running()) {
    button(rects_.fetch_all, "Fetch all", false);
    button(rects_.fetch_more, "Fetch more", true);
  }
  // A capped set, or one the connection can no longer continue, is shown in the warning color.
  const vumo_ui::Color color =
      session.rows_state() == RowsState::Capped || session.rows_state() == RowsState::Closed
          ? colors.warning
          : colors.text_muted;
  // The text is limited to the room left of the buttons, and that limit never goes below zero.
  canvas.renderer.draw_text(canvas.scene, text, color, {bar.x0 + 4, bar.y0 + canvas.em(6)}, 12,
                            std::max(right - bar.x0 - 8, 0.0));
}

// Builds one line per message, in message order: ✓ for succeeded, ✕ for failed and ■ for any other
// kind, then the statement's 1-based number. For example, "✓ 3. SELECT 1  ·  ok". An index past
// the statements gives an empty statement.
std::vector<std::string> QueryTab::script_lines(const ScriptRun& script) {
  std::vector<std::string> lines;
  for (const ScriptMessage& message : script.messages) {
    const char* mark = message.kind == ScriptMessage::Kind::Succeeded ? "\u2713 "
                       : message.kind == ScriptMessage::Kind::Failed  ? "\u2715 "
                                                                      : "\u25a0 ";
    const std::string sql =
        message.index < script.statements.size() ? script.statements[message.index] : "";
    lines.push_back(mark + std::to_string(message.index + 1) + ". " + statement_line(sql) +
                    "  \u00b7  " + message.text);
  }
  return lines;
}

double QueryTab::draw_messages(const Canvas& canvas, const Rect& content, double top,
                               const ScriptRun& script) const {
  const auto& colors = canvas.colors();
  const std::vector<std::string> lines = script_lines(script);
  const std::size_t first = lines.size() > MESSAGE_LINES ? lines.size() - MESSAGE_LINES : 0;
  const double step = MESSAGE_LINE_HEIGHT * canvas.theme.text_scale;
  double y = top;
  for (std::size_t i = first; i < lines.size(); ++i) {
    // lines[i] was built from messages[i], so the same index picks the message's kind.
    const ScriptMessage::Kind kind = script.messages[i].kind;
    const vumo_ui::Color color = kind == ScriptMessage::Kind::Succeeded ? colors.text
                                 : kind == ScriptMessage::Kind::Failed  ? colors.danger
                                                                        : colors.text_muted;
    canvas.renderer.draw_text(canvas.scene, lines[i], color, {content.x0 + 12, y}, 11.5,
                              content.width() - 24);
    y += step;
  }
  // Returns the y just below the last line, where draw places the next thing.
  return y;
}

// Under a minute, shows seconds with one truncated decimal: 59.99 s gives 599 tenths and "59.9 s".
// From a minute on, shows m:ss without tenths: 75.4 s gives 754 tenths, 75 seconds and "1:15".
std::string QueryTab::elapsed_text(std::chrono::steady_clock::duration elapsed) {
  const auto tenths = std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count() / 100;
  if (tenths < 600) {
    return std::to_string(tenths / 10) + "." + std::to_string(tenths % 10) + " s";
  }
  const long long seconds = tenths / 10;
  const long long s = seconds % 60;
  return std::to_string(seconds / 60) + ":" + (s < 10 ? "0" : "") + std::to_string(s);
}

void QueryTab::draw(const Canvas& canvas, const Rect& content, const Session& session,
                    vumo_ui::Instant now) {
  // Fills the toolbar band below the tab bar with the background.
  canvas.scene.fill_rect({content.x0, content.y0 + canvas.em(TAB_BAR_HEIGHT), content.x1,
                          content.y0 + canvas.em(TAB_BAR_HEIGHT + BAND_HEIGHT)},
                         canvas.palette.background_fill);
  draw_toolbar(canvas, content, session, now);
  draw_tab_strip(canvas);
  // The error's span is marked again on every frame, so it follows the current status.
  editor_.set_marked(error_span(session));
  editor_.draw_embedded(canvas.scene, canvas.renderer, canvas.theme, rects_.editor);
  // The status line may take half of the room below the editor.
  const double status_top = rects_.editor.y1 + 8;
  // The status line gets at most half of the height between its top and the content's bottom, and
  // returns the y below itself.
  double below_status =
      status_line_.draw(canvas, content.x0 + 12, status_top, content.width() - 24,
                        std::max(0.0, (content.y1 - 8 - status_top) / 2), session);
  if (session.script() && !session.script()->messages.empty()) {
    below_status = draw_messages(canvas, content, below_status, *session.script()) + 4;
  }
  // The grid (or the plan) moves up to just below the status line and the
  // messages; the grid leaves room below for its footer when there is one.
  Rect below = rects_.grid;
  // The min keeps the top from passing the bottom when the status line and messages fill the room.
  below.y0 = std::min(below_status, below.y1);
  if (showing_plan()) {
    plan_.draw(canvas, below);
  } else if (session.query_result()) {
    const bool footer = !footer_text(session, grid_).empty();
    if (footer) {
      const double footer_height = canvas.em(FOOTER_HEIGHT);
      // The footer is cut from the grid's bottom; its bar starts 4 pixels lower.
      below.y1 = std::max(below.y0, below.y1 - footer_height);
      rects_.footer = {below.x0, below.y1 + 4, below.x1, below.y1 + footer_height};
    }
    grid_.set_rect(below);
    grid_.draw(canvas.scene, canvas.renderer, canvas.theme, *session.query_result());
    // The footer is drawn after the grid, so its buttons lie over it.
    if (footer) draw_footer(canvas, session);
  }
  // With both a plan and a result, a toggle at the status line's right.
  plan_toggle_ = {};
  // The toggle exists only when there is both a plan and a result to switch between.
  if (plan_.has_plan() && session.query_result()) {
    const std::string label = showing_plan() ? "Show results" : "Show plan";
    const double w = canvas.renderer.measure(label, 12) + 20;
    plan_toggle_ = {content.x1 - 8 - w, rects_.editor.y1 + canvas.em(4), content.x1 - 8,
                    rects_.editor.y1 + canvas.em(24)};
    canvas.scene.fill_rounded_rect(plan_toggle_, vumo_ui::corner_radius(plan_toggle_, 4),
                                   plan_toggle_.contains(canvas.pointer) ? canvas.palette.hover_fill
                                                                         : canvas.colors().surface);
    canvas.scene.stroke_rounded_rect(plan_toggle_, vumo_ui::corner_radius(plan_toggle_, 4),
                                     canvas.colors().border, 1);
    canvas.renderer.draw_text(canvas.scene, label, canvas.colors().text,
                              {plan_toggle_.x0 + 10, plan_toggle_.y0 + canvas.em(3)}, 12);
  }
  // The menu is drawn last, so it lies over the grid and the plan.
  if (snippets_open_) draw_snippets_menu(canvas);
}

void QueryTab::draw_tab_strip(const Canvas& canvas) {
  // chips_ matches tabs_ one for one on every frame; a chip not shown keeps empty rectangles, so
  // press and accessibility skip it.
  chips_.assign(tabs_.size(), ChipRects{});
  new_tab_ = {};
  // layout leaves strip_ empty with one tab, so no chips or "+" button exist then.
  if (strip_.empty()) return;
  const auto& colors = canvas.colors();
  const double size = 12;
  const double padding = canvas.em(CHIP_PADDING);
  const double close_width = canvas.em(CLOSE_WIDTH);
  const double gap = 4;
  std::vector<double> widths;
  widths.reserve(tabs_.size());
  for (const EditorTabChip& tab : tabs_) {
    // A chip is as wide as its name needs, up to 220 em; a longer name is elided.
    widths.push_back(std::min(canvas.em(220.0),
                              canvas.renderer.measure(tab.name, size) + 2 * padding + close_width));
  }
  // The tabs that fit from `first` on; the first one shown moves right
  // until the active tab is among them.
  const double room = strip_.x1 - canvas.em(NEW_TAB_WIDTH) - gap - strip_.x0;
  // Returns one past the last chip that fits from `first`. Each chip counts its width plus a gap,
  // but only its width is checked against the room. For example, with room 300, widths of 120 each
  // and a gap of 4: 120 fits (used 124), 244 fits (used 248), 368 does not, so end = first + 2.
  const auto fitting = [&](std::size_t first) {
    std::size_t end = first;
    double used = 0;
    while (end < tabs_.size() && used + widths[end] <= room) used += widths[end++] + gap;
    return end;
  };
  // An active id found in no tab leaves the first tab as the active one.
  std::size_t active = 0;
  for (std::size_t i = 0; i < tabs_.size(); ++i) {
    if (tabs_[i].id == active_tab_) active = i;
  }
  std::size_t first = 0;
  while (first < active && fitting(first) <= active) ++first;
  const std::size_t end = fitting(first);
  double x = strip_.x0;
  for (std::size_t i = first; i < end; ++i) {
    const EditorTabChip& tab = tabs_[i];
    const bool is_active = i == active;
    const double width = widths[i];
    const Rect body{x, strip_.y0, x + width, strip_.y1};
    const Rect close{body.x1 - close_width, body.y0, body.x1, body.y1};
    // A tab that cannot close gets an empty close rectangle, which press never matches.
    chips_[i] = {body, tab.closable ? close : Rect{}};
    canvas.scene.fill_rounded_rect(body, corner_radius(body, 5),
                                   is_active ? colors.surface : canvas.palette.background_fill);
    canvas.scene.stroke_rounded_rect(body, corner_radius(body, 5),
                                     is_active ? colors.border_focus : colors.border, 1);
    // The name gets the chip's width minus both paddings and the close area.
    const double text_width = width - 2 * padding - close_width;
    canvas.renderer.draw_text(canvas.scene,
                              vumo_ui::elide(canvas.renderer, tab.name, size, text_width),
                              is_active ? colors.text : colors.text_muted,
                              {body.x0 + padding, body.y0 + canvas.em(4)}, size);
    if (tab.closable) {
      canvas.renderer.draw_text(canvas.scene, "\u2715", colors.text_muted,
                                {close.x0 + canvas.em(4), close.y0 + canvas.em(4)}, size);
    }
    x = body.x1 + gap;
  }
  // The "+" button follows right after the last chip shown.
  new_tab_ = {x, strip_.y0, x + canvas.em(NEW_TAB_WIDTH), strip_.y1};
  canvas.scene.fill_rounded_rect(new_tab_, corner_radius(new_tab_, 5),
                                 new_tab_.contains(canvas.pointer)
                                     ? canvas.palette.hover_fill
                                     : canvas.palette.background_fill);
  canvas.renderer.draw_text(canvas.scene, "+", colors.text,
                            {new_tab_.x0 + canvas.em(9), new_tab_.y0 + canvas.em(3)}, 13);
}

void QueryTab::draw_run(const Canvas& canvas, const Session& session, vumo_ui::Instant now,
                        bool hint) {
  const auto& colors = canvas.colors();
  const Rect& run = rects_.run;
  const double label_top = run.y0 + canvas.em(7);
  const double hint_top = run.y0 + canvas.em(7);
  // Cleared first, so the accessible Stop value is only set while a statement runs.
  elapsed_.clear();
  if (session.running()) {
    // Stop, in the place of Run, with the time the statement has taken.
    const vumo_ui::Color fill = colors.danger;
    const vumo_ui::Color label = colors.on_surface(fill);
    canvas.scene.fill_rounded_rect(run, corner_radius(run, 6), fill);
    if (run_hovered_) {
      canvas.scene.stroke_rounded_rect(run, corner_radius(run, 6), colors.border_focus, 2);
    }
    canvas.renderer.draw_text(canvas.scene, "\u25a0  Stop", label, {run.x0 + 14, label_top},
                              RUN_LABEL_SIZE);
    // Elapsed time is measured against the frame's instant, so it advances only as frames are
    // drawn.
    elapsed_ = elapsed_text(now - session.running_since());
    const double width = canvas.renderer.measure(elapsed_, HINT_SIZE);
    canvas.renderer.draw_text(canvas.scene, elapsed_, label, {run.x1 - 12 - width, hint_top},
                              HINT_SIZE);
    return;
  }
  // Without an open connection there is nothing to run on: Run looks off.
  if (!session.connected() || session.active() == nullptr) {
    canvas.scene.fill_rounded_rect(run, corner_radius(run, 6), colors.surface_muted);
    canvas.scene.stroke_rounded_rect(run, corner_radius(run, 6), colors.border, 1);
    canvas.renderer.draw_text(canvas.scene, "\u25b6  Run", colors.text_muted,
                              {run.x0 + 14, label_top}, RUN_LABEL_SIZE);
    if (hint) {
      const double hint_width = canvas.renderer.measure(RUN_KEY_HINT, HINT_SIZE);
      canvas.renderer.draw_text(canvas.scene, RUN_KEY_HINT, colors.text_muted,
                                {run.x1 - 10 - hint_width, hint_top}, HINT_SIZE);
    }
    return;
  }
  // The ready state: accent fill, darker when hovered.
  const vumo_ui::Color fill = run_hovered_ ? colors.accent_hover : colors.accent;
  const vumo_ui::Color label = colors.on_surface(fill);
  canvas.scene.fill_rounded_rect(run, corner_radius(run, 6), fill);
  canvas.renderer.draw_text(canvas.scene, "\u25b6  Run", label, {run.x0 + 14, label_top},
                            RUN_LABEL_SIZE);
  if (hint) {
    // The key on this desktop: Ctrl, not the Mac's command key.
    const double hint_width = canvas.renderer.measure(RUN_KEY_HINT, HINT_SIZE);
    canvas.renderer.draw_text(canvas.scene, RUN_KEY_HINT, label.with_alpha_f(0.85),
                              {run.x1 - 10 - hint_width, hint_top}, HINT_SIZE);
  }
}

void QueryTab::draw_toolbar(const Canvas& canvas, const Rect& content, const Session& session,
                            vumo_ui::Instant now) {
  const auto& colors = canvas.colors();
  auto& renderer = canvas.renderer;
  const double top = content.y0 + canvas.em(TAB_BAR_HEIGHT + BUTTON_TOP);
  const double bottom = top + canvas.em(BUTTON_HEIGHT);

  // Every button is as wide as its label needs (and no narrower than it is
  // at text scale 1). Run shows its key hint while the toolbar has room.
  const double run_label = std::max(renderer.measure("\u25b6  Run", RUN_LABEL_SIZE),
                                    renderer.measure("\u25a0  Stop", RUN_LABEL_SIZE));
  const double run_extra =
      std::max(renderer.measure(RUN_KEY_HINT, HINT_SIZE), renderer.measure("0:00.0 s", HINT_SIZE));
  // 14 + label + 12 + extra + 12 are the label's left padding, the gap, the hint or time, and the
  // right padding; the button is never narrower than 110 em.
  const double run_plain = std::max(14 + run_label + 12 + run_extra + 12, canvas.em(110));
  const double run_hinted = std::max(run_plain, 160.0);
  const double snippets_width =
      std::max(renderer.measure("Snippets \u25be", TOOL_LABEL_SIZE) + 24, 118.0);
  const double script_width = std::max(renderer.measure("Run script", TOOL_LABEL_SIZE) + 24, 118.0);
  const double rest = 8 + snippets_width + 8 + script_width + 10;
  // The hint is shown only if the whole row fits: the left margin, the hinted Run, and the other
  // two buttons with their gaps.
  const bool hint = 10 + run_hinted + rest <= content.width();
  const double run_width = hint ? run_hinted : run_plain;

  rects_.run = {content.x0 + 10, top, content.x0 + 10 + run_width, bottom};
  // While running, the elapsed time holds the hint's place.
  draw_run(canvas, session, now, hint && !session.running());

  const double label_top = top + canvas.em(8);
  rects_.snippets = {rects_.run.x1 + 8, top, rects_.run.x1 + 8 + snippets_width, bottom};
  const Rect& snippets = rects_.snippets;
  // The Snippets button stays highlighted while its menu is open.
  const bool highlighted = snippets_open_ || snippets.contains(canvas.pointer);
  canvas.scene.fill_rounded_rect(snippets, corner_radius(snippets, 6),
                                 highlighted ? canvas.palette.hover_fill : colors.surface);
  canvas.scene.stroke_rounded_rect(snippets, corner_radius(snippets, 6), colors.border, 1);
  canvas.renderer.draw_text(canvas.scene, "Snippets \u25be", colors.text,
                            {snippets.x0 + 12, label_top}, TOOL_LABEL_SIZE);

  rects_.script = {snippets.x1 + 8, top, snippets.x1 + 8 + script_width, bottom};
  const Rect& script = rects_.script;
  // Run script also needs no statement to be running, unlike Run, which turns into Stop.
  const bool script_usable = !session.running() && session.connected() && session.active();
  canvas.scene.fill_rounded_rect(script, corner_radius(script, 6),
                                 !script_usable                    ? colors.surface_muted
                                 : script.contains(canvas.pointer) ? canvas.palette.hover_fill
                                                                   : colors.surface);
  canvas.scene.stroke_rounded_rect(script, corner_radius(script, 6), colors.border, 1);
  canvas.renderer.draw_text(canvas.scene, "Run script",
                            script_usable ? colors.text : colors.text_muted,
                            {script.x0 + 12, label_top}, TOOL_LABEL_SIZE);
  // The transaction buttons are placed and drawn only while a transaction is open.
  if (session.in_transaction()) draw_transaction(canvas, content, session);
}

void QueryTab::draw_transaction(const Canvas& canvas, const Rect& content, const Session& session) {
  const auto& colors = canvas.colors();
  const double top = content.y0 + canvas.em(TAB_BAR_HEIGHT + BUTTON_TOP);
  const double bottom = top + canvas.em(BUTTON_HEIGHT);
  const double label_top = top + canvas.em(8);
  const double rollback_width = canvas.renderer.measure("Roll back", 12.5) + 24;
  const double commit_width = canvas.renderer.measure("Commit", 12.5) + 24;
  // Roll back sits at the right edge, and Commit 8 pixels to its left.
  rects_.rollback = {content.x1 - 10 - rollback_width, top, content.x1 - 10, bottom};
  rects_.commit = {rects_.rollback.x0 - 8 - commit_width, top, rects_.rollback.x0 - 8, bottom};
  // Ending the transaction waits until the running statement is over.
  const bool usable = !session.running();
  // Commit is filled with the success color when it can be used, and muted otherwise.
  const vumo_ui::Color commit_fill = usable ? colors.success : colors.surface_muted;
  canvas.scene.fill_rounded_rect(rects_.commit, corner_radius(rects_.commit, 6), commit_fill);
  canvas.renderer.draw_text(canvas.scene, "Commit",
                            usable ? colors.on_surface(commit_fill) : colors.text_muted,
                            {rects_.commit.x0 + 12, label_top}, 12.5);
  canvas.scene.fill_rounded_rect(rects_.rollback, corner_radius(rects_.rollback, 6),
                                 usable && rects_.rollback.contains(canvas.pointer)
                                     ? canvas.palette.hover_fill
                                     : colors.surface);
  canvas.scene.stroke_rounded_rect(rects_.rollback, corner_radius(rects_.rollback, 6),
                                   colors.border, 1);
  canvas.renderer.draw_text(canvas.scene, "Roll back", usable ? colors.text : colors.text_muted,
                            {rects_.rollback.x0 + 12, label_top}, 12.5);
  const std::string label = "\u25cf Transaction open";
  // The words go left of Commit and are drawn only when they stay clear of the Run script button.
  const double x = rects_.commit.x0 - 12 - canvas.renderer.measure(label, 12.5);
  // Narrow windows keep the buttons and drop the words.
  if (x > rects_.script.x1 + 8) {
    canvas.renderer.draw_text(canvas.scene, label, colors.warning, {x, label_top}, 12.5);
  }
}

void QueryTab::draw_snippets_menu(const Canvas& canvas) {
  const auto& colors = canvas.colors();
  const Rect& button = rects_.snippets;
  // The menu shows at most MAX_MENU_ENTRIES entries; snippet_at and the keyboard use the same cap.
  const std::size_t shown = std::min(snippets_.size(), MAX_MENU_ENTRIES);
  const double entry_height = canvas.em(MENU_ENTRY_HEIGHT);
  // As wide as the longest entry needs, within reason; longer ones end in "…".
  double widest = canvas.renderer.measure(snippets_.empty() ? NO_SNIPPETS : "", 12);
  for (std::size_t i = 0; i < shown; ++i) {
    widest = std::max(widest, canvas.renderer.measure(snippets_[i].label, 12));
  }
  // The width is max(240 em, min(widest + 24, 420 em)): never below MENU_WIDTH, and not above 420
  // em unless MENU_WIDTH is wider.
  const double width = std::max(canvas.em(MENU_WIDTH), std::min(widest + 24, canvas.em(420)));
  // The menu is at least one entry high, so the empty message has a row.
  const double height = entry_height * static_cast<double>(std::max<std::size_t>(shown, 1));
  const Rect menu{button.x0, button.y1 + 2, button.x0 + width, button.y1 + 2 + height + 2};
  // Stored for snippet_at to hit-test the next press against.
  rects_.snippets_menu = menu;
  canvas.scene.fill_rounded_rect(menu, corner_radius(menu, 8), colors.surface);
  canvas.scene.stroke_rounded_rect(menu, corner_radius(menu, 8), colors.border, 1);
  const double text_dy = canvas.em(7);
  if (snippets_.empty()) {
    canvas.renderer.draw_text(canvas.scene,
                              vumo_ui::elide(canvas.renderer, NO_SNIPPETS, 12, width - 24),
                              colors.text_muted, {menu.x0 + 12, menu.y0 + text_dy}, 12);
    return;
  }
  for (std::size_t i = 0; i < shown; ++i) {
    const double top = menu.y0 + entry_height * static_cast<double>(i);
    const Rect entry{menu.x0, top, menu.x0 + width, top + entry_height};
    // Both the entry under the pointer and the keyboard cursor's entry are highlighted.
    if (entry.contains(canvas.pointer) || snippet_cursor_ == i) {
      canvas.scene.fill_rect(entry, canvas.palette.hover_fill);
    }
    canvas.renderer.draw_text(canvas.scene,
                              vumo_ui::elide(canvas.renderer, snippets_[i].label, 12, width - 24),
                              colors.text, {menu.x0 + 12, entry.y0 + text_dy}, 12);
  }
}

// ---- Input -------------------------------------------------------------------

std::optional<std::size_t> QueryTab::snippet_at(Point p) const {
  const Rect& menu = rects_.snippets_menu;
  // The menu of the last frame (none when it was opened since).
  if (menu.empty() || p.x < menu.x0 || p.x >= menu.x1 || p.y < menu.y0) return std::nullopt;
  // For example, with the menu's top at 100, scale 1 and a pointer at y 160: 60 / 28 = 2.14, so
  // entry 2.
  const auto index = static_cast<std::size_t>((p.y - menu.y0) / (MENU_ENTRY_HEIGHT * text_scale_));
  if (index >= std::min(snippets_.size(), MAX_MENU_ENTRIES)) return std::nullopt;
  return index;
}

std::optional<std::size_t> QueryTab::error_in_editor(const Session& session) const {
  const SessionStatus& status = session.status();
  if (status.kind != SessionStatus::Kind::Failed || !status.spot) return std::nullopt;
  // The statement sent is the editor's text, or a part of it.
  const std::string& text = editor_.text();
  // An exact match starts at 0; otherwise the statement's first occurrence in the text is used.
  // For example, with the text "SELECT 1;\nSELEC 2;" and the statement "SELEC 2" at offset 0, the
  // result is 10.
  const std::size_t base = text == status.spot->statement ? 0 : text.find(status.spot->statement);
  // An offset equal to the statement's length is allowed and points just after it.
  if (base == std::string::npos || status.spot->offset > status.spot->statement.size()) {
    return std::nullopt;
  }
  return base + status.spot->offset;
}

std::optional<std::pair<std::size_t, std::size_t>> QueryTab::error_span(
    const Session& session) const {
  const std::optional<std::size_t> at = error_in_editor(session);
  if (!at) return std::nullopt;
  // The word (or quoted name) that starts there, else its one character.
  const std::string& text = editor_.text();
  // Word bytes are ASCII letters, digits, _, $ and every byte from 0x80 up, so a non-ASCII name is
  // marked whole.
  const auto word = [](unsigned char c) {
    return c >= 0x80 || c == '_' || c == '$' || (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') ||
           (c >= 'A' && c <= 'Z');
  };
  std::size_t end = *at;
  // An error at the end of the text gives an empty span.
  if (end >= text.size()) return std::pair{end, end};
  const char first = text[end];
  if (first == '"' || first == '`' || first == '\'') {
    const std::size_t close = text.find(first, end + 1);
    // A quoted name runs through its closing quote; an unclosed quote marks only the quote itself.
    end = close == std::string::npos ? end + 1 : close + 1;
  } else if (word(static_cast<unsigned char>(first))) {
    while (end < text.size() && word(static_cast<unsigned char>(text[end]))) ++end;
  } else {
    // Any other character is marked alone, by its UTF-8 byte length.
    end += base::utf8_decode_at(text, end).second;
  }
  return std::pair{*at, end};
}

bool QueryTab::go_to_error(const Session& session) {
  const std::optional<std::size_t> at = error_in_editor(session);
  if (!at) return false;
  editor_.place_caret(*at);
  editor_.set_focused(true);
  return true;
}

// The active chip's rectangle from the last draw, or an empty one when that chip was not shown.
Rect QueryTab::active_chip() const {
  for (std::size_t i = 0; i < chips_.size() && i < tabs_.size(); ++i) {
    if (tabs_[i].id == active_tab_) return chips_[i].body;
  }
  return {};
}

// The order of the checks decides which target wins. A close box lies inside its chip, so it is
// checked before the chip's body.
bool QueryTab::press(Point p, const Session& session, EventOutcome& out) {
  for (std::size_t i = 0; i < chips_.size() && i < tabs_.size(); ++i) {
    if (chips_[i].close.contains(p)) {
      out.handled(intent::CloseEditorTab{tabs_[i].id});
      return true;
    }
    if (chips_[i].body.contains(p)) {
      out.handled(intent::SelectEditorTab{tabs_[i].id});
      return true;
    }
  }
  if (new_tab_.contains(p)) {
    out.handled(intent::NewEditorTab{});
    return true;
  }
  // A click on the status line is only taken when it can move the caret to an error; otherwise it
  // falls through.
  if (status_line_.contains(p) && go_to_error(session)) {
    out.handled();
    return true;
  }
  if (rects_.run.contains(p)) {
    if (session.running()) {
      out.handled(intent::StopRunning{});
    } else {
      out.handled(intent::RunEditor{});
    }
    return true;
  }
  // Toggling the menu also drops the keyboard cursor.
  if (rects_.snippets.contains(p)) {
    snippets_open_ = !snippets_open_;
    snippet_cursor_.reset();
    out.handled();
    return true;
  }
  // While the menu is open, a click on Run script, Commit or Roll back only closes the menu below;
  // it starts nothing.
  if (!snippets_open_ && rects_.script.contains(p)) {
    out.handled(intent::RunScript{});
    return true;
  }
  // Commit and Roll back ignore clicks while a statement runs, which matches their muted look.
  if (!snippets_open_ && !session.running() && rects_.commit.contains(p)) {
    out.handled(intent::CommitTransaction{});
    return true;
  }
  if (!snippets_open_ && !session.running() && rects_.rollback.contains(p)) {
    out.handled(intent::RollbackTransaction{});
    return true;
  }
  // Any press not taken above closes the menu. A press on an entry replaces the editor's text with
  // that snippet; any other press goes on to the checks below.
  if (snippets_open_) {
    snippets_open_ = false;
    snippet_cursor_.reset();
    if (const auto index = snippet_at(p)) {
      editor_.set_text(snippets_[*index].sql);
      out.handled();
      return true;
    }
  }
  if (plan_toggle_.contains(p)) {
    show_plan_ = !showing_plan();
    out.handled();
    return true;
  }
  if (rects_.stop_rows.contains(p)) {
    out.handled(intent::StopRows{});
    return true;
  }
  if (rects_.fetch_more.contains(p)) {
    out.handled(intent::FetchMore{});
    return true;
  }
  if (rects_.fetch_all.contains(p)) {
    out.handled(intent::FetchAll{});
    return true;
  }
  return false;
}

// Run's hover is kept for draw_run; the row hover is only followed when `active` is true.
void QueryTab::pointer_moved(Point p, bool active) {
  run_hovered_ = rects_.run.contains(p);
  if (active) grid_.set_hovered_row(grid_.row_hit(p.y));
}

bool QueryTab::wheel(const vumo_ui::Wheel& wheel, bool shift, const Session& session) {
  // The status line gets the wheel first. While the plan is shown, the grid never scrolls.
  if (status_line_.wheel(wheel)) return true;
  if (showing_plan()) return plan_.wheel(wheel);
  if (!grid_.rect().contains(wheel.pos)) return false;
  const std::size_t rows = session.query_result() ? session.query_result()->rows.size() : 0;
  grid_.handle_wheel(wheel, shift, rows);
  return true;
}

// Returns whether the menu was open, so the caller can tell whether the event was used.
bool QueryTab::close_snippets() {
  const bool was_open = snippets_open_;
  snippets_open_ = false;
  snippet_cursor_.reset();
  return was_open;
}

bool QueryTab::snippets_key(const vumo_ui::KeyPress& key, EventOutcome& out) {
  using vumo_ui::Key;
  if (!snippets_open_) return false;
  const std::size_t shown = std::min(snippets_.size(), MAX_MENU_ENTRIES);
  switch (key.key) {
    case Key::Up:
    case Key::Down:
      if (shown > 0) {
        // With no cursor yet, Up starts from 0 and lands on the last entry, and Down starts from
        // the last and lands on entry 0; both wrap around. For example, with 5 entries, Down from
        // 4 goes to 0.
        const std::size_t at = snippet_cursor_.value_or(key.key == Key::Up ? 0 : shown - 1);
        snippet_cursor_ = key.key == Key::Up ? (at + shown - 1) % shown : (at + 1) % shown;
      }
      out.handled();
      return true;
    case Key::Enter:
    case Key::Character:
      // Space is the only character that picks an entry; any other key goes back to the caller.
      if (key.key == Key::Character && key.character != U' ') return false;
      // Enter or space with no cursor just closes the menu.
      if (snippet_cursor_ && *snippet_cursor_ < shown) {
        editor_.set_text(snippets_[*snippet_cursor_].sql);
      }
      (void)close_snippets();
      out.handled();
      return true;
    default:
      return false;
  }
}

std::vector<std::pair<std::string, Rect>> QueryTab::toolbar_items(const Session& session) const {
  std::vector<std::pair<std::string, Rect>> items;
  // The Run rectangle carries the Stop id while a statement runs.
  items.emplace_back(session.running() ? "db.query.stop" : "db.query.run", rects_.run);
  items.emplace_back("db.query.snippets", rects_.snippets);
  items.emplace_back("db.query.run-script", rects_.script);
  // The transaction entries are listed only when their rectangles are not empty.
  if (!rects_.commit.empty()) items.emplace_back("db.transaction.commit", rects_.commit);
  if (!rects_.rollback.empty()) items.emplace_back("db.transaction.rollback", rects_.rollback);
  return items;
}

void QueryTab::forward_to_editor(const vumo_ui::Event& event, EventOutcome& out) {
  out.consumed = editor_.handle_event(event);
  // take_dirty reports a text change once, and that report sets commit.
  if (editor_.take_dirty()) out.commit = true;
}

// ---- Accessibility -------------------------------------------------------------

std::vector<AccessNode> QueryTab::accessibility(const Session& session) const {
  // While running, the node becomes Stop, with the elapsed time as its value and a busy state.
  AccessNode run("button", "Run query");
  if (session.running()) {
    run = AccessNode("button", "Stop query");
    run.with_id("db.query.stop")
        .with_description("Shortcut: Escape")
        .with_value(elapsed_)
        .with_bounds(rects_.run)
        .with_state("busy");
  } else {
    run.with_id("db.query.run").with_description("Shortcut: Control Enter").with_bounds(rects_.run);
    // Unavailable under the same condition that mutes the Run button.
    if (!session.connected() || session.active() == nullptr) run.with_state("unavailable");
  }
  AccessNode snippets("button", "SQL snippets");
  snippets.with_id("db.query.snippets").with_bounds(rects_.snippets);
  // The menu node exists only while it is open. Its items' ids "db.snippet:<index>" are what
  // action parses back.
  if (snippets_open_) {
    snippets.with_state("expanded");
    AccessNode menu("menu", "Saved queries");
    menu.with_id("db.snippets-menu").with_bounds(rects_.snippets_menu);
    if (snippets_.empty()) menu.with_description(NO_SNIPPETS);
    const std::size_t shown = std::min(snippets_.size(), MAX_MENU_ENTRIES);
    for (std::size_t i = 0; i < shown; ++i) {
      AccessNode item("menu item", snippets_[i].label);
      item.with_id("db.snippet:" + std::to_string(i)).with_position(i + 1, shown);
      if (snippet_cursor_ == i) item.with_state("focused");
      menu.add_child(std::move(item));
    }
    snippets.add_child(std::move(menu));
  }
  AccessNode script("button", "Run script");
  script.with_id("db.query.run-script")
      .with_description("Runs every statement of the editor; Shortcut: Control Shift Enter")
      .with_bounds(rects_.script);
  // The same condition as script_usable in draw_toolbar.
  if (session.running() || !session.connected() || session.active() == nullptr) {
    script.with_state("unavailable");
  }
  AccessNode toolbar("toolbar", "Query tools");
  toolbar.with_id("db.query-toolbar")
      .add_child(std::move(run))
      .add_child(std::move(snippets))
      .add_child(std::move(script));
  if (session.in_transaction()) {
    AccessNode transaction("group", "Transaction open");
    transaction.with_id("db.transaction").with_value("open");
    AccessNode commit("button", "Commit");
    commit.with_id("db.transaction.commit").with_bounds(rects_.commit);
    AccessNode rollback("button", "Roll back");
    rollback.with_id("db.transaction.rollback").with_bounds(rects_.rollback);
    if (session.running()) {
      commit.with_state("unavailable");
      rollback.with_state("unavailable");
    }
    transaction.add_child(std::move(commit)).add_child(std::move(rollback));
    toolbar.add_child(std::move(transaction));
  }

  AccessNode editor("multi-line text editor", "SQL query");
  editor.with_id("db.editor.sql")
      .with_value(editor_.text())
      .with_caret(editor_.caret())
      .with_bounds(rects_.editor);
  if (editor_.focused()) editor.with_state("focused");

  std::vector<AccessNode> nodes;
  nodes.push_back(std::move(toolbar));
  // The tab list appears only with the strip, with more than one tab, and action accepts tab ids
  // under the same condition.
  if (tabs_.size() > 1) {
    AccessNode strip("tab list", "Editor tabs");
    strip.with_id("db.editor-tabs").with_bounds(strip_);
    for (std::size_t i = 0; i < tabs_.size(); ++i) {
      AccessNode tab("tab", tabs_[i].name);
      tab.with_id("db.editor-tab:" + tabs_[i].id).with_position(i + 1, tabs_.size());
      // Bounds are given only for chips drawn in the last frame.
      if (i < chips_.size() && !chips_[i].body.empty()) tab.with_bounds(chips_[i].body);
      if (tabs_[i].id == active_tab_) tab.with_state("selected");
      if (tabs_[i].closable) {
        AccessNode close("button", "Close " + tabs_[i].name);
        close.with_id("db.editor-tab.close:" + tabs_[i].id);
        if (i < chips_.size() && !chips_[i].close.empty()) close.with_bounds(chips_[i].close);
        tab.add_child(std::move(close));
      }
      strip.add_child(std::move(tab));
    }
    AccessNode add("button", "New editor tab");
    add.with_id("db.editor-tab.new").with_description("Shortcut: Control T").with_bounds(new_tab_);
    strip.add_child(std::move(add));
    nodes.push_back(std::move(strip));
  }
  nodes.push_back(std::move(editor));
  // The editor's overlays get ids under "db.editor", which action routes back to the editor.
  for (AccessNode& overlay : editor_.overlay_accessibility("db.editor")) {
    nodes.push_back(std::move(overlay));
  }
  nodes.push_back(status_line_.accessibility(session));
  if (session.script() && !session.script()->messages.empty()) {
    const std::vector<std::string> lines = script_lines(*session.script());
    AccessNode messages("list", "Script messages");
    messages.with_id("db.query.messages");
    for (std::size_t i = 0; i < lines.size(); ++i) {
      AccessNode item("list item", lines[i]);
      item.with_position(i, lines.size());
      // messages[i] matches lines[i], so a failed message marks its line invalid.
      if (session.script()->messages[i].kind == ScriptMessage::Kind::Failed) {
        item.with_state("invalid");
      }
      messages.add_child(std::move(item));
    }
    nodes.push_back(std::move(messages));
  }
  // The results table and its row-count status are offered only while the results, not the plan,
  // are shown.
  if (session.query_result() && !showing_plan()) {
    AccessNode results("table", "Query results");
    results.with_id("db.query-results")
        .with_value(result_summary(*session.query_result()))
        .with_description(grid_.cursor_description(*session.query_result()))
        .with_bounds(grid_.rect());
    if (grid_.focused()) results.with_state("focused");
    nodes.push_back(std::move(results));
    const std::string footer = footer_text(session, grid_);
    if (!footer.empty()) {
      AccessNode status("status", footer);
      status.with_id("db.query.rows").with_bounds(rects_.footer);
      const struct {
        const char* id;
        const char* label;
        const Rect& rect;
      } buttons[] = {{"db.query.fetch-more", "Fetch more rows", rects_.fetch_more},
                     {"db.query.fetch-all", "Fetch all rows", rects_.fetch_all},
                     {"db.query.stop-rows", "Stop", rects_.stop_rows}};
      for (const auto& b : buttons) {
        // A footer button not drawn has an empty rectangle and is left out.
        if (b.rect.empty()) continue;
        AccessNode button("button", b.label);
        button.with_id(b.id).with_bounds(b.rect);
        status.add_child(std::move(button));
      }
      nodes.push_back(std::move(status));
    }
  }
  if (showing_plan()) {
    if (auto plan = plan_.accessibility()) nodes.push_back(std::move(*plan));
  }
  if (!plan_toggle_.empty()) {
    AccessNode toggle("button", showing_plan() ? "Show results" : "Show plan");
    toggle.with_id("db.query.plan-toggle").with_bounds(plan_toggle_);
    nodes.push_back(std::move(toggle));
  }
  return nodes;
}

// Carries out an accessibility action by control id. Most controls accept only the Default kind.
// false means the id or kind was not taken here.
bool QueryTab::action(std::string_view control_id, ActionKind kind,
                      const std::optional<std::string>& value, const Session& session,
                      EventOutcome& out) {
  if (control_id == "db.query.status") {
    if (kind != ActionKind::Default || !go_to_error(session)) return false;
    out.handled();
    return true;
  }
  if (control_id == "db.query.run") {
    if (kind != ActionKind::Default) return false;
    out.handled(intent::RunEditor{});
    return true;
  }
  // New-tab and tab ids are only taken while the strip exists, which needs more than one tab.
  if (control_id == "db.editor-tab.new" && tabs_.size() > 1) {
    if (kind != ActionKind::Default) return false;
    out.handled(intent::NewEditorTab{});
    return true;
  }
  // With one tab, the loop runs over an empty temporary vector, so no tab id matches.
  for (const EditorTabChip& tab : tabs_.size() > 1 ? tabs_ : std::vector<EditorTabChip>{}) {
    if (kind != ActionKind::Default) break;
    if (control_id == "db.editor-tab:" + tab.id) {
      out.handled(intent::SelectEditorTab{tab.id});
      return true;
    }
    if (tab.closable && control_id == "db.editor-tab.close:" + tab.id) {
      out.handled(intent::CloseEditorTab{tab.id});
      return true;
    }
  }
  // The toggle is only taken while a plan exists.
  if (control_id == "db.query.plan-toggle" && plan_.has_plan()) {
    if (kind != ActionKind::Default) return false;
    show_plan_ = !showing_plan();
    out.handled();
    return true;
  }
  if (control_id == "db.transaction.commit" || control_id == "db.transaction.rollback") {
    if (kind != ActionKind::Default) return false;
    if (control_id == "db.transaction.commit") {
      out.handled(intent::CommitTransaction{});
    } else {
      out.handled(intent::RollbackTransaction{});
    }
    return true;
  }
  if (control_id == "db.query.stop") {
    if (kind != ActionKind::Default) return false;
    out.handled(intent::StopRunning{});
    return true;
  }
  if (control_id == "db.query.run-script") {
    if (kind != ActionKind::Default) return false;
    out.handled(intent::RunScript{});
    return true;
  }
  if (kind == ActionKind::Default) {
    if (control_id == "db.query.fetch-more") {
      out.handled(intent::FetchMore{});
      return true;
    }
    if (control_id == "db.query.fetch-all") {
      out.handled(intent::FetchAll{});
      return true;
    }
    if (control_id == "db.query.stop-rows") {
      out.handled(intent::StopRows{});
      return true;
    }
  }
  // Focus or Default moves the keyboard focus from the editor to the grid.
  if (control_id == "db.query-results" &&
      (kind == ActionKind::Focus || kind == ActionKind::Default)) {
    editor_.set_focused(false);
    grid_.set_focused(true);
    out.handled();
    return true;
  }
  if (control_id == "db.query.snippets") {
    if (kind != ActionKind::Default) return false;
    snippets_open_ = !snippets_open_;
    snippet_cursor_.reset();
    out.handled();
    return true;
  }
  // "db.snippet:" is 11 characters long. The rest must be decimal digits naming a shown entry, and
  // the menu must be open.
  if (control_id.starts_with("db.snippet:") && control_id.size() > 11 && snippets_open_ &&
      kind == ActionKind::Default) {
    std::size_t index = 0;
    for (char ch : control_id.substr(11)) {
      if (ch < '0' || ch > '9') return false;
      index = index * 10 + static_cast<std::size_t>(ch - '0');
    }
    if (index >= std::min(snippets_.size(), MAX_MENU_ENTRIES)) return false;
    snippets_open_ = false;
    snippet_cursor_.reset();
    editor_.set_text(snippets_[index].sql);
    out.handled();
    return true;
  }
  // The editor's own id is excluded. substr(9) drops "db.editor" and keeps the leading dot of the
  // rest.
  if (control_id.starts_with("db.editor.") && control_id != "db.editor.sql") {
    if (!editor_.overlay_action(control_id.substr(9), kind, value)) return false;
    editor_.set_focused(true);
    out.handled();
    return true;
  }
  if (control_id == "db.editor.sql") {
    // SetValue replaces the whole editor text with the given value.
    if (kind == ActionKind::SetValue && value) {
      editor_.set_text(*value);
      out.handled();
      return true;
    }
    if (kind == ActionKind::Default || kind == ActionKind::Focus) {
      editor_.set_focused(true);
      grid_.set_focused(false);
      out.handled();
      return true;
    }
  }
  return false;
}

}  // namespace db_client
