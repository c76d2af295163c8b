// views/data_tab.h
//
// The Data tab: a caption naming the selected relation and the rows on the
// page ("{schema}.{name}   ·   rows {first}–{last} of {total}"), the pager
// (first, previous, next, last page and the page size: 100, 500 or 1000
// rows), a filter field that takes a WHERE condition, and the data grid
// with the Session's current page of rows; a hint while no relation is
// selected. Pages, their order (a header press sorts on the server) and the
// filter are the Session's; the tab asks for them through intents. The grid
// adopts a page when the Session's page generation moves on. UI thread only.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/ui/access.h"
#include "host/ui/events.h"
#include "host/ui/widgets.h"
#include "views/grid.h"
#include "views/workspace_region.h"

namespace db_client {

inline constexpr std::uint64_t DATA_PAGE_SIZES[] = {100, 500, 1000};

// "{schema}.{name}   ·   rows {first}–{last} of {total}" for `page_rows`
// rows from `offset`; without a total (a view, a count that failed) the
// page's rows alone, and "no rows" for an empty page.
[[nodiscard]] std::string page_caption(const RelationRef& relation,
                                       std::optional<std::uint64_t> total, std::uint64_t offset,
                                       std::uint64_t page_rows, bool filtered);

class DataTab {
 public:
  DataTab();

  // Places the pager, the filter and the grid in the content area.
  // The grid below the caption, pager and filter (as tall as `text_scale`
  // asks), ending at `grid_bottom` (8 above the content's bottom when not given).
  void layout(const vumo_ui::Rect& content, double text_scale = 1.0,
              std::optional<double> grid_bottom = std::nullopt);
  // Takes the Session's page into the grid when it is newer than the one shown.
  void adopt_page(const Session& session, vumo_ui::TextRenderer& renderer);
  void draw(const Canvas& canvas, const vumo_ui::Rect& content, const Session& session);

  // The page the grid shows, when it belongs to the selected relation.
  [[nodiscard]] const QueryResult* shown_page(const Session& session) const;

  // Presses on the pager, the page sizes and the filter field. False when
  // none matched.
  bool press(vumo_ui::Point p, const Session& session, EventOutcome& out);
  // A header press on the grid: the server sorts by that column, ascending,
  // then descending, then in the table's own order.
  void sort_request(std::size_t column, const Session& session, EventOutcome& out);
  // Keys while the filter field has the keyboard (Enter applies it, Escape
  // leaves it); false when it does not.
  bool key(const vumo_ui::KeyPress& key, const vumo_ui::Event& event, const Session& session,
           EventOutcome& out);
  // Typed text and pointer events for the filter field.
  bool text(const vumo_ui::Event& event, EventOutcome& out);
  void blur_filter() { filter_.set_focused(false); }
  // The grid's hovered row follows the pointer.
  void pointer_moved(vumo_ui::Point p);
  // Scrolls the grid when the wheel is over it; false elsewhere.
  bool wheel(const vumo_ui::Wheel& wheel, bool shift, const Session& session);

  [[nodiscard]] std::vector<vumo_ui::AccessNode> accessibility(const Session& session) const;
  bool action(std::string_view control_id, vumo_ui::ActionKind kind,
              const std::optional<std::string>& value, const Session& session, EventOutcome& out);
  // Scrolls `column` into view when the next page arrives (the one being
  // loaded now); a page without that column is shown from its start.
  void reveal_column(std::string column) { pending_column_ = std::move(column); }
  [[nodiscard]] const std::optional<std::string>& pending_column() const { return pending_column_; }

  [[nodiscard]] const GridState& grid() const { return grid_; }
  [[nodiscard]] GridState& grid() { return grid_; }
  [[nodiscard]] const vumo_ui::Rect& grid_rect() const { return grid_rect_; }
  [[nodiscard]] const vumo_ui::TextInput& filter() const { return filter_; }
  struct Rects {
    vumo_ui::Rect first, previous, next, last, filter, apply;
    vumo_ui::Rect sizes[3];
  };
  [[nodiscard]] const Rects& rects() const { return rects_; }

 private:
  // The page a pager button asks for; none when it is disabled.
  [[nodiscard]] std::optional<std::uint64_t> target(std::string_view button,
                                                    const Session& session) const;
  void draw_pager(const Canvas& canvas, const vumo_ui::Rect& content, const Session& session);

  GridState grid_;
  vumo_ui::TextInput filter_;
  vumo_ui::Rect grid_rect_;         // of the last layout
  std::uint64_t adopted_page_ = 0;  // the page generation the grid shows
  Rects rects_;
  std::optional<std::string> pending_column_;
};

}  // namespace db_client
