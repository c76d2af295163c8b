// host/gfx/scene.h
//
// The drawing surface views paint on, in logical units. Lines and outlines
// are stroked with round joins and caps. Text arrives as runs from the
// TextRenderer. Two implementations: the cairo scene of the window and a
// recording scene that stores every call, so views are tested by comparing
// rectangles, colours and texts instead of pixels.
#pragma once

#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "host/gfx/geometry.h"

namespace vumo_ui {

// One line of text placed by its top-left corner.
struct TextRun {
  std::string text;
  Color color;
  Point top_left;
  double size = 13;
  std::optional<double> max_width;
  friend bool operator==(const TextRun&, const TextRun&) = default;
};

class Scene {
 public:
  virtual ~Scene() = default;
  virtual void fill_rect(const Rect& r, const Color& c) = 0;
  virtual void stroke_rect(const Rect& r, const Color& c, double width) = 0;
  virtual void fill_rounded_rect(const Rect& r, double radius, const Color& c) = 0;
  virtual void stroke_rounded_rect(const Rect& r, double radius, const Color& c, double width) = 0;
  virtual void fill_circle(Point center, double radius, const Color& c) = 0;
  virtual void stroke_circle(Point center, double radius, const Color& c, double width) = 0;
  virtual void line(Point from, Point to, const Color& c, double width) = 0;
  // Everything until the matching pop_clip is clipped to `r` and composited
  // at `alpha`.
  virtual void push_clip(const Rect& r, double alpha = 1.0) = 0;
  virtual void pop_clip() = 0;
  // Draws a shaped line of text (called by the TextRenderer).
  virtual void text(const TextRun& run) = 0;
};

// Every call of a frame, in order.
struct SceneOp {
  enum class Kind {
    FillRect,
    StrokeRect,
    FillRoundedRect,
    StrokeRoundedRect,
    FillCircle,
    StrokeCircle,
    Line,
    PushClip,
    PopClip,
    Text
  };
  Kind kind = Kind::FillRect;
  Rect rect;          // rectangles, clip; circle: centre±radius
  Point from, to;     // lines
  double radius = 0;  // rounded rects, circles
  double width = 0;   // strokes
  double alpha = 1;   // clips
  Color color;
  TextRun run;  // text
};

class RecordingScene final : public Scene {
 public:
  void fill_rect(const Rect& r, const Color& c) override;
  void stroke_rect(const Rect& r, const Color& c, double width) override;
  void fill_rounded_rect(const Rect& r, double radius, const Color& c) override;
  void stroke_rounded_rect(const Rect& r, double radius, const Color& c, double width) override;
  void fill_circle(Point center, double radius, const Color& c) override;
  void stroke_circle(Point center, double radius, const Color& c, double width) override;
  void line(Point from, Point to, const Color& c, double width) override;
  void push_clip(const Rect& r, double alpha = 1.0) override;
  void pop_clip() override;
  void text(const TextRun& run) override;

  [[nodiscard]] const std::vector<SceneOp>& ops() const { return ops_; }
  // The text runs in drawing order.
  [[nodiscard]] std::vector<TextRun> texts() const;
  // The first text run whose text equals `text`, if any.
  [[nodiscard]] std::optional<TextRun> find_text(std::string_view text) const;
  void clear() { ops_.clear(); }

 private:
  std::vector<SceneOp> ops_;
};

}  // namespace vumo_ui
