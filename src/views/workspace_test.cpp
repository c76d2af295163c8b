#include "views/workspace.h"

#include <gtest/gtest.h>

#include "views/workspace_test_support.h"

namespace db_client {
namespace {

using namespace workspace_testing;
// ---- Layout ---------------------------------------------------------------------------------

TEST(WorkspaceLayout, RectanglesByWindowSize) {
  struct Case {
    double w, h;
    bool narrow, toggle;
    Rect sidebar, content, editor;
    double first_tab_x;
  };
  // clang-format off
  const Case cases[] = {
      {1280, 800, false, false, {0, 0, 268, 800}, {268, 0, 1280, 800},
       {276, 78, 1272, 381.24}, 276},
      // editor height clamped to 360 and to 120
      {1280, 1000, false, false, {0, 0, 268, 1000}, {268, 0, 1280, 1000},
       {276, 78, 1272, 438}, 276},
      {1280, 300, false, false, {0, 0, 268, 300}, {268, 0, 1280, 300}, {276, 78, 1272, 198}, 276},
      // 819: the sidebar slides out of view, the toggle is shown, tabs move 40 right
      {819, 600, true, true, {-268, 0, 0, 600}, {0, 0, 819, 600},
       {8, 78, 811, 297.24}, 48},
      {820, 600, false, false, {0, 0, 268, 600}, {268, 0, 820, 600},
       {276, 78, 812, 297.24}, 276},
      // narrower than the sidebar: the sidebar is the window's width
      {200, 500, true, true, {-200, 0, 0, 500}, {0, 0, 200, 500},
       {8, 78, 192, 255.24}, 48},
  };
  // clang-format on
  Session session = Session::demo();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.w);
    Fixture f(std::move(session), {0, 0, c.w, c.h});
    const auto& sidebar = f.ws.sidebar();
    const auto& query = f.ws.query_tab().rects();
    EXPECT_EQ(sidebar.narrow(), c.narrow);
    EXPECT_EQ(sidebar.toggle_shown(), c.toggle);
    EXPECT_TRUE(near(sidebar.rects().sidebar, c.sidebar));
    EXPECT_TRUE(near(f.ws.content_rect(), c.content));
    EXPECT_TRUE(near(query.editor, c.editor));
    // The grids end above the status bubble's band at the window's bottom.
    const double grid_bottom = c.h - StatusBubbleView::reserved_height(f.renderer);
    EXPECT_TRUE(near(query.grid, Rect{c.editor.x0, c.editor.y1 + 30, c.editor.x1, grid_bottom}));
    EXPECT_TRUE(
        near(f.ws.data_tab().grid_rect(), Rect{c.editor.x0, 116, c.editor.x1, grid_bottom}));
    EXPECT_TRUE(near(f.ws.empty_rect(), Rect{c.content.x0, 38, c.content.x1, c.h}));
    EXPECT_TRUE(sidebar.rects().scrim.empty());  // the narrow sidebar starts closed
    if (c.toggle) {
      EXPECT_TRUE(near(sidebar.rects().toggle, Rect{c.content.x0 + 10, 6, c.content.x0 + 36, 32}));
    }
    const auto query_label = f.scene.find_text("Query");
    ASSERT_TRUE(query_label);
    EXPECT_DOUBLE_EQ(query_label->top_left.x, c.first_tab_x + 14);
    session = std::move(f.session);
  }
}

TEST(WorkspaceLayout, TinyAndZeroSizedWindowsDoNotBreak) {
  Fixture f;
  f.pending = pending_plan("DELETE FROM tracks");
  for (const Rect w : {Rect{0, 0, 0, 0}, Rect{0, 0, 1, 1}, Rect{0, 0, 30, 20}, Rect{5, 5, 2, 2}}) {
    f.window = w;
    f.frame();
    (void)f.send(move_to(1, 1));
    (void)f.send(press_at(0.5, 0.5));
    (void)f.send(Event{vumo_ui::Wheel{.pos = {1, 1}, .line_delta = Point{0, -3}}});
    EXPECT_TRUE(f.ws.accessibility(f.ctx()).has_value());
  }
  Fixture empty{Session()};
  empty.window = {0, 0, 0, 0};
  empty.frame();
  (void)empty.send(press_at(0, 0));
}

TEST(WorkspaceLayout, SchemaTreeStartsBelowTheConnectionsAndNewConnection) {
  Fixture three;
  EXPECT_DOUBLE_EQ(three.ws.sidebar().rects().tree.y0, 32 + 44 * 3 + 30 + 16);
  EXPECT_TRUE(near(three.ws.sidebar().rects().new_connection, Rect{8, 164, 260, 194}));

  Fixture none{Session()};
  EXPECT_DOUBLE_EQ(none.ws.sidebar().rects().tree.y0, 32 + 52 + 30 + 16);
  EXPECT_TRUE(near(none.ws.sidebar().rects().new_connection, Rect{8, 84, 260, 114}));
  const auto title = none.scene.find_text("No connections yet");
  ASSERT_TRUE(title);
  const auto hint = none.scene.find_text("Add one to get started.");
  ASSERT_TRUE(hint);
  EXPECT_EQ(title->top_left, (Point{14, 34}));
  EXPECT_EQ(title->size, 12.5);
  EXPECT_EQ(hint->top_left, (Point{14, 54}));
  EXPECT_EQ(hint->color, none.theme.colors.text_muted);
  // The empty state replaces the tabs' content.
  EXPECT_TRUE(none.scene.find_text("No connection yet"));
  EXPECT_FALSE(none.scene.find_text("Ready"));
}

