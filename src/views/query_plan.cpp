// views/query_plan.cpp — reading each engine's EXPLAIN answer, and the plan
// view of the Query tab.
#include "views/query_plan.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>

namespace db_client {

using nlohmann::json;
using vumo_ui::AccessNode;
using vumo_ui::Rect;

namespace {

// Both values are unscaled and pass through canvas.em, so rows and indents grow with the text
// scale.
constexpr double LINE = 22;
constexpr double INDENT = 18;

// Whole values (within 1e-9) below 1e15 print without decimals; all others print with `decimals`
// places. Example: 200.0 gives "200", and 41.5 with 2 decimals gives "41.50".
std::string number_text(double value, int decimals) {
  char text[64];
  if (std::fabs(value - std::round(value)) < 1e-9 && std::fabs(value) < 1e15) {
    std::snprintf(text, sizeof text, "%.0f", value);
  } else {
    std::snprintf(text, sizeof text, "%.*f", decimals, value);
  }
  return text;
}

// A JSON number, or a number written as a text (MySQL's cost_info).
std::optional<double> number(const json& object, std::string_view key) {
  // strtod reads only a leading number, so "12.5 ms" gives 12.5 and "abc" gives nullopt. A missing
  // key or any other JSON type also gives nullopt.
  const auto it = object.find(key);
  if (it == object.end()) return std::nullopt;
  if (it->is_number()) return it->get<double>();
  if (it->is_string()) {
    const std::string& text = it->get_ref<const std::string&>();
    char* end = nullptr;
    const double value = std::strtod(text.c_str(), &end);
    if (end != text.c_str()) return value;
  }
  return std::nullopt;
}

// A string is returned as is. An array joins its string elements with ", " and skips the rest. A
// missing key or any other type gives "".
std::string text(const json& object, std::string_view key) {
  const auto it = object.find(key);
  if (it == object.end()) return {};
  if (it->is_string()) return it->get<std::string>();
  if (it->is_array()) {
    std::string out;
    for (const json& part : *it) {
      if (!part.is_string()) continue;
      if (!out.empty()) out += ", ";
      out += part.get<std::string>();
    }
    return out;
  }
  return {};
}

// "ordering_operation" → "Ordering operation".
std::string humanize(std::string_view key) {
  // Underscores and hyphens become spaces, and a lowercase ASCII first letter is made uppercase by
  // subtracting 32.
  std::string out;
  for (char c : key) out += c == '_' || c == '-' ? ' ' : c;
  if (!out.empty() && out[0] >= 'a' && out[0] <= 'z') out[0] = static_cast<char>(out[0] - 32);
  return out;
}

// Joins the first cell of every non-empty row, since a plan may arrive split over rows; a non-text
// cell fails. The truncation check comes before parsing, so a cut plan reports its size limit
// instead of a parse error. parse with exceptions off returns a discarded value on bad input.
Result<json> plan_json(const QueryResult& result) {
  if (result.rows.empty() || result.rows[0].empty()) return fail("the engine returned no plan");
  std::string text;
  for (const Row& row : result.rows) {
    if (row.empty()) continue;
    const auto* cell = std::get_if<std::string>(&row[0]);
    if (cell == nullptr) return fail("the engine's plan is not a text");
    text += *cell;
  }
  if (text.ends_with(TRUNCATION_MARKER)) {
    return fail("the plan is longer than a result cell keeps (" +
                std::to_string(MAX_CELL_TEXT_BYTES / 1024) + " KiB) and cannot be shown");
  }
  json parsed = json::parse(text, nullptr, false);
  if (parsed.is_discarded()) return fail("the engine's plan is not valid JSON");
  return parsed;
}

// ---- PostgreSQL ----------------------------------------------------------------------

PlanNode postgres_node(const json& plan) {
  // Builds the label from the node type, then a join type (unless "Inner", and only for types
  // containing "Join"), the relation and a differing alias, then the index. Example: "Hash Join"
  // with join "Left" gives "Left Hash Join", and "Seq Scan" on "orders" alias "o" gives "Seq Scan
  // on orders o".
  PlanNode node;
  std::string label = text(plan, "Node Type");
  const std::string join = text(plan, "Join Type");
  if (!join.empty() && label.find("Join") != std::string::npos && join != "Inner") {
    label = join + " " + label;
  }
  const std::string relation = text(plan, "Relation Name");
  if (!relation.empty()) {
    label += " on " + relation;
    const std::string alias = text(plan, "Alias");
    if (!alias.empty() && alias != relation) label += " " + alias;
  }
  const std::string index = text(plan, "Index Name");
  if (!index.empty()) label += " using " + index;
  node.label = label.empty() ? "Plan" : label;
  // Conditions are joined with a middle dot in this fixed order, whatever order the JSON has.
  for (const char* key : {"Index Cond", "Hash Cond", "Merge Cond", "Join Filter", "Filter",
                          "Sort Key", "Group Key"}) {
    const std::string part = text(plan, key);
    if (part.empty()) continue;
    if (!node.detail.empty()) node.detail += " \u00b7 ";
    node.detail += std::string(key) + ": " + part;
  }
  node.cost = number(plan, "Total Cost");
  node.rows = number(plan, "Plan Rows");
  node.actual_rows = number(plan, "Actual Rows");
  node.actual_ms = number(plan, "Actual Total Time");
  // Children come from "Plans" recursively; non-object elements are skipped.
  if (const auto it = plan.find("Plans"); it != plan.end() && it->is_array()) {
    for (const json& child : *it) {
      if (child.is_object()) node.children.push_back(postgres_node(child));
    }
  }
  return node;
}

Result<PlanNode> postgres_plan(const QueryResult& result) {
  auto parsed = plan_json(result);
  if (!parsed) return fail(parsed.error());
  // An answer that is a non-empty array uses its first element; otherwise the parsed value itself
  // is used. An empty array therefore fails the object check below.
  const json& root = parsed->is_array() && !parsed->empty() ? (*parsed)[0] : *parsed;
  if (!root.is_object() || !root.contains("Plan") || !root["Plan"].is_object()) {
    return fail("the engine's plan has no \"Plan\"");
  }
  return postgres_node(root["Plan"]);
}

// ---- MySQL and MariaDB ------------------------------------------------------------------

void mysql_children(const json& object, PlanNode& parent);

// The label is the table name with its access type in parentheses. Rows prefer
// rows_examined_per_scan and fall back to rows. Cost prefers cost_info.prefix_cost and falls back
// to cost. Object members nested in the table become children too.
PlanNode mysql_table(const json& table) {
  PlanNode node;
  node.label = text(table, "table_name");
  const std::string access = text(table, "access_type");
  if (!access.empty()) node.label += " (" + access + ")";
  const std::string key = text(table, "key");
  if (!key.empty()) node.detail = "key: " + key;
  const std::string condition = text(table, "attached_condition");
  if (!condition.empty()) {
    if (!node.detail.empty()) node.detail += " \u00b7 ";
    node.detail += "condition: " + condition;
  }
  node.rows = number(table, "rows_examined_per_scan");
  if (!node.rows) node.rows = number(table, "rows");
  node.actual_rows = number(table, "r_rows");
  node.actual_ms = number(table, "r_table_time_ms");
  if (const auto it = table.find("cost_info"); it != table.end() && it->is_object()) {
    node.cost = number(*it, "prefix_cost");
  }
  if (!node.cost) node.cost = number(table, "cost");
  mysql_children(table, node);
  return node;
}

// The label is the humanized key. query_block is renamed "Query block" and gets " #" plus
// select_id when that is present.
PlanNode mysql_block(std::string_view key, const json& value) {
  PlanNode node;
  node.label = humanize(key);
  if (key == "query_block") {
    node.label = "Query block";
    if (const auto id = number(value, "select_id")) node.label += " #" + number_text(*id, 0);
  }
  if (const auto it = value.find("cost_info"); it != value.end() && it->is_object()) {
    node.cost = number(*it, "query_cost");
  }
  if (!node.cost) node.cost = number(value, "cost");
  node.actual_ms = number(value, "r_total_time_ms");
  mysql_children(value, node);
  return node;
}

// Nodes for the members of `object` that are parts of the plan: tables,
// blocks and operations (objects) and lists of them (arrays).
void mysql_children(const json& object, PlanNode& parent) {
  // nlohmann's default json keeps object keys sorted, so children appear in key order, not
  // document order. Scalars and the three skipped keys add nothing. A "table" object becomes a
  // table node and any other object a block node. An array becomes a list node holding the plan
  // parts of its object elements, and an empty list is dropped.
  if (!object.is_object()) return;
  for (const auto& [key, value] : object.items()) {
    if (key == "cost_info" || key == "used_columns" || key == "possible_keys") continue;
    if (value.is_object()) {
      parent.children.push_back(key == "table" ? mysql_table(value) : mysql_block(key, value));
    } else if (value.is_array()) {
      PlanNode list;
      list.label = humanize(key);
      for (const json& element : value) {
        if (element.is_object()) mysql_children(element, list);
      }
      if (list.children.empty()) continue;
      // A list of one kind of thing (nested_loop: tables) keeps its name.
      parent.children.push_back(std::move(list));
    }
  }
}

// Everything is gathered under a "Statement" root. When only one part results, usually the query
// block, that part becomes the root itself.
Result<PlanNode> mysql_plan(const QueryResult& result) {
  auto parsed = plan_json(result);
  if (!parsed) return fail(parsed.error());
  if (!parsed->is_object()) return fail("the engine's plan is not a JSON object");
  PlanNode root;
  root.label = "Statement";
  mysql_children(*parsed, root);
  if (root.children.empty()) return fail("the engine's plan has no query block");
  if (root.children.size() == 1) return std::move(root.children[0]);
  return root;
}

// ---- SQLite -------------------------------------------------------------------------------

Result<PlanNode> sqlite_plan(const QueryResult& result) {
  // Finds a column by exact name; the three required columns may sit at any position.
  const auto column = [&](std::string_view name) -> std::optional<std::size_t> {
    for (std::size_t i = 0; i < result.columns.size(); ++i) {
      if (result.columns[i] == name) return i;
    }
    return std::nullopt;
  };
  const auto id = column("id");
  const auto parent = column("parent");
  const auto detail = column("detail");
  if (!id || !parent || !detail) return fail("the engine's plan has no id, parent and detail");
  PlanNode root;
  root.label = "Query plan";
  // Rows come parents first; each node is placed under the node of its parent id.
  std::map<std::int64_t, std::vector<std::size_t>> path;  // id → child indexes from the root
  for (const Row& row : result.rows) {
    // at() throws if a row is shorter than a column's index.
    const auto* own = std::get_if<std::int64_t>(&row.at(*id));
    const auto* up = std::get_if<std::int64_t>(&row.at(*parent));
    const auto* label = std::get_if<std::string>(&row.at(*detail));
    if (own == nullptr || up == nullptr || label == nullptr) {
      return fail("the engine's plan has a row of another shape");
    }
    std::vector<std::size_t> where;
    PlanNode* under = &root;
    if (const auto it = path.find(*up); it != path.end()) {
      where = it->second;
      for (std::size_t step : where) under = &under->children[step];
    }
    PlanNode node;
    node.label = *label;
    under->children.push_back(std::move(node));
    where.push_back(under->children.size() - 1);
    path[*own] = std::move(where);
  }
  return root;
}

// ---- Drawing -----------------------------------------------------------------------------

struct Line {
  // Points into the PlanNode tree, so a Line is only valid while that tree is unchanged, within
  // one draw.
  const PlanNode* node;
  std::size_t depth;
};

// Depth-first preorder: each node comes before its children, which matches the order the lines are
// drawn.
void flatten(const PlanNode& node, std::size_t depth, std::vector<Line>& out) {
  out.push_back({&node, depth});
  for (const PlanNode& child : node.children) flatten(child, depth + 1, out);
}

// The description is the figures followed by the detail, with a middle dot between them when both
// exist.
AccessNode access_node(const PlanNode& node) {
  AccessNode item("tree item", node.label);
  std::string description = plan_figures(node);
  if (!node.detail.empty()) {
    description += (description.empty() ? "" : " \u00b7 ") + node.detail;
  }
  if (!description.empty()) item.with_description(description);
  if (!node.children.empty()) item.with_state("expanded");
  for (const PlanNode& child : node.children) item.add_child(access_node(child));
  return item;
}

}  // namespace

// SQLite breaks out of the switch, so it, and any value the switch does not list, is read as
// SQLite's id/parent/detail table.
Result<PlanNode> read_plan(EngineKind engine, const QueryResult& result) {
  switch (engine) {
    case EngineKind::PostgreSQL:
      return postgres_plan(result);
    case EngineKind::MySQL:
      return mysql_plan(result);
    case EngineKind::SQLite:
      break;
  }
  return sqlite_plan(result);
}

// Example: cost 41.5 and rows 200 give "cost 41.50 · rows 200". The "actual" part appears only
// when at least one actual figure is present.
std::string plan_figures(const PlanNode& node) {
  std::vector<std::string> parts;
  if (node.cost) parts.push_back("cost " + number_text(*node.cost, 2));
  if (node.rows) parts.push_back("rows " + number_text(*node.rows, 1));
  if (node.actual_rows || node.actual_ms) {
    std::string actual = "actual";
    if (node.actual_rows) actual += " " + number_text(*node.actual_rows, 1) + " rows";
    if (node.actual_ms) actual += " in " + number_text(*node.actual_ms, 3) + " ms";
    parts.push_back(std::move(actual));
  }
  std::string out;
  for (const auto& part : parts) out += (out.empty() ? "" : " \u00b7 ") + part;
  return out;
}

bool PlanView::adopt(const Session& session) {
  // Comparing the generation keeps the same plan from being read again each frame. The method
  // returns true only when a new plan was taken.
  if (session.plan_generation() == adopted_ || !session.plan()) return false;
  adopted_ = session.plan_generation();
  const Session::Plan& plan = *session.plan();
  auto read = read_plan(plan.engine, plan.result);
  // Both fields are cleared first, so after this exactly one of the tree and the error is set.
  root_.reset();
  error_.reset();
  if (read) {
    root_ = std::move(*read);
  } else {
    error_ = "Couldn't read the plan: " + read.error();
  }
  // The title is the statement's first line, trimmed, with an ellipsis added when more lines
  // follow. Scrolling restarts at the top.
  const std::size_t end = plan.statement.find('\n');
  title_ = std::string(trim_unicode(plan.statement.substr(0, end))) +
           (end != std::string::npos ? " \u2026" : "");
  if (plan.analyzed) title_ += "   (ran, with actual timings)";
  first_line_ = 0;
  return true;
}

void PlanView::draw(const Canvas& canvas, const Rect& rect) {
  rect_ = rect;
  // line_ is kept for wheel(), which turns pixel deltas into lines.
  line_ = canvas.em(LINE);  // rows and indents grow with the text scale
  const auto& colors = canvas.colors();
  canvas.scene.fill_rounded_rect(rect, vumo_ui::corner_radius(rect, 6), colors.surface);
  canvas.scene.stroke_rounded_rect(rect, vumo_ui::corner_radius(rect, 6), colors.border, 1);
  canvas.renderer.draw_text(
      canvas.scene,
      vumo_ui::elide(canvas.renderer, "Plan: " + title_, 12, std::max(rect.width() - 24, 0.0)),
      colors.text_muted, {rect.x0 + 12, rect.y0 + canvas.em(8)}, 12, rect.width() - 24);
  // An error is drawn in place of the tree, with nothing below it.
  if (error_) {
    canvas.renderer.draw_text(canvas.scene, *error_, colors.danger,
                              {rect.x0 + 12, rect.y0 + canvas.em(32)}, 12.5, rect.width() - 24);
    return;
  }
  if (!root_) return;
  std::vector<Line> lines;
  flatten(*root_, 0, lines);
  // The clip starts below the title row, so lines scrolled under it cannot draw over the title.
  canvas.scene.push_clip({rect.x0 + 1, rect.y0 + canvas.em(28), rect.x1 - 1, rect.y1 - 1}, 1.0);
  double y = rect.y0 + canvas.em(30);
  // Clamps here because wheel() bounds first_line_ only from below; scrolling past the end shows
  // the last line.
  first_line_ = std::min(first_line_, lines.empty() ? 0 : lines.size() - 1);
  for (std::size_t i = first_line_; i < lines.size() && y < rect.y1; ++i, y += line_) {
    const PlanNode& node = *lines[i].node;
    const double x = rect.x0 + 12 + canvas.em(INDENT) * static_cast<double>(lines[i].depth);
    const std::string glyph = node.children.empty() ? "\u2022 " : "\u25be ";
    const std::string label = glyph + node.label;
    canvas.renderer.draw_text(canvas.scene, label, colors.text, {x, y + canvas.em(3)}, 12.5,
                              std::max(40.0, rect.x1 - x - 12));
    // Figures and detail follow the label 16 units to its right, and are drawn only when at least
    // 40 units remain before the edge.
    const double label_w = canvas.renderer.measure(label, 12.5);
    std::string rest = plan_figures(node);
    if (!node.detail.empty()) rest += (rest.empty() ? "" : "   ") + node.detail;
    const double rest_x = x + label_w + 16;
    if (!rest.empty() && rest_x < rect.x1 - 40) {
      canvas.renderer.draw_text(canvas.scene, rest, colors.text_muted, {rest_x, y + canvas.em(4)},
                                11.5, rect.x1 - rest_x - 12);
    }
  }
  canvas.scene.pop_clip();
}

bool PlanView::wheel(const vumo_ui::Wheel& wheel) {
  if (!rect_.contains(wheel.pos)) return false;
  double lines = 0;
  // A line delta scrolls 3 lines per step. A pixel delta is divided by the line height and wins
  // when both are present. Example: pixel y -44 with line_ 22 moves down 2 lines. Only the lower
  // bound is applied here.
  if (wheel.line_delta) lines = -wheel.line_delta->y * 3;
  if (wheel.pixel_delta) lines = -wheel.pixel_delta->y / line_;
  const auto delta = static_cast<std::ptrdiff_t>(std::lround(lines));
  first_line_ = static_cast<std::size_t>(
      std::max<std::ptrdiff_t>(0, static_cast<std::ptrdiff_t>(first_line_) + delta));
  return true;
}

std::optional<AccessNode> PlanView::accessibility() const {
  if (!has_plan()) return std::nullopt;
  AccessNode tree("tree", "Query plan");
  tree.with_id("db.query-plan").with_bounds(rect_).with_description(title_);
  // A read error is exposed as the tree's value, alongside the title in the description.
  if (error_) tree.with_value(*error_);
  if (root_) tree.add_child(access_node(*root_));
  return tree;
}

}  // namespace db_client
