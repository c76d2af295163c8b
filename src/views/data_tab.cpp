// views/data_tab.cpp — the caption and the data grid of the selected relation.
#include "views/data_tab.h"

#include <algorithm>

namespace db_client {

using vumo_ui::Rect;

namespace {

// "{schema}.{name}   ·   rows {first}–{last} of {total}" for `page_rows`
// rows from `offset`. Views have no row count: the caption then gives the
// page's rows alone.
std::string page_caption(const RelationRef& relation, std::optional<std::int64_t> row_count,
                         bool estimated, std::uint64_t offset, std::uint64_t page_rows) {
  std::string caption = relation.schema + "." + relation.name + "   \u00b7   ";
  if (row_count && !estimated) {
    const auto total = static_cast<std::uint64_t>(std::max<std::int64_t>(*row_count, 0));
    const std::uint64_t last = std::min(total, offset + page_rows);
    return caption + "rows " + std::to_string(offset + 1) + "\u2013" + std::to_string(last) +
           " of " + std::to_string(total);
  }
  if (row_count) {
    // An estimate bounds nothing: the page says what it holds.
    return caption + "rows " + std::to_string(offset + 1) + "\u2013" +
           std::to_string(offset + page_rows) + " of \u2248" +
           std::to_string(std::max<std::int64_t>(*row_count, 0));
  }
  if (page_rows == 0) return caption + "no rows";
  return caption + "rows " + std::to_string(offset + 1) + "\u2013" +
         std::to_string(offset + page_rows);
}

}  // namespace

void DataTab::layout(const Rect& content) {
  grid_rect_ = {content.x0 + 8, content.y0 + 78, content.x1 - 8, content.y1 - 8};
  grid_.set_rect(grid_rect_);
}

void DataTab::adopt_page(const Session& session, vumo_ui::TextRenderer& renderer) {
  if (session.page_generation() == adopted_page_) return;
  adopted_page_ = session.page_generation();
  if (!session.data_page()) return;
  const QueryResult& page = *session.data_page();
  grid_.apply_result(page, renderer);
  if (!pending_column_) return;
  const auto& widths = grid_.column_widths();
  double x = 0;
  for (std::size_t i = 0; i < page.columns.size() && i < widths.size(); ++i) {
    if (page.columns[i] == *pending_column_) {
      // Columns are laid out from x0 - scroll_x; bring this one to the left edge.
      grid_.scroll_x_by(x - grid_.scroll_x());
      break;
    }
    x += widths[i];
  }
  pending_column_.reset();
}

void DataTab::draw(const Canvas& canvas, const Rect& content, const Session& session) {
  const auto& colors = canvas.colors();
  canvas.scene.fill_rect({content.x0, content.y0 + 38, content.x1, content.y0 + 78},
                         canvas.palette.background_fill);
  const auto& selected = session.selected_relation();
  // Rows are only ever shown under their own relation's caption.
  if (!selected || !session.data_page() || session.data_page_relation() != selected) {
    const std::string text = selected && session.page_loading() == selected
                                 ? "Loading " + selected->schema + "." + selected->name + "\u2026"
                                 : "Select a table in the schema browser to view its rows.";
    canvas.renderer.draw_text(canvas.scene, text, colors.text_muted,
                              {content.x0 + 12, content.y0 + 50}, 14);
    return;
  }
  const QueryResult& page = *session.data_page();
  const Relation* relation = session.catalog().find(selected->schema, selected->name);
  const std::optional<std::int64_t> row_count =
      relation != nullptr ? relation->row_count : std::nullopt;
  const bool estimated = relation != nullptr && relation->row_count_estimated;
  canvas.renderer.draw_text(
      canvas.scene,
      page_caption(*selected, row_count, estimated, session.page_offset(), page.rows.size()),
      colors.text, {content.x0 + 12, content.y0 + 49}, 13);
  grid_.set_rect(grid_rect_);
  grid_.draw(canvas.scene, canvas.renderer, canvas.theme, page);
}

bool DataTab::press(vumo_ui::Point p, const Session& session, EventOutcome& out) {
  if (!session.data_page()) return false;
  const auto column = grid_.header_hit(p.x, p.y);
  if (!column) return false;
  grid_.toggle_sort(*column, *session.data_page());
  out.handled();
  return true;
}

void DataTab::pointer_moved(vumo_ui::Point p) {
  grid_.set_hovered_row(grid_.row_hit(p.y));
}

bool DataTab::wheel(const vumo_ui::Wheel& wheel, bool shift, const Session& session) {
  if (!grid_.rect().contains(wheel.pos)) return false;
  grid_.handle_wheel(wheel, shift, session.data_page() ? session.data_page()->rows.size() : 0);
  return true;
}

}  // namespace db_client