TEST(WorkspaceFlap, AnimationFollowsTheExponentialAndSnaps) {
  Fixture f(Session::demo(), {0, 0, 819, 600});
  EXPECT_DOUBLE_EQ(f.ws.sidebar().flap().revealed, 0.0);
  f.resize(820, 600);  // crossing; dt = 0 moves nothing yet
  EXPECT_DOUBLE_EQ(f.ws.sidebar().flap().revealed, 0.0);
  EXPECT_TRUE(f.ws.animating(f.now));
  f.now += 50ms;
  f.frame();
  // 50 ms at rate 14 close 1 − e^−0.7 of the gap.
  EXPECT_NEAR(f.ws.sidebar().flap().revealed, 0.50341469620859, 1e-9);
  f.now += 5s;  // dt is capped at 0.1
  f.frame();
  // Another 0.1 s of the gap: 1 − e^−2.1 in all.
  EXPECT_NEAR(f.ws.sidebar().flap().revealed, 0.87754357174702, 1e-9);
  for (int i = 0; i < 10; ++i) {
    f.now += 100ms;
    f.frame();
  }
  EXPECT_EQ(f.ws.sidebar().flap().revealed, 1.0);  // snapped once within 0.001
  EXPECT_FALSE(f.ws.animating(f.now));
  EXPECT_TRUE(near(f.ws.sidebar().rects().sidebar, Rect{0, 0, 268, 600}));
  EXPECT_FALSE(f.ws.sidebar().toggle_shown());
}

TEST(WorkspaceFlap, ClosingInAWideWindowKeepsTheWidePreference) {
  Fixture f;
  EXPECT_TRUE(f.act("db.sidebar.toggle").consumed);
  EXPECT_FALSE(f.ws.sidebar().effectively_open());
  f.now += 1s;
  f.frame();
  EXPECT_TRUE(f.ws.sidebar().toggle_shown());
  f.resize(700, 800);
  f.resize(1280, 800);  // back across 820: automatic, wide preference open
  EXPECT_TRUE(f.ws.sidebar().effectively_open());
  for (int i = 0; i < 20; ++i) {
    f.now += 100ms;
    f.frame();
  }
  EXPECT_EQ(f.ws.sidebar().flap().revealed, 1.0);
}

TEST(WorkspaceFlap, ScrimAlphaFollowsTheReveal) {
  Fixture f;
  f.resize(600, 700);
  ASSERT_TRUE(f.send(press_at(20, 20)).consumed);  // the toggle opens the sidebar
  EXPECT_EQ(f.ws.sidebar().flap().open, vumo_ui::FlapState::Open::Open);
  struct Case {
    double revealed;
    int alpha;
    double left;
  };
  // reveal = smoothstep(revealed); alpha = round(reveal × 128)
  for (const Case c : {Case{1.0, 128, 0}, Case{0.5, 64, -134}, Case{0.25, 20, -268 * 0.84375}}) {
    SCOPED_TRACE(c.revealed);
    f.ws.sidebar().flap().revealed = c.revealed;
    f.frame();  // same instant: the animation does not move
    const Color scrim = f.theme.colors.scrim.with_alpha_f(c.alpha / 255.0);
    const auto scrim_at = f.index_of_fill(f.window, scrim);
    ASSERT_GE(scrim_at, 0);
    EXPECT_TRUE(near(f.ws.sidebar().rects().sidebar, Rect{c.left, 0, c.left + 268, 700}));
    // Drawn over the content and under the sidebar.
    EXPECT_LT(f.index_of_fill(f.window, f.pal.background_fill), scrim_at);
    EXPECT_GT(f.index_of_fill(f.ws.sidebar().rects().sidebar, f.pal.sidebar_fill), scrim_at);
  }
  // A press on the scrim outside the sidebar closes it.
  f.ws.sidebar().flap().revealed = 1.0;
  f.frame();
  (void)f.send(press_at(500, 400));
  EXPECT_EQ(f.ws.sidebar().flap().open, vumo_ui::FlapState::Open::Closed);
}

// ---- Drawing --------------------------------------------------------------------------------

TEST(WorkspaceDraw, TabsToolbarAndStatusOfTheDemo) {
  Fixture f;
  const auto& colors = f.theme.colors;
  // Tabs at size 13, 0.6 × 13 per character: "Query" 39 wide, "Data" 31.2.
  const auto query_tab = f.fill_at({276, 6, 276 + 39 + 28, 32});
  ASSERT_TRUE(query_tab);
  EXPECT_EQ(query_tab->color, f.pal.accent_fill);
  EXPECT_EQ(query_tab->radius, 6);
  EXPECT_EQ(f.text_color("Query"), colors.text);
  const auto data_label = f.scene.find_text("Data");
  ASSERT_TRUE(data_label);
  EXPECT_EQ(data_label->top_left, (Point{276 + 67 + 4 + 14, 11}));
  EXPECT_EQ(data_label->color, colors.text_muted);
  // Hovering a tab that is not active fills it.
  (void)f.send(move_to(360, 20));
  EXPECT_EQ(f.fill_color({347, 6, 347 + 31.2 + 28, 32}), f.pal.hover_fill);

  // The selected relation, right-aligned 14 before the right edge.
  const auto& sel = *f.session.selected_relation();
  const std::string caption = sel.schema + " \u00b7 " + sel.name;
  const auto cap = f.scene.find_text(caption);
  ASSERT_TRUE(cap);
  EXPECT_NEAR(cap->top_left.x + f.renderer.measure(caption, 12), 1280 - 14, 1e-9);
  EXPECT_EQ(cap->top_left.y, 12);

  const auto run = f.fill_at({278, 44, 438, 72});
  ASSERT_TRUE(run);
  EXPECT_EQ(run->color, colors.accent);
  EXPECT_EQ(f.text_at("\u25b6  Run"), (Point{292, 51}));
  const auto hint = f.scene.find_text("Ctrl+\u21b5");
  ASSERT_TRUE(hint);
  // Right-aligned in the button.
  EXPECT_EQ(hint->top_left, (Point{438 - 10 - f.renderer.measure("Ctrl+\u21b5", 12), 51}));
  EXPECT_EQ(hint->color, colors.on_surface(colors.accent).with_alpha_f(0.85));
  EXPECT_EQ(f.fill_color({446, 44, 564, 72}), colors.surface);
  (void)f.send(move_to(300, 50));
  EXPECT_EQ(f.fill_color({278, 44, 438, 72}), colors.accent_hover);

  // Demo status: the finished message in success, under the editor.
  const Rect editor = f.ws.query_tab().rects().editor;
  const auto status = f.scene.find_text(f.session.status().message);
  ASSERT_TRUE(status);
  EXPECT_EQ(f.session.status().kind, SessionStatus::Kind::Finished);
  EXPECT_EQ(status->color, colors.success);
  EXPECT_EQ(status->top_left, (Point{280, editor.y1 + 8}));
  // The grid moves up to just below the status line.
  EXPECT_TRUE(
      f.fill_at({276, editor.y1 + 28, 1272, 800 - StatusBubbleView::reserved_height(f.renderer)}));
}

