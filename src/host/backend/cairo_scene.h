// host/backend/cairo_scene.h
//
// The scene of the window and of screenshots: draws on a cairo context in
// logical units, scaled by the display's device scale. Lines and outlines
// use round joins and caps; clip layers with an alpha below 1 are drawn
// into a group and composited at that alpha. Text runs are shaped and drawn
// by the pango renderer. UI thread only.
#pragma once

#include <cairo.h>

#include <vector>

#include "host/backend/pango_text.h"
#include "host/gfx/scene.h"

namespace vumo_ui {

class CairoScene final : public Scene {
 public:
  // Draws on `cr` (not owned) with logical units multiplied by
  // `device_scale`; `text` (not owned) renders the text runs. Without one
  // the scene uses a process-wide pango renderer (UI thread only).
  CairoScene(cairo_t* cr, double device_scale, PangoTextRenderer* text);
  // Closes any clip left open and restores the context's state.
  ~CairoScene() override;
  CairoScene(const CairoScene&) = delete;
  CairoScene& operator=(const CairoScene&) = delete;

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

 private:
  void rounded_path(const Rect& r, double radius);
  void stroke(const Color& c, double width);

  cairo_t* cr_;
  PangoTextRenderer* text_;
  std::vector<bool> clip_groups_;     // per open clip: drawn into a group
  std::vector<double> group_alphas_;  // per open group: its alpha
};

}  // namespace vumo_ui
