// views/data_tab.cpp — the caption, pager, filter and data grid of the
// selected relation.
#include "views/data_tab.h"

#include <algorithm>

namespace db_client {

using vumo_ui::AccessNode;
using vumo_ui::ActionKind;
using vumo_ui::corner_radius;
using vumo_ui::Point;
using vumo_ui::Rect;

namespace {

// PAGER_BUTTON, SIZE_BUTTON and the PAGER_ and FILTER_ values are em units, passed through
// canvas.em when drawn, while GRID_TOP is multiplied by the layout's text_scale instead. The two
// button sizes are minimum widths, raised when a label measures wider.
constexpr double PAGER_BUTTON = 34;
constexpr double SIZE_BUTTON = 46;
constexpr double FILTER_TOP = 80;
constexpr double FILTER_HEIGHT = 28;
constexpr double GRID_TOP = 116;
constexpr double PAGER_TOP = 46;
constexpr double PAGER_HEIGHT = 26;
// Ids of the four pager buttons in first-to-last order. accessibility pairs them by index with its
// labels and rects, and action builds "db.data.<id>" from them, so their order and spelling must
// match the button names target() tests.
constexpr const char* PAGER_IDS[] = {"first", "previous", "next", "last"};

// Plain decimal digits with no grouping. The page-size ids in accessibility and action are built
// with this too, so both sides format a size the same way.
std::string count(std::uint64_t n) {
  return std::to_string(n);
}

}  // namespace

// Trace: offset 200, 50 rows and total 250 give "rows 201–250 of 250", and the same page with no
// total gives "rows 201–250". An empty page with a total of 0 and a filter reads "no rows of 0
// matching".
std::string page_caption(const RelationRef& relation, std::optional<std::uint64_t> total,
                         std::uint64_t offset, std::uint64_t page_rows, bool filtered) {
  std::string caption = relation.schema + "." + relation.name + "   \u00b7   ";
  const char* matching = filtered ? " matching" : "";
  if (page_rows == 0) {
    if (total) return caption + "no rows of " + count(*total) + matching;
    return caption + (filtered ? "no matching rows" : "no rows");
  }
  const std::uint64_t last = offset + page_rows;
  // When a total is known it caps the last row shown, e.g. offset 0, 100 rows and total 60 give
  // "rows 1–60 of 60".
  caption += "rows " + count(offset + 1) + "\u2013" + count(total ? std::min(*total, last) : last);
  if (total) caption += " of " + count(*total) + matching;
  return caption;
}

// The filter's id is the one accessibility reports and action matches.
DataTab::DataTab() : filter_(vumo_ui::TextInput::local().with_id("db.data.filter")) {}

// The grid's top is GRID_TOP scaled by text_scale but never below `bottom`, so a short content
// area gives an empty grid rather than an inverted one. For example, y0 0 and y1 100 at scale 1
// give bottom 92 and top min(116, 92) = 92.
void DataTab::layout(const Rect& content, double text_scale, std::optional<double> grid_bottom) {
  const double bottom = grid_bottom.value_or(content.y1 - 8);
  grid_rect_ = {content.x0 + 8, std::min(content.y0 + GRID_TOP * text_scale, bottom),
                content.x1 - 8, bottom};
  grid_.set_rect(grid_rect_);
  // With external sort the grid keeps rows in the order the page arrived in, because the Session
  // sorts on the server.
  grid_.set_external_sort(true);
}

// The generation is recorded before the page is checked, so a generation that brought no page is
// not looked at again. A pending column stays pending until a page actually arrives.
void DataTab::adopt_page(const Session& session, vumo_ui::TextRenderer& renderer) {
  if (session.page_generation() == adopted_page_) return;
  adopted_page_ = session.page_generation();
  if (!session.data_page()) return;
  const QueryResult& page = *session.data_page();
  // apply_result resets the grid's horizontal scroll to 0, so the loop below measures from the
  // left edge.
  grid_.apply_result(page, renderer);
  if (!pending_column_) return;
  const auto& widths = grid_.column_widths();
  // x sums the widths of the columns before the pending one. For example, widths 120, 200 and 90
  // with the pending column third give x = 320, and scroll_x_by clamps that to the grid's maximum
  // scroll.
  double x = 0;
  for (std::size_t i = 0; i < page.columns.size() && i < widths.size(); ++i) {
    if (page.columns[i] == *pending_column_) {
      // Columns are laid out from x0 - scroll_x; bring this one to the left edge.
      grid_.scroll_x_by(x - grid_.scroll_x());
      break;
    }
    x += widths[i];
  }
  // It is cleared whether or not the column was found, so a page without it stays at its start and
  // the request does not carry over to later pages.
  pending_column_.reset();
}

// Null while no relation is selected, while no page exists, or while the page belongs to another
// relation, e.g. after a new selection and before its page arrives. draw, target, sort_request and
// accessibility all start from this check.
const QueryResult* DataTab::shown_page(const Session& session) const {
  const auto& selected = session.selected_relation();
  if (!selected || !session.data_page() || session.data_page_relation() != selected) return nullptr;
  return &*session.data_page();
}

// Trace with size 100, total 1234, offset 500 and a full page: first gives 0, previous 400, next
// 600 and last 1200. Previous subtracts at most the offset, so offset 50 after a page-size change
// goes to 0 instead of wrapping. Last needs a non-zero total, so without one it stays disabled
// even when next is enabled.
std::optional<std::uint64_t> DataTab::target(std::string_view button,
                                             const Session& session) const {
  const QueryResult* page = shown_page(session);
  if (page == nullptr) return std::nullopt;
  const std::uint64_t offset = session.page_offset();
  const std::uint64_t size = session.page_size();
  const std::optional<std::uint64_t> total = session.data_total();
  // Without a total, a full page means there may be more.
  const bool more = total ? offset + page->rows.size() < *total : page->rows.size() >= size;
  if (button == "first" || button == "previous") {
    if (offset == 0) return std::nullopt;
    return button == "first" ? 0 : offset - std::min(offset, size);
  }
  if (!more) return std::nullopt;
  if (button == "next") return offset + size;
  if (!total || *total == 0) return std::nullopt;
  // Integer division rounds down to the start of the page holding row total − 1, e.g. (1233 / 100)
  // * 100 = 1200.
  return (*total - 1) / size * size;
}

// Lays the controls out leftwards from 8 inside the content's right edge: three size buttons, the
// "per page" label, then the four pager buttons. Each rectangle is stored in rects_, and press and
// accessibility hit-test against those until the next draw.
void DataTab::draw_pager(const Canvas& canvas, const Rect& content, const Session& session) {
  const auto& colors = canvas.colors();
  auto& renderer = canvas.renderer;
  const double top = content.y0 + canvas.em(PAGER_TOP);
  const double bottom = top + canvas.em(PAGER_HEIGHT);
  // Every size button is at least as wide as the largest size's label plus 16, so all three share
  // one width.
  const double size_button =
      std::max(canvas.em(SIZE_BUTTON), renderer.measure(count(DATA_PAGE_SIZES[2]), 12) + 16);
  double right = content.x1 - 8;
  // Page sizes, right to left.
  for (int i = 2; i >= 0; --i) {
    Rect& r = rects_.sizes[i];
    r = {right - size_button, top, right, bottom};
    right = r.x0 - 2;
    // The active size keeps the accent fill even under the pointer; only the other sizes show
    // hover.
    const bool active = session.page_size() == DATA_PAGE_SIZES[i];
    canvas.scene.fill_rounded_rect(r, corner_radius(r, 5),
                                   active                       ? canvas.palette.accent_fill
                                   : r.contains(canvas.pointer) ? canvas.palette.hover_fill
                                                                : colors.surface);
    canvas.scene.stroke_rounded_rect(r, corner_radius(r, 5), colors.border, 1);
    const std::string label = count(DATA_PAGE_SIZES[i]);
    renderer.draw_text(
        canvas.scene, label, active ? colors.text : colors.text_muted,
        {r.x0 + (size_button - renderer.measure(label, 12)) / 2, r.y0 + canvas.em(6)}, 12);
  }
  const char* per_page = "per page";
  // right moves past the label width plus 8, and the label starts 4 in from there. That leaves 4
  // on its right, and 12 more separates it from the pager buttons.
  right -= renderer.measure(per_page, 11.5) + 8;
  renderer.draw_text(canvas.scene, per_page, colors.text_muted,
                     {right + 4, content.y0 + canvas.em(51)}, 11.5);
  right -= 12;
  // The pager, right to left.
  const struct {
    Rect* rect;
    const char* id;
    const char* glyph;
  } pager[] = {{&rects_.last, "last", "\u25b6|"},
               {&rects_.next, "next", "\u25b6"},
               {&rects_.previous, "previous", "\u25c0"},
               {&rects_.first, "first", "|\u25c0"}};
  // All four pager buttons share the width needed by the "|◀" glyph pair plus 12, and are never
  // narrower than PAGER_BUTTON em.
  const double pager_button =
      std::max(canvas.em(PAGER_BUTTON), renderer.measure("|\u25c0", 11) + 12);
  for (const auto& b : pager) {
    Rect& r = *b.rect;
    r = {right - pager_button, top, right, bottom};
    right = r.x0 - 2;
    // A button is enabled exactly when target() gives it a page. Disabled buttons are drawn muted
    // and never show hover.
    const bool enabled = target(b.id, session).has_value();
    canvas.scene.fill_rounded_rect(
        r, corner_radius(r, 5),
        enabled && r.contains(canvas.pointer) ? canvas.palette.hover_fill : colors.surface);
    canvas.scene.stroke_rounded_rect(r, corner_radius(r, 5), colors.border, 1);
    renderer.draw_text(
        canvas.scene, b.glyph, enabled ? colors.text : colors.text_muted,
        {r.x0 + (pager_button - renderer.measure(b.glyph, 11)) / 2, r.y0 + canvas.em(7)}, 11);
  }
}

// Paints the band between the pager and the grid, then draws either a hint or the pager, caption,
// filter row and grid. draw_pager must run before the caption, because the caption is elided to
// the room left of rects_.first.
void DataTab::draw(const Canvas& canvas, const Rect& content, const Session& session) {
  const auto& colors = canvas.colors();
  canvas.scene.fill_rect({content.x0, content.y0 + canvas.em(38), content.x1, grid_rect_.y0},
                         canvas.palette.background_fill);
  // Reset every frame so that controls not drawn this frame keep no rectangle from an earlier
  // frame for press or accessibility.
  rects_ = {};
  const auto& selected = session.selected_relation();
  const QueryResult* page = shown_page(session);
  // Rows are only ever shown under their own relation's caption.
  if (page == nullptr) {
    // The loading text appears only while the Session is loading the selected relation itself.
    // Every other case without a shown page gets the hint.
    const std::string text = selected && session.page_loading() == selected
                                 ? "Loading " + selected->schema + "." + selected->name + "\u2026"
                                 : "Select a table in the schema browser to view its rows.";
    canvas.renderer.draw_text(canvas.scene, text, colors.text_muted,
                              {content.x0 + 12, content.y0 + canvas.em(50)}, 14,
                              std::max(content.width() - 24, 0.0));
    return;
  }
  draw_pager(canvas, content, session);
  const std::string caption = page_caption(*selected, session.data_total(), session.page_offset(),
                                           page->rows.size(), !session.data_filter().empty());
  canvas.renderer.draw_text(canvas.scene,
                            vumo_ui::elide(canvas.renderer, caption, 13,
                                           std::max(rects_.first.x0 - content.x0 - 24, 0.0)),
                            colors.text, {content.x0 + 12, content.y0 + canvas.em(49)}, 13);

  // The filter: "WHERE" and the condition, applied with Enter or Apply.
  const double top = content.y0 + canvas.em(FILTER_TOP);
  const double height = canvas.em(FILTER_HEIGHT);
  const double where_width = canvas.renderer.measure("WHERE", 11.5);
  canvas.renderer.draw_text(canvas.scene, "WHERE", colors.text_muted,
                            {content.x0 + 12, top + canvas.em(7)}, 11.5);
  const double apply_width = std::max(70.0, canvas.renderer.measure("Apply", 12) + 36);
  rects_.apply = {content.x1 - 8 - apply_width, top, content.x1 - 8, top + height};
  // The field starts 10 after the "WHERE" label but never less than 64 in from the content's left,
  // and ends 8 before the Apply button.
  rects_.filter = {std::max(content.x0 + 64, content.x0 + 12 + where_width + 10), top,
                   rects_.apply.x0 - 8, top + height};
  canvas.scene.fill_rounded_rect(rects_.filter, corner_radius(rects_.filter, 5), colors.surface);
  canvas.scene.stroke_rounded_rect(rects_.filter, corner_radius(rects_.filter, 5),
                                   filter_.focused() ? colors.border_focus : colors.border,
                                   filter_.focused() ? 2 : 1);
  const Rect inner{rects_.filter.x0 + 8, rects_.filter.y0 + canvas.em(5), rects_.filter.x1 - 8,
                   rects_.filter.y1 - canvas.em(5)};
  // The placeholder shows only while the field is both empty and unfocused; a focused field is
  // always drawn by the input itself.
  if (filter_.text().empty() && !filter_.focused()) {
    canvas.renderer.draw_text(canvas.scene, "a condition, e.g. price > 10 AND name LIKE 'A%'",
                              colors.text_muted, {inner.x0, inner.y0 + 1}, 12, inner.width());
  } else {
    filter_.draw(canvas.scene, canvas.renderer, canvas.theme, inner);
  }
  // Apply takes the accent colour while the typed text differs from the filter the Session last
  // applied, and is muted once they match.
  const bool applied = filter_.text() == session.data_filter();
  const Rect& apply = rects_.apply;
  canvas.scene.fill_rounded_rect(apply, corner_radius(apply, 5),
                                 applied ? colors.surface : colors.accent);
  canvas.scene.stroke_rounded_rect(apply, corner_radius(apply, 5), colors.border, 1);
  canvas.renderer.draw_text(canvas.scene, "Apply",
                            applied ? colors.text_muted : colors.on_surface(colors.accent),
                            {apply.x0 + (apply.width() - canvas.renderer.measure("Apply", 12)) / 2,
                             apply.y0 + canvas.em(7)},
                            12);

  grid_.set_rect(grid_rect_);
  const auto& sort = session.data_sort();
  std::optional<std::size_t> sorted;
  if (sort) {
    // The Session's sort names a column, and this finds its index in the page. If names repeat,
    // the last match wins. When the page has no such column the index stays empty and no arrow is
    // drawn.
    for (std::size_t c = 0; c < page->columns.size(); ++c) {
      if (page->columns[c] == sort->column) sorted = c;
    }
  }
  grid_.set_sort_indicator(sorted, sort ? sort->ascending : true);
  grid_.draw(canvas.scene, canvas.renderer, canvas.theme, *page);
}

// Checks the pager buttons, then the page sizes, then Apply, then the filter field, using the
// rectangles from the last draw.
bool DataTab::press(Point p, const Session& session, EventOutcome& out) {
  const std::pair<const Rect*, const char*> pager[] = {{&rects_.first, "first"},
                                                       {&rects_.previous, "previous"},
                                                       {&rects_.next, "next"},
                                                       {&rects_.last, "last"}};
  for (const auto& [rect, name] : pager) {
    if (!rect->contains(p)) continue;
    if (const auto offset = target(name, session)) {
      out.handled(intent::BrowsePage{*offset});
    } else {
      // A press on a disabled pager button is still consumed, with no intent, so it does not fall
      // through to whatever lies beneath.
      out.handled();
    }
    return true;
  }
  for (int i = 0; i < 3; ++i) {
    if (rects_.sizes[i].contains(p)) {
      out.handled(intent::PageSize{DATA_PAGE_SIZES[i]});
      return true;
    }
  }
  if (rects_.apply.contains(p)) {
    out.handled(intent::FilterData{filter_.text()});
    return true;
  }
  if (rects_.filter.contains(p)) {
    // Focus moves from the grid to the field, and the press is forwarded so the input can react to
    // where it landed. The input's result is ignored because the press counts as handled either
    // way.
    filter_.set_focused(true);
    grid_.set_focused(false);
    (void)filter_.handle_event(vumo_ui::Event{vumo_ui::PointerPress{p}, 0});
    out.handled();
    return true;
  }
  // Any other press takes focus away from the filter and returns false, so the caller can route
  // the press elsewhere, such as to the grid.
  filter_.set_focused(false);
  return false;
}

// Trace on a column named price: with no sort, or a sort on another column, it asks for price
// ascending. With price ascending it asks for descending, and with price descending it asks for no
// sort column. An index past the page's columns, or no shown page, asks for nothing.
void DataTab::sort_request(std::size_t column, const Session& session, EventOutcome& out) {
  const QueryResult* page = shown_page(session);
  if (page == nullptr || column >= page->columns.size()) return;
  const std::string& name = page->columns[column];
  const auto& sort = session.data_sort();
  // Ascending, descending, then back to the table's own order.
  if (!sort || sort->column != name) {
    out.handled(intent::SortData{name, true});
  } else if (sort->ascending) {
    out.handled(intent::SortData{name, false});
  } else {
    out.handled(intent::SortData{std::nullopt, true});
  }
}

bool DataTab::key(const vumo_ui::KeyPress& key, const vumo_ui::Event& event, const Session& session,
                  EventOutcome& out) {
  if (!filter_.focused()) return false;
  // Enter asks for the filter as typed, even when it equals the applied one, and leaves focus in
  // the field.
  if (key.key == vumo_ui::Key::Enter) {
    out.handled(intent::FilterData{filter_.text()});
    return true;
  }
  if (key.key == vumo_ui::Key::Escape) {
    // Escape discards edits that were not applied by restoring the applied filter, then hands
    // focus to the grid.
    filter_.set_text(session.data_filter());
    filter_.set_focused(false);
    grid_.set_focused(true);
    out.handled();
    return true;
  }
  // Other keys go to the input. When the input does not consume them the result is false, so the
  // caller can handle them.
  if (filter_.handle_event(event)) {
    out.handled();
    return true;
  }
  return false;
}

// Acts only while the filter has focus, and returns false when the input does not consume the
// event.
bool DataTab::text(const vumo_ui::Event& event, EventOutcome& out) {
  if (!filter_.focused()) return false;
  if (!filter_.handle_event(event)) return false;
  out.handled();
  return true;
}

// row_hit gives none above the rows, and that clears the hover.
void DataTab::pointer_moved(Point p) {
  grid_.set_hovered_row(grid_.row_hit(p.y));
}

// The row count comes from the Session's current page, or 0 when there is none, and it limits how
// far the grid scrolls.
bool DataTab::wheel(const vumo_ui::Wheel& wheel, bool shift, const Session& session) {
  if (!grid_.rect().contains(wheel.pos)) return false;
  grid_.handle_wheel(wheel, shift, session.data_page() ? session.data_page()->rows.size() : 0);
  return true;
}

// Empty when no page is shown. Otherwise it gives a toolbar for the pager, then the filter field,
// the Apply button and the table, with bounds taken from rects_ of the last draw.
std::vector<AccessNode> DataTab::accessibility(const Session& session) const {
  std::vector<AccessNode> nodes;
  const QueryResult* page = shown_page(session);
  if (page == nullptr) return nodes;
  // shown_page returns a page only when a relation is selected, so this dereference follows from
  // the check above.
  const auto& selected = *session.selected_relation();
  AccessNode pager("toolbar", "Pages");
  pager.with_id("db.data.pager")
      .with_description(page_caption(selected, session.data_total(), session.page_offset(),
                                     page->rows.size(), !session.data_filter().empty()));
  // Both arrays follow PAGER_IDS order, so index i names the same button in all three.
  const Rect* rects[] = {&rects_.first, &rects_.previous, &rects_.next, &rects_.last};
  const char* labels[] = {"First page", "Previous page", "Next page", "Last page"};
  for (int i = 0; i < 4; ++i) {
    AccessNode button("button", labels[i]);
    button.with_id(std::string("db.data.") + PAGER_IDS[i]).with_bounds(*rects[i]);
    if (!target(PAGER_IDS[i], session)) button.with_state("unavailable");
    pager.add_child(std::move(button));
  }
  for (int i = 0; i < 3; ++i) {
    // Ids such as "db.data.page-size:500" are exactly the ones action compares against.
    AccessNode size("radio button", count(DATA_PAGE_SIZES[i]) + " rows per page");
    size.with_id("db.data.page-size:" + count(DATA_PAGE_SIZES[i])).with_bounds(rects_.sizes[i]);
    if (session.page_size() == DATA_PAGE_SIZES[i]) size.with_state("selected");
    pager.add_child(std::move(size));
  }
  nodes.push_back(std::move(pager));

  AccessNode filter("text field", "WHERE condition");
  // The value is the text being edited, while the description is the filter the Session applied.
  // The two can differ until Apply or Enter.
  filter.with_id("db.data.filter")
      .with_value(filter_.text())
      .with_description(session.data_filter().empty() ? "No filter"
                                                      : "Applied: " + session.data_filter())
      .with_bounds(rects_.filter);
  if (filter_.focused()) filter.with_state("focused");
  nodes.push_back(std::move(filter));
  AccessNode apply("button", "Apply filter");
  apply.with_id("db.data.apply").with_bounds(rects_.apply);
  nodes.push_back(std::move(apply));

  AccessNode rows("table", "Table rows");
  rows.with_id("db.data-results")
      .with_value(std::to_string(page->rows.size()) + " rows")
      .with_description(grid_.cursor_description(*page))
      .with_bounds(grid_.rect());
  if (grid_.focused()) rows.with_state("focused");
  nodes.push_back(std::move(rows));
  return nodes;
}

// Every control id handled here starts with "db.data", including "db.data-results", so any other
// id returns at once.
bool DataTab::action(std::string_view control_id, ActionKind kind,
                     const std::optional<std::string>& value, const Session& session,
                     EventOutcome& out) {
  if (!control_id.starts_with("db.data")) return false;
  if (control_id == "db.data.filter") {
    // Setting the value only changes the text. It is applied later by a Default action on Apply or
    // by Enter.
    if (kind == ActionKind::SetValue && value) {
      filter_.set_text(*value);
      out.handled();
      return true;
    }
    if (kind == ActionKind::Focus || kind == ActionKind::Default) {
      filter_.set_focused(true);
      grid_.set_focused(false);
      out.handled();
      return true;
    }
    return false;
  }
  if (control_id == "db.data-results" &&
      (kind == ActionKind::Focus || kind == ActionKind::Default)) {
    filter_.set_focused(false);
    grid_.set_focused(true);
    out.handled();
    return true;
  }
  // Apply, the pager buttons and the page sizes respond only to the Default action.
  if (kind != ActionKind::Default) return false;
  if (control_id == "db.data.apply") {
    out.handled(intent::FilterData{filter_.text()});
    return true;
  }
  // Pager ids resolve the same way a press does: a disabled button is consumed with no intent.
  for (const char* name : PAGER_IDS) {
    if (control_id == std::string("db.data.") + name) {
      if (const auto offset = target(name, session)) {
        out.handled(intent::BrowsePage{*offset});
      } else {
        out.handled();
      }
      return true;
    }
  }
  for (std::uint64_t size : DATA_PAGE_SIZES) {
    if (control_id == "db.data.page-size:" + count(size)) {
      out.handled(intent::PageSize{size});
      return true;
    }
  }
  return false;
}

}  // namespace db_client