TEST(WorkspaceDraw, TextScaleGrowsTheTabBarAndToolbar) {
  Session session = Session::demo();
  for (const double scale : {1.0, 1.5, 2.0}) {
    SCOPED_TRACE(scale);
    Fixture f(std::move(session));
    f.theme.text_scale = scale;
    f.frame();
    const Rect content = f.ws.content_rect();
    const auto& rects = f.ws.query_tab().rects();
    // The band and its buttons grow with the text, the buttons hold their
    // labels, and the editor starts below them.
    EXPECT_TRUE(near(rects.run, Rect{content.x0 + 10, 44 * scale, rects.run.x1, 72 * scale}));
    const auto run_label = f.scene.find_text("\u25b6  Run");
    const auto hint = f.scene.find_text("Ctrl+\u21b5");
    ASSERT_TRUE(run_label && hint);
    EXPECT_LE(run_label->top_left.x + f.renderer.measure(run_label->text, 13) + 8,
              hint->top_left.x);
    EXPECT_LE(hint->top_left.x + f.renderer.measure(hint->text, 12), rects.run.x1 - 8);
    EXPECT_EQ(rects.snippets.x0, rects.run.x1 + 8);
    EXPECT_GE(rects.snippets.width(), f.renderer.measure("Snippets \u25be", 12.5) + 24);
    EXPECT_GE(rects.editor.y0, rects.run.y1 + 6);
    // The sidebar widens with the text, by half as much.
    EXPECT_NEAR(content.x0, 268 * (1 + scale) / 2, 1e-9);
    // The grid's top follows the status line's height at this scale.
    EXPECT_TRUE(f.fill_at({content.x0 + 8, rects.editor.y1 + 8 + 20 * scale, content.x1 - 8,
                           800 - StatusBubbleView::reserved_height(f.renderer)}));
    session = std::move(f.session);
  }
}

TEST(WorkspaceDraw, StatusLineStates) {
  struct Case {
    SessionStatus status;
    bool with_result;
    std::string text;
    Color vumo_ui::Colors::*color;
  };
  const Case cases[] = {
      {SessionStatus::idle(), true, "Ready", &vumo_ui::Colors::text_muted},
      {SessionStatus::running("Running\u2026"), true, "Running\u2026", &vumo_ui::Colors::accent},
      {SessionStatus::finished("3 rows \u00b7 2 ms"), true, "3 rows \u00b7 2 ms",
       &vumo_ui::Colors::success},
      {SessionStatus::failed("no such table: x"), true,
       "\u2715 Query failed \u2014 previous result remains visible: no such table: x",
       &vumo_ui::Colors::danger},
      {SessionStatus::failed("no such table: x"), false, "\u2715 no such table: x",
       &vumo_ui::Colors::danger},
      {[] {
         SessionStatus after = SessionStatus::failed("ERROR: division by zero (22012)");
         after.after_rows = true;
         return after;
       }(),
       true, "\u2715 The statement failed after the rows shown: ERROR: division by zero (22012)",
       &vumo_ui::Colors::danger},
  };
  Fixture with_result;
  Fixture without_result(sample_only());
  ASSERT_FALSE(without_result.session.query_result());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    Fixture& f = c.with_result ? with_result : without_result;
    f.session.set_status(c.status);
    f.frame();
    const auto run = f.scene.find_text(c.text);
    ASSERT_TRUE(run);
    EXPECT_EQ(run->color, f.theme.colors.*c.color);
    EXPECT_EQ(run->size, 12);
    EXPECT_EQ(run->top_left, (Point{280, f.ws.query_tab().rects().editor.y1 + 8}));
  }
}

