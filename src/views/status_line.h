// views/status_line.h
//
// The Query tab's status line: the Session's query state in words
// ("Ready", "Running…", the finished summary or the failure), wrapped to
// the width of the tab so that a long error with its DETAIL and HINT lines
// reads in full. It grows downwards line by line up to half of the room
// between the editor and the bottom of the tab, and scrolls by wheel
// beyond that. A failure that the engine located in the statement can send
// the editor's caret there.
//
// Hit-testing uses the rectangle of the last drawn frame. UI thread only.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "host/gfx/colors.h"
#include "host/gfx/geometry.h"
#include "host/ui/access.h"
#include "host/ui/events.h"
#include "views/workspace_region.h"

namespace db_client {

// The status line's text for the Session's state, unwrapped: "Ready", the
// running or finished message, or "✕ " and the failure (with "Query failed —
// previous result remains visible: " when an earlier result still shows).
[[nodiscard]] std::string status_line_text(const Session& session);

class StatusLine {
 public:
  // Draws the status at (left, top), lines no wider than `width`, at most
  // `max_height` high; returns the bottom of what it drew.
  double draw(const Canvas& canvas, double left, double top, double width, double max_height,
              const Session& session);

  // Scrolls a status longer than its band when the wheel is over it.
  bool wheel(const vumo_ui::Wheel& wheel);
  // True when `p` lies on the status line of the last frame.
  [[nodiscard]] bool contains(vumo_ui::Point p) const { return rect_.contains(p); }
  // The "db.query.status" node: the whole text, and an action that moves the
  // caret to the error when the failure names a place.
  [[nodiscard]] vumo_ui::AccessNode accessibility(const Session& session) const;

  [[nodiscard]] const vumo_ui::Rect& rect() const { return rect_; }
  // Lines of the last frame, and the first one shown.
  [[nodiscard]] std::size_t line_count() const { return lines_.size(); }
  [[nodiscard]] std::size_t first_line() const { return first_line_; }

 private:
  std::string text_;  // of the last frame; a new one scrolls back to the top
  std::vector<std::string> lines_;
  std::size_t first_line_ = 0;
  std::size_t visible_lines_ = 1;
  vumo_ui::Rect rect_;
};

}  // namespace db_client
