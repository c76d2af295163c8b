// views/status_bubble_view.h
//
// The workspace's status text ("{summary}  ·  {state}": the active
// connection's engine, name and table count, then the query state) and the
// host's status bubble that shows it in the window's bottom-right corner.
// The bubble is poked when the text changes between frames, stays while
// hovered or forced (the status launch mode), and fades otherwise. UI thread
// only.
#pragma once

#include <optional>
#include <string>

#include "host/ui/access.h"
#include "host/ui/widgets.h"
#include "views/workspace_region.h"

namespace db_client {

// The status text the bubble and the "db.status" node show.
[[nodiscard]] std::string status_text(const Session& session);
// The "db.status" node; after a failure its description is the failure's
// whole text.
[[nodiscard]] vumo_ui::AccessNode status_accessibility(const Session& session);

class StatusBubbleView {
 public:
  // Draws the bubble for the current status at `now`, poking it when the
  // text differs from the previous frame's (the first frame only records it).
  void draw(const Canvas& canvas, const vumo_ui::Rect& window, const Session& session,
            vumo_ui::Instant now);
  // The band at the window's bottom the bubble may cover: the pill, its 12
  // from the edge and a gap of 6 above it. Views keep their content out of it.
  [[nodiscard]] static double reserved_height(vumo_ui::TextRenderer& renderer);
  // True while the fade still moves.
  [[nodiscard]] bool animating(vumo_ui::Instant now) const { return bubble_.needs_frame(now); }
  // Keeps the bubble visible (the status launch mode).
  void set_forced(bool forced) { forced_ = forced; }
  [[nodiscard]] vumo_ui::StatusBubble& bubble() { return bubble_; }
  [[nodiscard]] const vumo_ui::StatusBubble& bubble() const { return bubble_; }

 private:
  vumo_ui::StatusBubble bubble_;
  bool forced_ = false;
  std::optional<std::string> last_text_;  // of the previous frame
};

}  // namespace db_client