// A failure reads in full: the status line wraps to the tab's width, pushes
// the grid down, scrolls once it fills half the room below the editor, and
// the accessibility tree carries every line. Where the engine located the
// error, the editor underlines the word and the caret goes there on request.
TEST(WorkspaceDraw, FailureReadsInFullAndPointsIntoTheEditor) {
  Fixture f;
  const std::string sql = "SELECT name,\n       nme FROM t";
  f.ws.query_tab().editor().set_text(sql);
  const std::string hint(300, 'h');
  SessionStatus failed = SessionStatus::failed(
      "ERROR: column \"nme\" does not exist (42703)\nHINT: Perhaps " + hint + " end.");
  failed.spot = ErrorSpot{sql, 20};
  f.session.set_status(failed);
  f.frame();

  const std::string first =
      "\u2715 Query failed \u2014 previous result remains visible: ERROR: "
      "column \"nme\" does not exist (42703)";
  const double top = f.ws.query_tab().rects().editor.y1 + 8;
  EXPECT_EQ(f.text_at(first), (Point{280, top}));
  const StatusLine& line = f.ws.query_tab().status_line();
  // The HINT line and the words of its long tail wrap below.
  ASSERT_GE(line.line_count(), 3u);
  const auto hint_at = f.text_at("HINT: Perhaps");
  ASSERT_TRUE(hint_at);
  EXPECT_GT(hint_at->y, top);
  EXPECT_EQ(hint_at->x, 280);
  // The grid starts below the whole status line.
  EXPECT_TRUE(
      f.fill_at({276, line.rect().y1, 1272, 800 - StatusBubbleView::reserved_height(f.renderer)}));
  EXPECT_GT(line.rect().y1, top + 20);

  EXPECT_EQ(f.ws.query_tab().editor().marked(), (std::pair<std::size_t, std::size_t>{20, 23}));
  const AccessNode* status = f.node("db.query.status");
  ASSERT_NE(status, nullptr);
  EXPECT_EQ(status->label, "\u2715 Query failed \u2014 previous result remains visible: " +
                               f.session.status().message);
  const AccessNode* bubble = f.node("db.status");
  ASSERT_NE(bubble, nullptr);
  EXPECT_EQ(bubble->description, f.session.status().message);

  // On request the caret goes to the error: the node's action, or a press
  // on the status line.
  EXPECT_TRUE(f.act("db.query.status").consumed);
  EXPECT_EQ(f.ws.query_tab().editor().caret(), 20u);
  EXPECT_TRUE(f.ws.query_tab().editor().focused());
  f.ws.query_tab().editor().set_focused(false);
  f.ws.query_tab().editor().place_caret(0);
  EXPECT_TRUE(f.send(press_at(300, top + 5)).consumed);
  EXPECT_EQ(f.ws.query_tab().editor().caret(), 20u);

  // Once the editor no longer holds the statement, nothing is marked.
  f.ws.query_tab().editor().set_text("SELECT 1");
  f.frame();
  EXPECT_FALSE(f.ws.query_tab().editor().marked());
  EXPECT_FALSE(f.act("db.query.status").consumed);

  // Far longer than half the room: the line scrolls under the wheel.
  std::string many;
  for (int i = 0; i < 60; ++i) many += "line " + std::to_string(i) + "\n";
  f.session.set_status(SessionStatus::failed(many));
  f.frame();
  const double half = (792 - top) / 2;
  EXPECT_LE(line.rect().height(), half);
  EXPECT_TRUE(f.text_at("line 1"));
  EXPECT_FALSE(f.text_at("line 59"));
  const Event down{vumo_ui::Wheel{.pos = {400, top + 5}, .line_delta = Point{0, -100}}};
  EXPECT_TRUE(f.send(down).consumed);
  EXPECT_FALSE(f.text_at("line 1"));
  EXPECT_TRUE(f.text_at("line 59"));
}

TEST(StatusLineText, WrapsAtSpacesAndInsideWordsOnlyWhenNeeded) {
  vumo_ui::MonoTextRenderer renderer;
  const double em = renderer.measure("m", 12);
  const struct {
    std::string text;
    double chars;
    std::vector<std::string> lines;
  } cases[] = {
      {"short", 20, {"short"}},
      {"one two three four", 9, {"one two", "three", "four"}},
      {"first\n\nthird", 20, {"first", "", "third"}},
      {"abcdefghij", 4, {"abcd", "efgh", "ij"}},
      {"\u00e9\u00e9\u00e9", 2, {"\u00e9\u00e9", "\u00e9"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(vumo_ui::wrap_text(renderer, c.text, 12, c.chars * em + 0.5), c.lines) << c.text;
  }
}

TEST(WorkspaceDraw, StatusTextAndBubble) {
  Fixture f;
  const std::string summary = "SQLite  \u00b7  Sample \u00b7 chinook  \u00b7  " +
                              std::to_string([&] {
                                std::size_t n = 0;
                                for (const auto& s : f.session.catalog().schemas)
                                  n += s.relations.size();
                                return n;
                              }()) +
                              " tables";
  EXPECT_EQ(status_text(f.session), summary + "  \u00b7  " + f.session.status().message);
  f.session.set_status(SessionStatus::idle());
  EXPECT_EQ(status_text(f.session), summary + "  \u00b7  ready");
  f.session.set_status(SessionStatus::running("Running\u2026"));
  EXPECT_EQ(status_text(f.session), summary + "  \u00b7  working\u2026");
  f.session.set_status(SessionStatus::failed("boom"));
  EXPECT_EQ(status_text(f.session), summary + "  \u00b7  error");
  EXPECT_EQ(status_text(Session()), "No connection  \u00b7  ready");
  const AccessNode* status = f.node("db.status");
  ASSERT_NE(status, nullptr);
  EXPECT_EQ(status->label, summary + "  \u00b7  error");

  // The first frame only records the text; a change pokes the bubble, which
  // is drawn in the bottom-right corner at 11.5.
  Fixture g;
  g.now += 1s;
  g.frame();
  EXPECT_FALSE(g.scene.find_text(status_text(g.session)));
  g.session.set_status(SessionStatus::failed("boom"));
  g.frame();
  g.now += 1s;
  g.frame();
  const std::string text = status_text(g.session);
  const auto pill = g.scene.find_text(text);
  ASSERT_TRUE(pill);
  EXPECT_EQ(pill->size, 11.5);
  const auto [w, h] = vumo_ui::StatusBubble::pill_size(g.renderer, text, 11.5);
  const Rect pill_rect{1280 - 12 - w, 800 - 12 - h, 1268, 788};
  EXPECT_TRUE(pill_rect.contains(pill->top_left));
  // Hovering 40 left of and 24 above the pill keeps it; further out it fades.
  (void)g.send(move_to(pill_rect.x0 - 39, pill_rect.y0 - 23));
  g.now += 10s;
  g.frame();
  EXPECT_TRUE(g.scene.find_text(text));
  (void)g.send(move_to(pill_rect.x0 - 41, pill_rect.y0));
  g.now += 10s;
  g.frame();
  EXPECT_FALSE(g.scene.find_text(text));
  // Forced, it stays.
  g.session.set_status(SessionStatus::idle());
  g.ws.status_bubble().set_forced(true);
  g.frame();
  g.now += 10s;
  g.frame();
  EXPECT_TRUE(g.scene.find_text(status_text(g.session)));
}

TEST(WorkspaceDraw, ConnectionRowsBadgesDotsAndRemoveButton) {
  Fixture f;
  const auto& colors = f.theme.colors;
  struct Row {
    const char* badge;
    Color badge_fill, dot;
  };
  const Row rows[] = {{"lite", colors.info, colors.success},
                      {"pg", colors.accent, colors.warning},
                      {"sql", colors.warning, colors.warning}};
  for (std::size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    const double y = 32 + 44.0 * static_cast<double>(i);
    const auto badge = f.fill_at({14, y + 9, 44, y + 31});
    ASSERT_TRUE(badge);
    EXPECT_EQ(badge->color, rows[i].badge_fill);
    EXPECT_EQ(badge->radius, 5);
    const auto label = f.scene.find_text(rows[i].badge);
    ASSERT_TRUE(label);
    // Centred in the badge, in the readable colour on its fill.
    EXPECT_EQ(label->top_left, (Point{29 - f.renderer.measure(rows[i].badge, 10) / 2, y + 13}));
    EXPECT_EQ(label->color, f.theme.colors.on_surface(rows[i].badge_fill));
    const auto dot = f.circle_at({250, y + 12}, 3.5);
    ASSERT_TRUE(dot);
    EXPECT_EQ(dot->color, rows[i].dot);
    const auto name = f.scene.find_text(f.session.connections()[i].name);
    ASSERT_TRUE(name);
    EXPECT_EQ(name->top_left, (Point{52, y + 6}));
    EXPECT_EQ(name->max_width, std::nullopt);  // a long name ends in "…" before the dot
  }
  // The active row is filled; the summary sits below the name.
  EXPECT_EQ(f.fill_color({6, 32, 262, 72}), f.pal.accent_fill);
  EXPECT_EQ(f.text_at("in-memory"), (Point{52, 54}));

  // Hovering a server row shows its remove button instead of the dot.
  (void)f.send(move_to(100, 90));
  EXPECT_EQ(f.fill_color({6, 76, 262, 116}), f.pal.hover_fill);
  EXPECT_FALSE(f.circle_at({250, 88}, 3.5));
  auto lines = ops_of(f.scene, SceneOp::Kind::Line);
  const auto cross = std::find_if(lines.begin(), lines.end(), [](const SceneOp& op) {
    return op.from == Point{242, 86} && op.to == Point{250, 94};
  });
  ASSERT_NE(cross, lines.end());
  EXPECT_EQ(cross->color, colors.text_muted);
  EXPECT_EQ(cross->width, 1.5);
  (void)f.send(move_to(245, 90));
  EXPECT_EQ(f.fill_color({236, 80, 256, 100}), f.pal.hover_fill);
  lines = ops_of(f.scene, SceneOp::Kind::Line);
  EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [&](const SceneOp& op) {
    return op.from == Point{242, 86} && op.color == colors.danger;
  }));
  // The sample never shows one.
  (void)f.send(move_to(100, 40));
  EXPECT_TRUE(f.circle_at({250, 44}, 3.5));
  EXPECT_FALSE(f.fill_at({236, 36, 256, 56}));
}

