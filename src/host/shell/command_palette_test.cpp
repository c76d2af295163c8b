// The command palette's list at larger text: rows grow with the text scale,
// so a result's title, its subtitle, its source and the next row never
// overlap, and long titles end in "…" before the source instead of being cut.
#include "host/shell/command_palette.h"

#include <gtest/gtest.h>

namespace vumo_ui {
namespace {

// Monospaced text that grows with the text scale, as Pango's does.
class ScaledRenderer final : public TextRenderer {
 public:
  explicit ScaledRenderer(double scale) : scale_(scale) {}
  [[nodiscard]] double measure(std::string_view text, double size) override {
    return static_cast<double>(utf8_length(text)) * 0.6 * size * scale_;
  }
  void draw_text(Scene& scene, std::string_view text, const Color& color, Point top_left,
                 double size, std::optional<double> max_width) override {
    scene.text(TextRun{std::string(text), color, top_left, size, max_width});
  }
  [[nodiscard]] double line_height(double size) override { return size * 1.2 * scale_; }

 private:
  double scale_;
};

class Results final : public AppWidget {
 public:
  void layout(const Rect&, Instant) override {}
  void draw(Scene&, TextRenderer&, const Theme&) override {}
  bool handle_event(const Event&) override { return false; }
  std::optional<AccessNode> accessibility() override { return std::nullopt; }
  bool action(std::string_view, ActionKind, const std::optional<std::string>&) override {
    return false;
  }
  std::vector<SearchResult> commands() override {
    std::vector<SearchResult> out;
    for (int i = 0; i < 12; ++i) {
      out.push_back(
          {"Database",
           "A table with a long name that does not fit beside its source " + std::to_string(i),
           "main.schema_with_a_long_name · a subtitle under the title", ""});
    }
    return out;
  }
};

TEST(CommandPalette, RowsHoldTheirTextsAtLargerScales) {
  for (const double scale : {1.0, 1.5, 2.0}) {
    SCOPED_TRACE(scale);
    Results widget;
    CommandPalette palette;
    palette.open(widget);
    ScaledRenderer renderer(scale);
    Theme theme = Theme::dark_theme();
    theme.text_scale = scale;
    RecordingScene scene;
    const Rect window{0, 0, 1280, 800};
    palette.draw(scene, renderer, theme, window);
    struct Box {
      std::string text;
      Rect rect;
    };
    std::vector<Box> boxes;
    for (const auto& run : scene.texts()) {
      const double width = renderer.measure(run.text, run.size);
      if (run.max_width) {
        EXPECT_LE(width, *run.max_width + 0.5) << "cut: " << run.text;
      }
      boxes.push_back({run.text, Rect{run.top_left.x, run.top_left.y, run.top_left.x + width,
                                      run.top_left.y + renderer.line_height(run.size)}});
    }
    ASSERT_GE(boxes.size(), 3u * 5);  // some rows: title, subtitle and source each
    const auto overlap = [](const Rect& a, const Rect& b) {
      return a.x0 < b.x1 - 0.5 && b.x0 < a.x1 - 0.5 && a.y0 < b.y1 - 0.5 && b.y0 < a.y1 - 0.5;
    };
    for (std::size_t i = 0; i < boxes.size(); ++i) {
      EXPECT_LE(boxes[i].rect.x1, window.x1) << boxes[i].text;
      EXPECT_LE(boxes[i].rect.y1, window.y1) << boxes[i].text;
      for (std::size_t j = i + 1; j < boxes.size(); ++j) {
        EXPECT_FALSE(overlap(boxes[i].rect, boxes[j].rect))
            << boxes[i].text << " overlaps " << boxes[j].text;
      }
    }
  }
}

}  // namespace
}  // namespace vumo_ui
