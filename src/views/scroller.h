// views/scroller.h
//
// A vertical scroll bar for a view that shows part of something taller:
// a thin track at the right edge of the view with a thumb sized to the
// visible part, drawn only while something is out of view. Its thumb drags
// and its track pages. Positions are in the view's own unit (rows or
// logical units); the owner keeps the position and hands it in. UI thread
// only.
#pragma once

#include "host/gfx/colors.h"
#include "host/gfx/geometry.h"
#include "host/gfx/scene.h"

namespace db_client {

class VerticalScroller {
 public:
  inline static constexpr double BAND = 12;  // pointer target width at the right edge
  inline static constexpr double WIDTH = 6;
  inline static constexpr double MIN_THUMB = 24;

  // The view's rectangle, how much there is and how much of it shows.
  void set(const vumo_ui::Rect& view, double total, double visible);
  [[nodiscard]] bool shown() const { return total_ > visible_ && !track().empty(); }
  [[nodiscard]] vumo_ui::Rect track() const;
  [[nodiscard]] vumo_ui::Rect thumb(double first) const;
  // The largest first position.
  [[nodiscard]] double last_first() const { return total_ > visible_ ? total_ - visible_ : 0; }

  // A press in the band: the thumb starts a drag, the track moves `first`
  // by a page. False elsewhere.
  bool press(vumo_ui::Point p, double& first);
  // While dragging: `first` follows the pointer. False when not dragging.
  bool drag(vumo_ui::Point p, double& first) const;
  void release() { dragging_ = false; }
  [[nodiscard]] bool dragging() const { return dragging_; }

  void draw(vumo_ui::Scene& scene, const vumo_ui::Color& track_color,
            const vumo_ui::Color& thumb_color, double first) const;

 private:
  vumo_ui::Rect view_;
  double total_ = 0;
  double visible_ = 0;
  bool dragging_ = false;
  double grab_ = 0;  // pointer y less the thumb's top at the press
};

}  // namespace db_client