TEST(WorkspaceDraw, SqliteDotIsMutedWhenNotOpen) {
  const auto path =
      std::filesystem::temp_directory_path() / ("ws_dot_" + std::to_string(::getpid()) + ".db");
  Session s = sample_only();
  ConnectionConfig file;
  file.id = Uuid::random();
  file.name = "Local";
  file.engine = EngineKind::SQLite;
  file.file_path = path.string();
  file.create_file = true;
  s.add_connection(file, "");
  s.settle();
  Fixture f(std::move(s));
  EXPECT_EQ(f.circle_color({250, 44}, 3.5), f.theme.colors.text_muted);  // sample, not active
  EXPECT_EQ(f.circle_color({250, 88}, 3.5), f.theme.colors.success);
  std::filesystem::remove(path);
}

TEST(WorkspaceDraw, ConfirmationBox) {
  Fixture f;
  const auto& colors = f.theme.colors;
  std::string statement;
  for (int i = 0; i < 300; ++i) statement += "\u00e9";
  f.pending = pending_plan(statement);
  f.frame();
  // 520 wide, centred in 1280 × 800: A 380, C 900; as tall as its preview.
  EXPECT_GE(f.index_of_fill(WINDOW, vumo_ui::BLACK.with_alpha_f(155.0 / 255.0)), 0);
  // The statement's first 220 characters wrap onto lines of the preview's
  // width (62 characters of 7.2 at 452), the last ending in "…".
  const double pitch = f.renderer.line_height(12) + 2;
  const double preview_height = 20 + 4 * pitch - 2;
  const double height = 238 - 70 + preview_height;
  const double b = (800 - height) / 2, d = b + height;
  const auto box = f.fill_at({380, b, 900, d});
  ASSERT_TRUE(box);
  EXPECT_EQ(box->color, colors.surface);
  EXPECT_EQ(box->radius, 10);
  const auto title = f.scene.find_text("Run destructive statement?");
  ASSERT_TRUE(title);
  EXPECT_EQ(title->top_left, (Point{404, b + 22}));
  EXPECT_EQ(title->size, 18);
  const auto who = f.scene.find_text("Connection: Sample \u00b7 chinook \u00b7 in-memory");
  ASSERT_TRUE(who);
  EXPECT_EQ(who->top_left, (Point{404, b + 52}));
  EXPECT_EQ(who->max_width, 472);
  EXPECT_EQ(f.fill_color({404, b + 74, 876, b + 74 + preview_height}), colors.surface_muted);
  EXPECT_TRUE(f.scene.find_text(statement.substr(0, 2 * 34) + "\u2026")) << "the last line";
  const auto preview = f.scene.find_text(statement.substr(0, 2 * 62));
  ASSERT_TRUE(preview);
  EXPECT_EQ(preview->top_left, (Point{414, b + 84}));
  EXPECT_EQ(preview->max_width, std::nullopt);
  const auto warning = f.scene.find_text("This cannot be undone by the database client.");
  ASSERT_TRUE(warning);
  EXPECT_EQ(warning->top_left, (Point{404, b + 74 + preview_height + 18}));
  EXPECT_EQ(warning->color, colors.danger);
  EXPECT_EQ(f.fill_color({706, d - 48, 794, d - 16}), colors.surface_muted);
  EXPECT_EQ(f.fill_color({804, d - 48, 880, d - 16}), colors.danger);
  const auto run = f.scene.find_text("Run");
  ASSERT_TRUE(run);
  EXPECT_EQ(run->color, colors.on_surface(colors.danger));

  EXPECT_TRUE(only_intent<intent::DiscardPending>(f.send(press_at(710, d - 40))));
  EXPECT_TRUE(only_intent<intent::ConfirmPending>(f.send(press_at(870, d - 20))));

  // A narrow window narrows the box; without an active connection it says so.
  Fixture none{Session()};
  none.pending = pending_plan("DROP TABLE x");
  none.resize(400, 300);
  EXPECT_TRUE(none.fill_at({0, 31, 400, 269}));
  EXPECT_EQ(none.text_at("No active connection"), (Point{24, 83}));
}

