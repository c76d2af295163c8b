// views/csv_export.h
//
// The CSV form of a query result: UTF-8 without a byte-order mark, every
// field quoted, records ending in a single line feed, and a leading
// apostrophe in front of texts that a spreadsheet would read as a formula.
// The file is always created new; an existing file is never overwritten.
// Used on the UI thread (the file is small: results are capped at 1000 rows).
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "engines/result.h"
#include "engines/value.h"

namespace db_client {

// One field: when `text`, after its leading characters up to U+0020 and
// U+007F are skipped, begins with "=", "+", "-" or "@", an apostrophe is put
// in front of the whole untrimmed text; every double quote is doubled; the
// result is enclosed in double quotes.
[[nodiscard]] std::string csv_field(std::string_view text);

// The fields encoded, joined by commas, followed by one line feed.
[[nodiscard]] std::string csv_record(std::span<const std::string> fields);

// Creates `path` as a new file (permission bits 0666 less the process's
// umask; fails when anything exists at `path`, a dangling link included)
// and writes the header record of `result.columns`, then one record per row
// in the result's order, each cell as its display_text. Returns the number
// of rows written (the header not counted). On failure returns the system's
// description of the error (e.g. "File exists"); records already written
// stay in the file.
[[nodiscard]] Result<std::uint64_t> write_csv_file(const std::string& path,
                                                   const QueryResult& result);

}  // namespace db_client
