// views/workspace.cpp — layout, drawing and input routing of the workspace.
// All lengths are logical units; colours come from the palette derived from
// the theme each frame.
#include "views/workspace.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "views/structure_view.h"
#include "views/workspace_palette.h"

namespace db_client {

using vumo_ui::Color;
using vumo_ui::corner_radius;
using vumo_ui::Point;
using vumo_ui::Rect;

namespace {

constexpr double NARROW_BELOW = 820.0;
constexpr double SIDEBAR_WIDTH = 268.0;

const char* tab_label(WorkspaceTab tab) {
  switch (tab) {
    case WorkspaceTab::Query:
      return "Query";
    case WorkspaceTab::Data:
      return "Data";
    case WorkspaceTab::Structure:
      return "Structure";
  }
  return "Query";
}

constexpr WorkspaceTab ALL_TABS[] = {WorkspaceTab::Query, WorkspaceTab::Data,
                                     WorkspaceTab::Structure};

// Text cut to its first `n` characters.
std::string first_chars(std::string_view text, std::size_t n) {
  return std::string(vumo_ui::utf8_prefix(text, n));
}

}  // namespace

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

Workspace::Workspace()
    : editor_(
          vumo_ui::CodeEditor::local().with_language(vumo_ui::Language::Sql).with_id("sql-editor")),
      empty_("No connection yet",
             "Connect to a PostgreSQL, MySQL or SQLite database to browse its schema and run "
             "queries.",
             "New connection", "db.new-connection") {}

// ---- Layout ------------------------------------------------------------------

double Workspace::flap_target() const {
  using Open = vumo_ui::FlapState::Open;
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

bool Workspace::sidebar_effectively_open() const {
  return flap_target() > 0.5;
}

void Workspace::toggle_sidebar() {
  // Only the open flag changes: the wide preference is what an automatic
  // flag falls back to after the next crossing of the narrow width.
  flap_.open = sidebar_effectively_open() ? vumo_ui::FlapState::Open::Closed
                                          : vumo_ui::FlapState::Open::Open;
}

bool Workspace::sidebar_visible() const {
  if (narrow_) return flap_.open == vumo_ui::FlapState::Open::Open;
  return flap_.reveal() > 0.5;
}

void Workspace::layout(const WorkspaceContext& ctx, const Rect& window, vumo_ui::Instant now) {
  using Decision = vumo_ui::FlapState::Decision;
  now_ = now;
  rects_.window = window;
  const double width = window.width();
  narrow_ = width < NARROW_BELOW;
  const double w = std::min(width, SIDEBAR_WIDTH);
  const Decision current = narrow_ ? Decision::Narrow : Decision::Wide;

  if (!flap_.last_decision) {
    flap_.last_decision = current;
    flap_.revealed = flap_target();
  } else if (*flap_.last_decision != current) {
    flap_.open = vumo_ui::FlapState::Open::Automatic;
    flap_.last_decision = current;
  }
  const double target = flap_target();
  const double dt = flap_clock_ ? std::chrono::duration<double>(now - *flap_clock_).count() : 0.0;
  flap_clock_ = now;
  flap_.revealed +=
      (target - flap_.revealed) * (1.0 - std::exp(-14.0 * std::min(std::max(dt, 0.0), 0.1)));
  if (std::fabs(flap_.revealed - target) < 0.001) flap_.revealed = target;

  const double reveal = flap_.reveal();
  if (!narrow_) {
    rects_.sidebar = {window.x0, window.y0, window.x0 + reveal * w, window.y1};
    rects_.content = {rects_.sidebar.x1, window.y0, window.x1, window.y1};
    rects_.scrim = {};
  } else {
    rects_.content = window;
    const double left = window.x0 - w * (1.0 - flap_.slide());
    rects_.sidebar = {left, window.y0, left + w, window.y1};
    rects_.scrim = reveal > 0.001 ? window : Rect{};
  }

  const std::size_t n = ctx.session.connections().size();
  const Rect& s = rects_.sidebar;
  rects_.tree = {s.x0, s.y0 + 32 + 44.0 * static_cast<double>(n) + (n == 0 ? 52 : 0) + 30 + 16,
                 s.x1, s.y1};
  tree_.set_rect(rects_.tree);

  const Rect& c = rects_.content;
  const double editor_height = std::clamp(0.42 * (c.height() - 78), 120.0, 360.0);
  rects_.editor = {c.x0 + 8, c.y0 + 78, c.x1 - 8, c.y0 + 78 + editor_height};
  rects_.query_grid = {c.x0 + 8, rects_.editor.y1 + 30, c.x1 - 8, c.y1 - 8};
  rects_.data_grid = {c.x0 + 8, c.y0 + 78, c.x1 - 8, c.y1 - 8};
  rects_.empty = {c.x0, c.y0 + 38, c.x1, c.y1};
  empty_.layout(rects_.empty);
  query_grid_.set_rect(rects_.query_grid);
  data_grid_.set_rect(rects_.data_grid);

  toggle_shown_ = narrow_ || reveal < 0.999;
  rects_.toggle = toggle_shown_ ? Rect{c.x0 + 10, c.y0 + 6, c.x0 + 36, c.y0 + 32} : Rect{};
}

bool Workspace::animating(vumo_ui::Instant now) const {
  return std::fabs(flap_.revealed - flap_target()) >= 0.001 || bubble_.needs_frame(now);
}

// ---- Drawing -----------------------------------------------------------------

void Workspace::adopt_results(const Session& session, vumo_ui::TextRenderer& renderer) {
  if (session.result_generation() != adopted_result_) {
    if (session.query_result()) query_grid_.apply_result(*session.query_result(), renderer);
    adopted_result_ = session.result_generation();
  }
  if (session.page_generation() != adopted_page_) {
    if (session.data_page()) data_grid_.apply_result(*session.data_page(), renderer);
    adopted_page_ = session.page_generation();
  }
}

void Workspace::draw(vumo_ui::Scene& scene, vumo_ui::TextRenderer& renderer,
                     const vumo_ui::Theme& theme, const WorkspaceContext& ctx) {
  const WorkspacePalette pal = WorkspacePalette::from(theme.colors);
  const auto& colors = theme.colors;
  text_scale_ = theme.text_scale;
  const Session& session = ctx.session;

  scene.fill_rect(rects_.window, pal.background_fill);
  adopt_results(session, renderer);

  // Targets that this frame does not draw must not be hit by the next events.
  rects_.run = rects_.snippets = rects_.snippets_menu = {};
  rects_.new_connection = rects_.confirm_run = rects_.confirm_cancel = {};
  connection_targets_.clear();
  remove_targets_.clear();

  draw_tabs(scene, renderer, theme, ctx);

  if (session.connections().empty()) {
    empty_.draw(scene, renderer, theme);
  } else {
    switch (tab_) {
      case WorkspaceTab::Query:
        draw_query_tab(scene, renderer, theme, ctx);
        break;
      case WorkspaceTab::Data:
        draw_data_tab(scene, renderer, theme, ctx);
        break;
      case WorkspaceTab::Structure: {
        const Rect& c = rects_.content;
        const Relation* relation = nullptr;
        if (const auto& sel = session.selected_relation()) {
          relation = session.catalog().find(sel->schema, sel->name);
        }
        if (relation != nullptr) {
          draw_structure(scene, renderer, theme, *relation,
                         Rect{c.x0 + 8, c.y0 + 46, c.x1 - 8, c.y1 - 8});
        } else {
          renderer.draw_text(scene, "Select a table to inspect its structure.", colors.text_muted,
                             {c.x0 + 16, c.y0 + 54}, 14);
        }
        break;
      }
    }
  }

  if (!rects_.scrim.empty()) {
    const double alpha = std::clamp(std::round(flap_.reveal() * 128.0), 0.0, 255.0) / 255.0;
    scene.fill_rect(rects_.window, colors.scrim.with_alpha_f(alpha));
  }
  if (flap_.reveal() > 0.001) draw_sidebar(scene, renderer, theme, ctx);
  if (toggle_shown_) draw_toggle(scene, theme);
  draw_bubble(scene, renderer, theme, ctx);
  if (ctx.pending_statement) draw_confirmation(scene, renderer, theme, ctx);
  if (dialog_.is_open()) dialog_.draw(scene, renderer, theme, rects_.window);
}

void Workspace::draw_tabs(vumo_ui::Scene& scene, vumo_ui::TextRenderer& renderer,
                          const vumo_ui::Theme& theme, const WorkspaceContext& ctx) {
  const WorkspacePalette pal = WorkspacePalette::from(theme.colors);
  const auto& colors = theme.colors;
  const Rect& c = rects_.content;
  scene.fill_rect({c.x0, c.y0, c.x1, c.y0 + 38}, pal.header_fill);
  scene.line({c.x0, c.y0 + 38}, {c.x1, c.y0 + 38}, colors.border, 1);

  tab_targets_.clear();
  double x = c.x0 + (toggle_shown_ ? 48 : 8);
  for (WorkspaceTab tab : ALL_TABS) {
    const char* label = tab_label(tab);
    const Rect r{x, c.y0 + 6, x + renderer.measure(label, 13) + 28, c.y0 + 32};
    tab_targets_.emplace_back(tab, r);
    if (tab == tab_) {
      scene.fill_rounded_rect(r, corner_radius(r, 6), pal.accent_fill);
    } else if (r.contains(pointer_)) {
      scene.fill_rounded_rect(r, corner_radius(r, 6), pal.hover_fill);
    }
    renderer.draw_text(scene, label, tab == tab_ ? colors.text : colors.text_muted,
                       {x + 14, c.y0 + 11}, 13);
    x = r.x1 + 4;
  }

  if (const auto& sel = ctx.session.selected_relation()) {
    const std::string caption = sel->schema + " \u00b7 " + sel->name;
    const double width = renderer.measure(caption, 12);
    renderer.draw_text(scene, caption, colors.text_muted, {c.x1 - 14 - width, c.y0 + 12}, 12);
  }
}

void Workspace::draw_query_tab(vumo_ui::Scene& scene, vumo_ui::TextRenderer& renderer,
                               const vumo_ui::Theme& theme, const WorkspaceContext& ctx) {
  const WorkspacePalette pal = WorkspacePalette::from(theme.colors);
  const auto& colors = theme.colors;
  const Session& session = ctx.session;
  const Rect& c = rects_.content;
  const double f = theme.text_scale;

  scene.fill_rect({c.x0, c.y0 + 38, c.x1, c.y0 + 78}, pal.background_fill);
  const double run_w = f <= 1.25 ? 160 : 150;
  rects_.run = {c.x0 + 10, c.y0 + 44, c.x0 + 10 + run_w, c.y0 + 72};
  scene.fill_rounded_rect(rects_.run, corner_radius(rects_.run, 6),
                          run_hovered_ ? colors.accent_hover : colors.accent);
  renderer.draw_text(scene, "\u25b6  Run", vumo_ui::WHITE, {rects_.run.x0 + 14, rects_.run.y0 + 7},
                     13);
  if (f <= 1.25) {
    renderer.draw_text(scene, "\u2318\u21b5", vumo_ui::WHITE.with_alpha_f(190.0 / 255.0),
                       {rects_.run.x1 - 32, rects_.run.y0 + 7}, 12);
  }
  const double snip_w = f <= 1.25 ? 118 : 164;
  rects_.snippets = {rects_.run.x1 + 8, c.y0 + 44, rects_.run.x1 + 8 + snip_w, c.y0 + 72};
  const Rect& sn = rects_.snippets;
  scene.fill_rounded_rect(
      sn, corner_radius(sn, 6),
      (snippets_open_ || sn.contains(pointer_)) ? pal.hover_fill : colors.surface);
  scene.stroke_rounded_rect(sn, corner_radius(sn, 6), colors.border, 1);
  renderer.draw_text(scene, "Snippets \u25be", colors.text, {sn.x0 + 12, sn.y0 + 8}, 12.5);

  editor_.draw_embedded(scene, renderer, theme, rects_.editor);

  const SessionStatus& status = session.status();
  const Point status_at{c.x0 + 12, rects_.editor.y1 + 8};
  switch (status.kind) {
    case SessionStatus::Kind::Idle:
      renderer.draw_text(scene, "Ready", colors.text_muted, status_at, 12);
      break;
    case SessionStatus::Kind::Running:
      renderer.draw_text(scene, status.message, colors.accent, status_at, 12);
      break;
    case SessionStatus::Kind::Finished:
      renderer.draw_text(scene, status.message, colors.success, status_at, 12);
      break;
    case SessionStatus::Kind::Failed: {
      const std::string text =
          session.query_result()
              ? "\u2715 Query failed \u2014 previous result remains visible: " + status.message
              : "\u2715 " + status.message;
      renderer.draw_text(scene, text, colors.danger, status_at, 12);
      break;
    }
  }

  if (session.query_result()) {
    Rect grid = rects_.query_grid;
    grid.y0 = std::min(rects_.editor.y1 + 8 + 20 * f, grid.y1);
    query_grid_.set_rect(grid);
    query_grid_.draw(scene, renderer, theme, *session.query_result());
  }

  rects_.snippets_menu = {};
  if (snippets_open_) {
    const Rect menu{sn.x0, sn.y1 + 2, sn.x0 + 240, sn.y1 + 2 + 142};
    rects_.snippets_menu = menu;
    scene.fill_rounded_rect(menu, corner_radius(menu, 8), colors.surface);
    scene.stroke_rounded_rect(menu, corner_radius(menu, 8), colors.border, 1);
    const auto& snippets = sql_snippets();
    for (std::size_t i = 0; i < snippets.size(); ++i) {
      const Rect entry{menu.x0, menu.y0 + 28.0 * static_cast<double>(i), menu.x0 + 240,
                       menu.y0 + 28.0 * static_cast<double>(i + 1)};
      if (entry.contains(pointer_)) scene.fill_rect(entry, pal.hover_fill);
      renderer.draw_text(scene, snippets[i].label, colors.text, {menu.x0 + 12, entry.y0 + 7}, 12);
    }
  }
}

void Workspace::draw_data_tab(vumo_ui::Scene& scene, vumo_ui::TextRenderer& renderer,
                              const vumo_ui::Theme& theme, const WorkspaceContext& ctx) {
  const WorkspacePalette pal = WorkspacePalette::from(theme.colors);
  const auto& colors = theme.colors;
  const Session& session = ctx.session;
  const Rect& c = rects_.content;
  scene.fill_rect({c.x0, c.y0 + 38, c.x1, c.y0 + 78}, pal.background_fill);
  const auto& sel = session.selected_relation();
  if (sel && session.data_page()) {
    const QueryResult& page = *session.data_page();
    const Relation* relation = session.catalog().find(sel->schema, sel->name);
    const std::uint64_t offset = session.page_offset();
    const std::uint64_t shown = page.rows.size();
    std::string caption = sel->schema + "." + sel->name + "   \u00b7   ";
    if (relation != nullptr && relation->row_count) {
      const auto total =
          static_cast<std::uint64_t>(std::max<std::int64_t>(*relation->row_count, 0));
      const std::uint64_t last = std::min(total, offset + shown);
      caption += "rows " + std::to_string(offset + 1) + "\u2013" + std::to_string(last) + " of " +
                 std::to_string(total);
    } else if (shown == 0) {
      caption += "no rows";
    } else {
      // Views have no row count: say how many rows the page holds.
      caption += "rows " + std::to_string(offset + 1) + "\u2013" + std::to_string(offset + shown);
    }
    renderer.draw_text(scene, caption, colors.text, {c.x0 + 12, c.y0 + 49}, 13);
    data_grid_.set_rect(rects_.data_grid);
    data_grid_.draw(scene, renderer, theme, page);
  } else {
    renderer.draw_text(scene, "Select a table in the schema browser to view its rows.",
                       colors.text_muted, {c.x0 + 12, c.y0 + 50}, 14);
  }
}

void Workspace::draw_sidebar(vumo_ui::Scene& scene, vumo_ui::TextRenderer& renderer,
                             const vumo_ui::Theme& theme, const WorkspaceContext& ctx) {
  const WorkspacePalette pal = WorkspacePalette::from(theme.colors);
  const auto& colors = theme.colors;
  const Session& session = ctx.session;
  const Rect& s = rects_.sidebar;
  const double L = s.x0, T = s.y0, R = s.x1;

  scene.fill_rect(s, pal.sidebar_fill);
  scene.line({R, s.y0}, {R, s.y1}, colors.border, 1);
  renderer.draw_text(scene, "CONNECTIONS", colors.text_muted, {L + 14, T + 14}, 10);

  connection_targets_.clear();
  remove_targets_.clear();
  double y = T + 32;
  const auto& connections = session.connections();
  for (std::size_t i = 0; i < connections.size(); ++i) {
    const ConnectionConfig& conn = connections[i];
    const Rect row{L + 6, y, R - 6, y + 40};
    connection_targets_.emplace_back(i, row);
    const bool hovered = hovered_connection_ == i;
    if (i == session.active_index()) {
      scene.fill_rounded_rect(row, corner_radius(row, 6), pal.accent_fill);
    } else if (hovered) {
      scene.fill_rounded_rect(row, corner_radius(row, 6), pal.hover_fill);
    }
    const Rect badge{row.x0 + 8, y + 9, row.x0 + 38, y + 31};
    const Color badge_fill = conn.engine == EngineKind::PostgreSQL ? colors.accent
                             : conn.engine == EngineKind::MySQL    ? colors.warning
                                                                   : colors.info;
    scene.fill_rounded_rect(badge, corner_radius(badge, 5), badge_fill);
    const char* badge_text = conn.engine == EngineKind::PostgreSQL ? "pg"
                             : conn.engine == EngineKind::MySQL    ? "sql"
                                                                   : "lite";
    renderer.draw_text(scene, badge_text, vumo_ui::WHITE, {row.x0 + 11, y + 13}, 10);
    const double limit = row.width() - 56;
    renderer.draw_text(scene, conn.name, colors.text, {row.x0 + 46, y + 6}, 13, limit);
    renderer.draw_text(scene, target_text(conn), colors.text_muted, {row.x0 + 46, y + 22}, 10.5,
                       limit);

    const bool open = i == session.active_index() && session.connected();
    if (hovered && !conn.is_sample) {
      const Rect rm{row.x1 - 26, y + 4, row.x1 - 6, y + 24};
      remove_targets_.emplace_back(i, rm);
      const bool inside = rm.contains(pointer_);
      if (inside) scene.fill_rounded_rect(rm, corner_radius(rm, 5), pal.hover_fill);
      const Point cc{(rm.x0 + rm.x1) / 2, (rm.y0 + rm.y1) / 2};
      const Color cross = inside ? colors.danger : colors.text_muted;
      scene.line({cc.x - 4, cc.y - 4}, {cc.x + 4, cc.y + 4}, cross, 1.5);
      scene.line({cc.x - 4, cc.y + 4}, {cc.x + 4, cc.y - 4}, cross, 1.5);
    } else {
      const Color dot = open                                ? colors.success
                        : conn.engine != EngineKind::SQLite ? colors.warning
                                                            : colors.text_muted;
      scene.fill_circle({row.x1 - 12, y + 12}, 3.5, dot);
    }
    y += 44;
  }
  if (connections.empty()) {
    renderer.draw_text(scene, "No connections yet", colors.text, {L + 14, y + 2}, 12.5);
    renderer.draw_text(scene, "Add one to get started.", colors.text_muted, {L + 14, y + 22}, 11);
    y += 52;
  }
  rects_.new_connection = {L + 8, y, R - 8, y + 30};
  const Rect& nc = rects_.new_connection;
  scene.fill_rounded_rect(nc, corner_radius(nc, 6),
                          nc.contains(pointer_) ? colors.accent_hover : colors.accent);
  renderer.draw_text(scene, "+  New connection", vumo_ui::WHITE, {nc.x0 + 12, nc.y0 + 8}, 12);

  tree_.draw(scene, renderer, theme, &session.catalog());
}

void Workspace::draw_toggle(vumo_ui::Scene& scene, const vumo_ui::Theme& theme) {
  const WorkspacePalette pal = WorkspacePalette::from(theme.colors);
  const auto& colors = theme.colors;
  const Rect& t = rects_.toggle;
  scene.fill_rounded_rect(t, corner_radius(t, 6),
                          t.contains(pointer_) ? pal.hover_fill : pal.header_fill);
  scene.stroke_rounded_rect(t, corner_radius(t, 6), colors.border, 1);
  const Point c{t.x0 + 13, t.y0 + 13};
  if (flap_.reveal() > 0.5) {
    scene.line({c.x - 5, c.y - 5}, {c.x + 5, c.y + 5}, colors.text, 1.6);
    scene.line({c.x - 5, c.y + 5}, {c.x + 5, c.y - 5}, colors.text, 1.6);
  } else {
    for (double dy : {-5.0, 0.0, 5.0}) {
      scene.line({c.x - 6, c.y + dy}, {c.x + 6, c.y + dy}, colors.text, 1.6);
    }
  }
}

std::string Workspace::status_text(const Session& session) {
  std::string summary = "No connection";
  if (const ConnectionConfig* active = session.active()) {
    std::size_t tables = 0;
    for (const auto& schema : session.catalog().schemas) tables += schema.relations.size();
    summary = std::string(engine_label(active->engine)) + "  \u00b7  " + active->name +
              "  \u00b7  " + std::to_string(tables) + " tables";
  }
  const SessionStatus& status = session.status();
  std::string state;
  switch (status.kind) {
    case SessionStatus::Kind::Idle:
      state = "ready";
      break;
    case SessionStatus::Kind::Running:
      state = "working\u2026";
      break;
    case SessionStatus::Kind::Finished:
      state = status.message;
      break;
    case SessionStatus::Kind::Failed:
      state = "error";
      break;
  }
  return summary + "  \u00b7  " + state;
}

void Workspace::draw_bubble(vumo_ui::Scene& scene, vumo_ui::TextRenderer& renderer,
                            const vumo_ui::Theme& theme, const WorkspaceContext& ctx) {
  const std::string text = status_text(ctx.session);
  const auto [w, h] = vumo_ui::StatusBubble::pill_size(renderer, text, 11.5);
  const Rect& win = rects_.window;
  const Rect pill{win.x1 - 12 - w, win.y1 - 12 - h, win.x1 - 12, win.y1 - 12};
  const Rect hover_zone{pill.x0 - 40, pill.y0 - 24, win.x1, win.y1};
  // Hover first: hovering a bubble that is not showing forgets it, which
  // must not swallow a poke of this very frame.
  bubble_.set_hover(bubble_forced_ || hover_zone.contains(pointer_), now_);
  // Poked on a change of the text between frames; the first frame only
  // records it (the status launch pokes the bubble itself).
  if (last_bubble_text_ && text != *last_bubble_text_) bubble_.poke(now_);
  last_bubble_text_ = text;
  const double alpha = bubble_.alpha(now_);
  if (alpha > 0) vumo_ui::StatusBubble::draw_pill(scene, renderer, theme, pill, text, 11.5, alpha);
}

void Workspace::draw_confirmation(vumo_ui::Scene& scene, vumo_ui::TextRenderer& renderer,
                                  const vumo_ui::Theme& theme, const WorkspaceContext& ctx) {
  const auto& colors = theme.colors;
  const Rect& win = rects_.window;
  scene.fill_rect(win, vumo_ui::BLACK.with_alpha_f(155.0 / 255.0));
  const double bw = std::min(win.width(), 520.0);
  const double bh = 238;
  const double A = win.x0 + (win.width() - bw) / 2;
  const double B = win.y0 + (win.height() - bh) / 2;
  const double C = A + bw, D = B + bh;
  const Rect box{A, B, C, D};
  scene.fill_rounded_rect(box, corner_radius(box, 10), colors.surface);
  scene.stroke_rounded_rect(box, corner_radius(box, 10), colors.border, 1);
  renderer.draw_text(scene, "Run destructive statement?", colors.text, {A + 24, B + 22}, 18);
  std::string who = "No active connection";
  if (const ConnectionConfig* active = ctx.session.active()) {
    who = "Connection: " + active->name + " \u00b7 " + target_text(*active);
  }
  renderer.draw_text(scene, who, colors.text_muted, {A + 24, B + 52}, 12, bw - 48);
  const Rect preview{A + 24, B + 74, C - 24, B + 144};
  scene.fill_rounded_rect(preview, corner_radius(preview, 6), colors.surface_muted);
  renderer.draw_text(scene, first_chars(*ctx.pending_statement, 220), colors.text,
                     {preview.x0 + 10, preview.y0 + 10}, 12, preview.width() - 20);
  renderer.draw_text(scene, "This cannot be undone by the database client.", colors.danger,
                     {A + 24, B + 162}, 11.5);
  rects_.confirm_cancel = {C - 194, D - 48, C - 106, D - 16};
  rects_.confirm_run = {C - 96, D - 48, C - 20, D - 16};
  const Rect& cc = rects_.confirm_cancel;
  const Rect& cr = rects_.confirm_run;
  scene.fill_rounded_rect(cc, corner_radius(cc, 6), colors.surface_muted);
  renderer.draw_text(scene, "Cancel", colors.text, {cc.x0 + 20, cc.y0 + 8}, 12);
  scene.fill_rounded_rect(cr, corner_radius(cr, 6), colors.danger);
  renderer.draw_text(scene, "Run", colors.on_surface(colors.danger), {cr.x0 + 21, cr.y0 + 8}, 12);
}

}  // namespace db_client
