// views/value_viewer.h
//
// The value viewer: one cell's value as the result holds it, in a box over
// the workspace — long text wrapped to the box, JSON indented, binary values
// as a hex dump with their size — with Copy, Save… and Close. The grid cuts
// cells at 60 characters; this is where a whole value is read. UI thread
// only.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engines/value.h"
#include "host/ui/access.h"
#include "host/ui/events.h"
#include "views/workspace_region.h"

namespace db_client {

// JSON text laid out with two spaces per level, one member or element per
// line; strings, numbers and keys keep their exact text. None when `text`
// is not a JSON object or array.
[[nodiscard]] std::optional<std::string> indent_json(std::string_view text);

// Sixteen bytes per line: offset, hex digits, printable ASCII.
[[nodiscard]] std::vector<std::string> hex_dump(std::string_view bytes);

class ValueViewer {
 public:
  // Shows `value` of column `column`.
  void open(std::string column, CellValue value);
  void close() { value_.reset(); }
  [[nodiscard]] bool is_open() const { return value_.has_value(); }

  void draw(const Canvas& canvas, const vumo_ui::Rect& window);
  // While open every event comes here: Escape closes, Control+C copies,
  // arrows, Page Up/Down and the wheel scroll; the buttons copy, save and
  // close. Copy and Save come back as intents.
  EventOutcome handle_event(const vumo_ui::Event& event);
  [[nodiscard]] vumo_ui::AccessNode accessibility() const;
  bool action(std::string_view control_id, vumo_ui::ActionKind kind, EventOutcome& out);

  // "{column} · text · 120 characters" and the like.
  [[nodiscard]] const std::string& heading() const { return heading_; }
  // The whole text the body shows (the value, indented or as a dump).
  [[nodiscard]] const std::string& body() const { return body_; }
  // What a cut value lacks, or empty.
  [[nodiscard]] const std::string& note() const { return note_; }
  [[nodiscard]] const std::vector<std::string>& lines() const { return lines_; }
  [[nodiscard]] std::size_t first_line() const { return first_line_; }

 private:
  void copy(EventOutcome& out) const;
  void save(EventOutcome& out) const;
  void scroll(std::int64_t lines);
  [[nodiscard]] std::size_t visible_lines() const;

  std::optional<CellValue> value_;
  std::string column_;
  std::string heading_;
  std::string body_;
  std::string note_;
  bool wraps_ = true;               // texts wrap; dumps and JSON keep their lines
  std::vector<std::string> lines_;  // body_ laid out for wrapped_width_
  double wrapped_width_ = -1;
  double scale_ = 1.0;  // the text scale of the last draw
  std::size_t first_line_ = 0;
  vumo_ui::Rect box_, body_rect_, copy_rect_, save_rect_, close_rect_;
};

}  // namespace db_client