TEST(WorkspaceDraw, DataTabCaptionAndPlaceholder) {
  Fixture f;
  const RelationRef sel = *f.session.selected_relation();
  f.session.select_relation(sel.schema, "tracks");
  f.session.settle();
  ASSERT_TRUE(f.session.data_page());
  EXPECT_TRUE(only_intent<intent::TabChanged>(f.act("db.tab:data")));
  // The sample's tracks table holds 15 rows, all on the first page.
  const std::string caption = "main.tracks   \u00b7   rows 1\u201315 of 15";
  const auto run = f.scene.find_text(caption);
  ASSERT_TRUE(run) << caption;
  EXPECT_EQ(run->top_left, (Point{280, 49}));
  EXPECT_EQ(run->size, 13);
  EXPECT_FALSE(f.scene.find_text("Ready"));  // no Query content on this tab

  // A view has no row count in the catalog: its rows are counted with the page.
  f.session.select_relation(sel.schema, "track_catalog");
  f.session.settle();
  f.frame();
  const std::string view_caption = "main.track_catalog   \u00b7   rows 1\u201315 of 15";
  EXPECT_TRUE(f.scene.find_text(view_caption)) << view_caption;

  f.session.set_catalog(Catalog{});  // nothing selected
  f.frame();
  const auto none = f.scene.find_text("Select a table in the schema browser to view its rows.");
  ASSERT_TRUE(none);
  EXPECT_EQ(none->top_left, (Point{280, 50}));
  EXPECT_EQ(none->color, f.theme.colors.text_muted);
  EXPECT_EQ(none->size, 14);
}

TEST(WorkspaceDraw, StructureTab) {
  Fixture f;
  (void)f.act("db.tab:structure");
  const RelationRef sel = *f.session.selected_relation();
  const auto title = f.scene.texts();
  EXPECT_TRUE(std::any_of(title.begin(), title.end(), [&](const vumo_ui::TextRun& r) {
    return r.text.starts_with(sel.name + "   (") && r.top_left == Point{268 + 8 + 4, 46};
  }));
  f.session.set_catalog(Catalog{});
  f.frame();
  const auto placeholder = f.scene.find_text("Select a table to inspect its structure.");
  ASSERT_TRUE(placeholder);
  EXPECT_EQ(placeholder->top_left, (Point{284, 54}));
  EXPECT_EQ(placeholder->size, 14);
}

// ---- Events ---------------------------------------------------------------------------------

TEST(WorkspaceEvents, Shortcuts) {
  Fixture f;
  for (const auto& [mods_, ch] :
       {std::pair{mods::CTRL, U'n'}, std::pair{mods::CTRL, U'N'}, std::pair{mods::SUPER, U'n'}}) {
    const auto out = f.send(key(Key::Character, mods_, ch));
    EXPECT_TRUE(only_intent<intent::OpenDialog>(out));
    EXPECT_TRUE(out.consumed && out.commit);
  }
  EXPECT_TRUE(only_intent<intent::RunEditor>(f.send(key(Key::Enter, mods::CTRL))));
  f.pending = pending_plan("DELETE FROM tracks");
  EXPECT_TRUE(only_intent<intent::ConfirmPending>(f.send(key(Key::Enter, mods::SUPER))));
  // Without Control the keys go to the editor.
  f.pending.reset();
  (void)f.send(press_at(600, 150));
  ASSERT_TRUE(f.ws.editor().focused());
  const std::string before = f.ws.editor().text();
  const auto typed = f.send(key(Key::Character, 0, U'n'));
  EXPECT_TRUE(typed.intents.empty());
  (void)f.send(Event{vumo_ui::TextInputEvent{"n"}});
  EXPECT_NE(f.ws.editor().text(), before);

  Fixture empty{Session()};
  EXPECT_TRUE(only_intent<intent::OpenDialog>(empty.send(key(Key::Character, mods::CTRL, U'n'))));

  // In the replace field Control+Alt+Enter replaces every match; it runs nothing.
  f.ws.editor().set_text("SELECT a, a FROM t");
  f.ws.editor().open_find(false);
  (void)f.send(Event{vumo_ui::TextInputEvent{"a"}});
  f.ws.editor().open_find(true);
  ASSERT_TRUE(f.ws.editor().find_bar().has_keyboard());
  (void)f.send(Event{vumo_ui::TextInputEvent{"b"}});
  const auto all = f.send(key(Key::Enter, mods::CTRL | mods::ALT));
  EXPECT_TRUE(all.intents.empty());
  EXPECT_EQ(f.ws.editor().text(), "SELECT b, b FROM t");
}

