// engines/value_formats.h
//
// Results as text in the exchange formats: CSV (files and the clipboard),
// tab-separated text (the grid's Copy), JSON (an array of objects), SQL
// INSERT statements and Markdown tables. Every value is written in full —
// texts as held, binary values as "\x" and their hex digits — and NULL stays
// apart from the text 'NULL' in every format that can tell them apart.
//
// A RowEncoder appends text to a caller's buffer: begin() once (header,
// opening bracket), row() per row in order, end() once. Pure functions of
// their input; any thread may use its own encoder.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "engines/value.h"

namespace db_client {

enum class TextFormat { Csv, Tsv, Json, SqlInsert, Markdown };

// "CSV", "tab-separated text", "JSON", "SQL INSERT statements", "Markdown".
[[nodiscard]] std::string_view text_format_label(TextFormat format);
// "csv", "tsv", "json", "sql", "md": the key in payloads and file names.
[[nodiscard]] std::string_view text_format_key(TextFormat format);
// The format named by its key; none for any other text.
[[nodiscard]] std::optional<TextFormat> parse_text_format(std::string_view key);

struct EncoderOptions {
  // CSV and TSV: write the column names as the first record.
  bool header = true;
  // SQL INSERT: the engine whose literal and identifier rules apply, and the
  // table the statements insert into.
  EngineKind engine = EngineKind::PostgreSQL;
  std::string table = "query_result";
};

class RowEncoder {
 public:
  RowEncoder(TextFormat format, std::vector<std::string> columns, EncoderOptions options = {});

  void begin(std::string& out);
  void row(const Row& row, std::string& out);
  void end(std::string& out);

 private:
  TextFormat format_;
  std::vector<std::string> columns_;
  std::vector<std::string> json_keys_;  // JSON: column names made unique
  std::string insert_prefix_;           // SQL: "INSERT INTO t (a, b) VALUES ("
  EncoderOptions options_;
  bool first_row_ = true;
};

// ---- Single fields -------------------------------------------------------------

// One CSV field. NULL is the empty unquoted field; everything else is
// enclosed in double quotes with inner quotes doubled, so the empty text is
// "". A text (header names included) whose first character after leading
// control characters and spaces is "=", "+", "-" or "@" gains a leading
// apostrophe unless the whole text is a plain decimal number; numbers never
// do.
void append_csv_field(std::string& out, const CellValue& cell);
void append_csv_text(std::string& out, std::string_view text);
// True when `text` would be read as a formula by a spreadsheet (the rule above).
[[nodiscard]] bool looks_like_formula(std::string_view text);
// "\x" followed by two lower-case hex digits per byte.
[[nodiscard]] std::string hex_literal(std::string_view bytes);
// The text a cell contributes to CSV, TSV and Markdown: display_text for
// numbers and texts, hex_literal for binary values; NULL is empty.
[[nodiscard]] std::string exchange_text(const CellValue& cell);
// A JSON string literal of `text` (UTF-8 kept, control characters escaped).
void append_json_string(std::string& out, std::string_view text);
// An SQL literal of `cell` for `engine`.
void append_sql_literal(std::string& out, const CellValue& cell, EngineKind engine);

// The whole of `rows` in `format`, for the clipboard.
[[nodiscard]] std::string encode_rows(TextFormat format, const std::vector<std::string>& columns,
                                      const std::vector<Row>& rows, EncoderOptions options = {});

}  // namespace db_client
