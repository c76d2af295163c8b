// views/data_tab.h
//
// The Data tab: a caption naming the selected relation and the rows on the
// page ("{schema}.{name}   ·   rows {first}–{last} of {total}") above the
// data grid with the Session's current page of rows; a hint while no
// relation is selected. The grid adopts a page when the Session's page
// generation moves on. UI thread only.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "host/ui/events.h"
#include "views/grid.h"
#include "views/workspace_region.h"

namespace db_client {

class DataTab {
 public:
  // Places the grid in the content area, below the tab bar and the caption band.
  void layout(const vumo_ui::Rect& content);
  // Takes the Session's page into the grid when it is newer than the one shown.
  void adopt_page(const Session& session, vumo_ui::TextRenderer& renderer);
  void draw(const Canvas& canvas, const vumo_ui::Rect& content, const Session& session);

  // A press on the grid's header sorts it. False when none matched.
  bool press(vumo_ui::Point p, const Session& session, EventOutcome& out);
  // The grid's hovered row follows the pointer.
  void pointer_moved(vumo_ui::Point p);
  // Scrolls the grid when the wheel is over it; false elsewhere.
  bool wheel(const vumo_ui::Wheel& wheel, bool shift, const Session& session);

  // Scrolls `column` into view when the next page arrives (the one being
  // loaded now); a page without that column is shown from its start.
  void reveal_column(std::string column) { pending_column_ = std::move(column); }
  [[nodiscard]] const std::optional<std::string>& pending_column() const { return pending_column_; }

  [[nodiscard]] const GridState& grid() const { return grid_; }
  [[nodiscard]] const vumo_ui::Rect& grid_rect() const { return grid_rect_; }

 private:
  GridState grid_;
  vumo_ui::Rect grid_rect_;         // of the last layout
  std::uint64_t adopted_page_ = 0;  // the page generation the grid shows
  std::optional<std::string> pending_column_;
};

}  // namespace db_client