// Editor tabs: no strip for one; with two, the strip over the editor
// selects, closes (not the first) and adds, by pointer and by action, and
// Control+T asks for a new tab.
TEST(WorkspaceEvents, EditorTabs) {
  Fixture f;
  const double editor_top = f.ws.query_tab().rects().editor.y0;
  EXPECT_TRUE(only_intent<intent::NewEditorTab>(f.send(key(Key::Character, mods::CTRL, U't'))));
  f.ws.query_tab().set_editor_tabs({{"main", "Query 1", false}, {"b", "Query 2", true}}, "b");
  f.frame();
  const Rect editor = f.ws.query_tab().rects().editor;
  EXPECT_GT(editor.y0, editor_top) << "the strip takes the top of the band";
  const auto first = f.scene.find_text("Query 1");
  const auto second = f.scene.find_text("Query 2");
  ASSERT_TRUE(first && second);
  auto out = f.send(press_at(first->top_left.x + 4, first->top_left.y + 4));
  ASSERT_TRUE(only_intent<intent::SelectEditorTab>(out));
  EXPECT_EQ(std::get<intent::SelectEditorTab>(out.intents[0]).id, "main");
  const auto cross = f.scene.find_text("\u2715");
  ASSERT_TRUE(cross);
  out = f.send(press_at(cross->top_left.x + 3, cross->top_left.y + 4));
  ASSERT_TRUE(only_intent<intent::CloseEditorTab>(out));
  EXPECT_EQ(std::get<intent::CloseEditorTab>(out.intents[0]).id, "b");
  EXPECT_TRUE(only_intent<intent::NewEditorTab>(f.act("db.editor-tab.new")));
  EXPECT_TRUE(only_intent<intent::SelectEditorTab>(f.act("db.editor-tab:b")));
  EXPECT_TRUE(not_handled(f.act("db.editor-tab.close:main")));
}

TEST(WorkspaceEvents, EscapePriorities) {
  Fixture f;
  f.resize(700, 800);
  (void)f.send(press_at(20, 20));  // toggle: sidebar open
  f.ws.sidebar().flap().revealed = 1.0;
  f.ws.sidebar().flap().open = vumo_ui::FlapState::Open::Open;
  (void)f.act("db.query.snippets");
  ASSERT_TRUE(f.ws.query_tab().snippets_open());
  f.pending = pending_plan("DELETE FROM tracks");

  auto out = f.send(key(Key::Escape));
  EXPECT_TRUE(only_intent<intent::DiscardPending>(out));
  EXPECT_TRUE(f.ws.query_tab().snippets_open());
  f.pending.reset();
  out = f.send(key(Key::Escape, mods::SHIFT));
  EXPECT_TRUE(out.consumed && out.intents.empty());
  EXPECT_FALSE(f.ws.query_tab().snippets_open());
  EXPECT_EQ(f.ws.sidebar().flap().open, vumo_ui::FlapState::Open::Open);
  (void)f.send(key(Key::Escape));
  EXPECT_EQ(f.ws.sidebar().flap().open, vumo_ui::FlapState::Open::Closed);
  // Wide windows keep their sidebar.
  f.resize(1280, 800);
  (void)f.send(key(Key::Escape));
  EXPECT_TRUE(f.ws.sidebar().effectively_open());
}

TEST(WorkspaceEvents, SnippetsMenu) {
  Fixture f;
  // Without saved queries the menu says how to make one, and a press in it
  // changes nothing.
  (void)f.send(press_at(450, 50));
  ASSERT_TRUE(f.ws.query_tab().snippets_open());
  EXPECT_TRUE(f.scene.find_text("No saved queries yet (Ctrl+K: Save current query)"));
  const std::string untouched = f.ws.editor().text();
  (void)f.send(press_at(460, 80));
  EXPECT_EQ(f.ws.editor().text(), untouched);
  EXPECT_FALSE(f.ws.query_tab().snippets_open());

  f.ws.query_tab().set_snippets(sql_snippets());
  (void)f.send(press_at(450, 50));
  ASSERT_TRUE(f.ws.query_tab().snippets_open());
  const Rect menu{446, 74, 686, 216};
  EXPECT_EQ(f.fill_color(menu), f.theme.colors.surface);
  const auto& snippets = sql_snippets();
  ASSERT_EQ(snippets.size(), 5U);
  const char* labels[] = {"Top tracks by price", "Albums with artist", "Revenue by customer",
                          "Catalog view", "Tracks per genre"};
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(f.text_at(labels[i]), (Point{458, 74 + 28.0 * i + 7}));
  }
  (void)f.send(move_to(500, 74 + 28 * 3 + 1));
  EXPECT_EQ(f.fill_color({446, 158, 686, 186}), f.pal.hover_fill);
  EXPECT_EQ(f.fill_color({446, 44, 564, 72}), f.pal.hover_fill);  // Snippets button

  const auto out = f.send(press_at(685, 74 + 28 * 3 + 27.5));
  EXPECT_TRUE(out.consumed && out.commit);
  EXPECT_EQ(f.ws.editor().text(), CATALOG_VIEW_SQL);
  EXPECT_FALSE(f.ws.query_tab().snippets_open());
  EXPECT_FALSE(f.scene.find_text("Catalog view"));
  EXPECT_EQ(std::string(snippets[2].sql),
            "SELECT c.first_name || ' ' || c.last_name AS customer,\n"
            "       COUNT(i.invoice_id) AS invoices,\n"
            "       ROUND(SUM(i.total), 2) AS spent\nFROM customers c\n"
            "LEFT JOIN invoices i ON i.customer_id = c.customer_id\nGROUP BY c.customer_id\n"
            "ORDER BY spent DESC;");

  // A press elsewhere closes the menu and goes on (here: the editor gets the focus).
  (void)f.send(press_at(450, 50));
  ASSERT_TRUE(f.ws.query_tab().snippets_open());
  (void)f.send(press_at(900, 300));
  EXPECT_FALSE(f.ws.query_tab().snippets_open());
  EXPECT_TRUE(f.ws.editor().focused());
  EXPECT_EQ(f.ws.editor().text(), CATALOG_VIEW_SQL);
  // Opened without a frame in between, the stale menu is not hit.
  (void)f.ws.action("db.query.snippets", ActionKind::Default, std::nullopt, f.ctx());
  (void)f.ws.handle_event(press_at(100, 10), f.ctx());
  EXPECT_EQ(f.ws.editor().text(), CATALOG_VIEW_SQL);
}

