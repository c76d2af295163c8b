// The boxes drawn over the workspace (prompts, dialogs, the context menu,
// the value viewer) at larger text: with a renderer whose text grows with
// the scale as Pango's does, no two of their texts overlap, none is cut at
// its width limit (long texts wrap or end in "…"), and every text fits in
// the smallest box or button it starts in.
#include "views/workspace_test_support.h"

namespace db_client {
namespace {

using namespace workspace_testing;

// Monospaced text that grows with the text scale, as the real renderer's.
class ScaledRenderer final : public vumo_ui::TextRenderer {
 public:
  explicit ScaledRenderer(double scale) : scale_(scale) {}
  [[nodiscard]] double measure(std::string_view text, double size) override {
    return static_cast<double>(vumo_ui::utf8_length(text)) * 0.6 * size * scale_;
  }
  void draw_text(vumo_ui::Scene& scene, std::string_view text, const Color& color, Point top_left,
                 double size, std::optional<double> max_width) override {
    scene.text(vumo_ui::TextRun{std::string(text), color, top_left, size, max_width});
  }
  [[nodiscard]] double line_height(double size) override { return size * 1.2 * scale_; }

 private:
  double scale_;
};

struct Extent {
  std::string text;
  Rect rect;
};

bool overlaps(const Rect& a, const Rect& b) {
  return a.x0 < b.x1 - 0.5 && b.x0 < a.x1 - 0.5 && a.y0 < b.y1 - 0.5 && b.y0 < a.y1 - 0.5;
}

// The texts drawn after the last dimming of the whole window, where each
// text starts, and the filled boxes drawn there.
void check_overlay(const RecordingScene& scene, ScaledRenderer& renderer, const Rect& window) {
  const auto& ops = scene.ops();
  std::size_t start = ops.size();
  for (std::size_t i = ops.size(); i-- > 0;) {
    if (ops[i].kind == SceneOp::Kind::FillRect && ops[i].rect == window) {
      start = i + 1;
      break;
    }
  }
  ASSERT_LT(start, ops.size()) << "no overlay drawn";
  std::vector<Rect> boxes;
  std::vector<Extent> texts;
  for (std::size_t i = start; i < ops.size(); ++i) {
    const SceneOp& op = ops[i];
    if (op.kind == SceneOp::Kind::FillRoundedRect || op.kind == SceneOp::Kind::FillRect) {
      boxes.push_back(op.rect);
    } else if (op.kind == SceneOp::Kind::Text && !op.run.text.empty()) {
      double width = renderer.measure(op.run.text, op.run.size);
      if (op.run.max_width) {
        EXPECT_LE(width, *op.run.max_width + 0.5) << "cut: " << op.run.text;
        width = std::min(width, *op.run.max_width);
      }
      const Point p = op.run.top_left;
      texts.push_back(
          {op.run.text, Rect{p.x, p.y, p.x + width, p.y + renderer.line_height(op.run.size)}});
    }
  }
  ASSERT_FALSE(texts.empty());
  for (std::size_t i = 0; i < texts.size(); ++i) {
    const Rect& r = texts[i].rect;
    SCOPED_TRACE(texts[i].text);
    EXPECT_TRUE(r.x0 >= window.x0 && r.x1 <= window.x1 + 0.5 && r.y0 >= window.y0 &&
                r.y1 <= window.y1 + 0.5);
    for (std::size_t j = i + 1; j < texts.size(); ++j) {
      EXPECT_FALSE(overlaps(r, texts[j].rect)) << "overlaps " << texts[j].text;
    }
    // The smallest box the text starts in holds all of it.
    const Rect* home = nullptr;
    for (const Rect& box : boxes) {
      if (box.contains({r.x0 + 0.25, r.y0 + 0.25}) &&
          (home == nullptr || box.width() * box.height() < home->width() * home->height())) {
        home = &box;
      }
    }
    ASSERT_NE(home, nullptr);
    EXPECT_LE(r.x1, home->x1 + 0.5);
    EXPECT_LE(r.y1, home->y1 + 0.5);
  }
}

TEST(OverlayScale, PromptsDialogsMenuAndViewerHoldTheirTexts) {
  for (const double scale : {1.0, 1.5, 2.0}) {
    SCOPED_TRACE(scale);
    ScaledRenderer renderer(scale);
    const auto frame = [&](Fixture& f, std::optional<CloseReason> closing = std::nullopt) {
      f.theme.text_scale = scale;
      const WorkspaceContext ctx{f.session, f.pending, closing};
      f.ws.layout(ctx, f.window, f.now);
      f.scene.clear();
      f.ws.draw(f.scene, renderer, f.theme, ctx);
    };
    {
      SCOPED_TRACE("password");
      Fixture f;
      f.ws.password_dialog().open(Uuid::random(), "Production orders database", true,
                                  "The system keyring is locked: the password is not remembered.");
      frame(f);
      check_overlay(f.scene, renderer, f.window);
    }
    {
      SCOPED_TRACE("host key");
      Fixture f;
      f.ws.host_key_dialog().open(
          Uuid::random(), "Production",
          HostKeyQuestion{"bastion.example.com", 2222, "ssh-ed25519",
                          "SHA256:p1Vx6wQv8o0mK3b1Z8uY0fJzq7sA9cN2dE5rT4hG6kL"});
      frame(f);
      check_overlay(f.scene, renderer, f.window);
    }
    for (const CloseReason reason : {CloseReason::OpenTransaction, CloseReason::RunningStatement}) {
      SCOPED_TRACE("close prompt");
      Fixture f;
      frame(f, reason);
      check_overlay(f.scene, renderer, f.window);
    }
    {
      SCOPED_TRACE("remove prompt");
      Session session = Session::demo();
      ConnectionConfig file;
      file.id = Uuid::random();
      file.name = "A local file with a rather long name for its row";
      file.engine = EngineKind::SQLite;
      file.file_path = (std::filesystem::path(::testing::TempDir()) / "overlay_scale.db").string();
      file.create_file = true;
      session.add_connection(file, "");
      session.settle();
      Fixture f(std::move(session));
      f.ws.focus(FocusRegion::Connections, f.ctx());
      (void)f.ws.handle_event(key(Key::End), f.ctx());
      (void)f.ws.handle_event(key(Key::Delete), f.ctx());
      frame(f);
      check_overlay(f.scene, renderer, f.window);
    }
    {
      SCOPED_TRACE("confirmation");
      Fixture f;
      RunPlan plan;
      plan.statements = {"DELETE FROM tracks WHERE unit_price > 0.99 AND genre_id IN (1, 2, 3)"};
      plan.destructive = {0};
      f.pending = plan;
      frame(f);
      check_overlay(f.scene, renderer, f.window);
    }
    {
      SCOPED_TRACE("menu and viewer");
      Fixture f;
      frame(f);
      const Rect grid = f.ws.grid_of(WorkspaceTab::Query).rect();
      const Point cell{grid.x0 + 30, grid.y0 + 60 * scale};
      (void)f.ws.handle_event(
          Event{PointerPress{.pos = cell, .button = vumo_ui::PointerButton::Right}}, f.ctx());
      ASSERT_TRUE(f.ws.menu().is_open());
      // The menu is not modal: drawn alone, after a stand-in for the dimming.
      RecordingScene alone;
      alone.fill_rect(f.window, vumo_ui::BLACK);
      const Canvas canvas{alone, renderer, f.theme, WorkspacePalette::from(f.theme.colors),
                          Point{-1, -1}};
      f.ws.menu().draw(canvas);
      check_overlay(alone, renderer, f.window);
      (void)f.ws.handle_event(key(Key::Escape), f.ctx());
      ASSERT_TRUE(f.ws.view_cursor_value(f.session));
      frame(f);
      check_overlay(f.scene, renderer, f.window);
    }
  }
}

// The editor tabs' strip between the toolbar and the editor: names, close
// marks and "+" apart from each other and from the bands around it.
TEST(OverlayScale, EditorTabStripHoldsItsNames) {
  for (const double scale : {1.0, 1.5, 2.0}) {
    SCOPED_TRACE(scale);
    ScaledRenderer renderer(scale);
    Fixture f;
    f.ws.query_tab().set_editor_tabs(
        {{"main", "Query 1", false}, {"b", "Query 2", true}, {"c", "Monthly revenue", true}}, "b");
    f.theme.text_scale = scale;
    f.ws.layout(f.ctx(), f.window, f.now);
    f.scene.clear();
    f.ws.draw(f.scene, renderer, f.theme, f.ctx());
    const auto& rects = f.ws.query_tab().rects();
    std::vector<Extent> strip;
    for (const auto& run : f.scene.texts()) {
      if (run.text != "Query 1" && run.text != "Query 2" && run.text != "Monthly revenue" &&
          run.text != "\u2715" && run.text != "+") {
        continue;
      }
      const Point p = run.top_left;
      if (p.y < rects.run.y1 || p.y > rects.editor.y0) continue;
      strip.push_back({run.text, Rect{p.x, p.y, p.x + renderer.measure(run.text, run.size),
                                      p.y + renderer.line_height(run.size)}});
    }
    ASSERT_EQ(strip.size(), 6u);  // three names, two close marks, "+"
    for (std::size_t i = 0; i < strip.size(); ++i) {
      SCOPED_TRACE(strip[i].text);
      EXPECT_GE(strip[i].rect.y0, rects.run.y1);
      EXPECT_LE(strip[i].rect.y1, rects.editor.y0 + 0.5);
      for (std::size_t j = i + 1; j < strip.size(); ++j) {
        EXPECT_FALSE(overlaps(strip[i].rect, strip[j].rect)) << "overlaps " << strip[j].text;
      }
    }
  }
}

}  // namespace
}  // namespace db_client