TEST(WorkspaceEvents, PressTargets) {
  Fixture f;
  auto out = f.send(press_at(290, 20));
  EXPECT_TRUE(only_intent<intent::TabChanged>(out));
  EXPECT_EQ(f.ws.tab(), WorkspaceTab::Query);
  out = f.send(press_at(350, 20));
  ASSERT_TRUE(only_intent<intent::TabChanged>(out));
  EXPECT_EQ(std::get<intent::TabChanged>(out.intents[0]).tab, WorkspaceTab::Data);
  EXPECT_EQ(f.ws.tab(), WorkspaceTab::Data);
  (void)f.send(press_at(290, 20));

  out = f.send(press_at(100, 100));
  ASSERT_TRUE(only_intent<intent::Connect>(out));
  EXPECT_EQ(std::get<intent::Connect>(out.intents[0]).index, 1U);
  (void)f.send(move_to(100, 140));
  out = f.send(press_at(250, 130));
  ASSERT_TRUE(only_intent<intent::Remove>(out));
  EXPECT_EQ(std::get<intent::Remove>(out.intents[0]).index, 2U);
  EXPECT_TRUE(only_intent<intent::OpenDialog>(f.send(press_at(100, 170))));
  EXPECT_TRUE(only_intent<intent::RunEditor>(f.send(press_at(300, 60))));

  // A header press sorts the query grid.
  const std::string first_column = f.session.query_result()->columns[0];
  const double header_y = f.ws.query_tab().rects().editor.y1 + 28 + 10;
  out = f.send(press_at(290, header_y));
  EXPECT_TRUE(out.consumed && out.intents.empty());
  EXPECT_TRUE(f.scene.find_text(first_column + " \u25b2"));
  (void)f.send(press_at(290, header_y));
  EXPECT_TRUE(f.scene.find_text(first_column + " \u25bc"));

  // Presses that match nothing move the editor's focus.
  out = f.send(press_at(700, 200));
  EXPECT_FALSE(out.commit);
  EXPECT_TRUE(f.ws.editor().focused());
  (void)f.send(press_at(1000, 60));
  EXPECT_FALSE(f.ws.editor().focused());
}

TEST(WorkspaceEvents, ClosedNarrowSidebarIsNotHit) {
  Fixture f(Session::demo(), {0, 0, 700, 800});
  EXPECT_TRUE(f.send(press_at(100, 100)).intents.empty());
  (void)f.send(press_at(20, 20));  // open it
  f.now += 2s;
  f.frame();
  EXPECT_TRUE(only_intent<intent::Connect>(f.send(press_at(100, 100))));
}

TEST(WorkspaceEvents, WheelGoesToTheGridUnderThePointerElseTheTree) {
  Fixture f(Session::demo(), {0, 0, 1280, 300});
  ASSERT_TRUE(f.ws.tree().schema_expanded("main"));
  const auto wheel = [](double x, double y) {
    return Event{vumo_ui::Wheel{.pos = {x, y}, .line_delta = Point{0, -1}}};
  };
  // Over the query grid: the tree stays.
  EXPECT_TRUE(f.send(wheel(600, 260)).consumed);
  EXPECT_EQ(f.ws.tree().first_visible_row(), 0U);
  // Over the tree area: one line is three rows.
  EXPECT_TRUE(f.send(wheel(100, 260)).consumed);
  EXPECT_EQ(f.ws.tree().first_visible_row(), 3U);
  // Elsewhere nothing scrolls, but the wheel is still consumed.
  EXPECT_TRUE(f.send(wheel(600, 60)).consumed);
  EXPECT_EQ(f.ws.tree().first_visible_row(), 3U);
}

TEST(WorkspaceEvents, EmptySessionOpensTheDialogFromBothButtons) {
  Fixture f{Session()};
  // The empty state's own button, placed as the workspace places it.
  vumo_ui::EmptyState probe("No connection yet",
                            "Connect to a PostgreSQL, MySQL or SQLite database to browse its "
                            "schema and run queries.",
                            "New connection", "db.new-connection");
  probe.layout(f.ws.empty_rect());
  const Rect b = probe.button_rect();
  ASSERT_FALSE(b.empty());
  EXPECT_TRUE(only_intent<intent::OpenDialog>(f.send(press_at(b.x0 + 1, b.y0 + 1))));
  // The sidebar's button: hovered, then pressed.
  (void)f.send(move_to(20, 90));
  EXPECT_EQ(f.fill_color({8, 84, 260, 114}), f.theme.colors.accent_hover);
  EXPECT_TRUE(only_intent<intent::OpenDialog>(f.send(press_at(20, 90))));
}

TEST(WorkspaceEvents, SchemaTreePresses) {
  Fixture f(Session::demo(), {0, 0, 700, 800});
  (void)f.send(press_at(20, 20));  // open the narrow sidebar
  for (int i = 0; i < 20; ++i) {
    f.now += 100ms;
    f.frame();
  }
  ASSERT_TRUE(near(f.ws.sidebar().rects().sidebar, Rect{0, 0, 268, 800}));
  // Tree area from 210; a 26 header band, then rows of 24: the schema, its relations.
  ASSERT_GE(f.ws.tree().rows().size(), 2U);
  const TreeRow row = f.ws.tree().rows()[1];
  ASSERT_EQ(row.kind, TreeRow::Kind::Relation);
  auto out = f.send(press_at(10, 236 + 24 + 5));  // its disclosure
  EXPECT_TRUE(out.consumed && out.intents.empty());
  EXPECT_TRUE(f.ws.tree().relation_expanded(row.schema, row.relation));
  out = f.send(press_at(120, 236 + 24 + 5));
  ASSERT_TRUE(only_intent<intent::SelectRelation>(out));
  EXPECT_EQ(std::get<intent::SelectRelation>(out.intents[0]).name, row.relation);
  EXPECT_EQ(f.ws.tree().selected(), (SchemaTree::RelationKey{row.schema, row.relation}));
  EXPECT_EQ(f.ws.sidebar().flap().open, vumo_ui::FlapState::Open::Closed);
  // With the sidebar closed the tree is not hit.
  for (int i = 0; i < 20; ++i) {
    f.now += 100ms;
    f.frame();
  }
  EXPECT_TRUE(f.send(press_at(120, 240)).intents.empty());
  EXPECT_TRUE(f.ws.tree().schema_expanded(row.schema));
}

}  // namespace
}  // namespace db_client
