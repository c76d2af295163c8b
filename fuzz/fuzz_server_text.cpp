// libFuzzer target: texts a server sends, read by the engines. PostgreSQL
// value texts of every cell kind (chosen by the first byte) become exactly
// one cell, a bounded, valid UTF-8 text when not a number or a length; a
// MySQL error message and a statement (split by the first NUL) give a
// position inside the statement or none. Never a crash.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "engines/mysql_values.h"
#include "engines/pg_values.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const auto kind = static_cast<db_client::PgCellKind>(
      data[0] % (static_cast<unsigned>(db_client::PgCellKind::TimestampTz) + 1));
  const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
  db_client::Row row;
  db_client::append_pg_cell(row, text.data(), text.size(), kind, /*utf8_guaranteed=*/false);
  if (row.size() != 1) std::abort();
  if (const auto* shown = std::get_if<std::string>(&row.front())) {
    if (shown->size() > db_client::MAX_CELL_TEXT_BYTES + db_client::TRUNCATION_MARKER.size()) {
      std::abort();
    }
    if (!db_client::is_valid_utf8(*shown)) std::abort();
  }

  const std::size_t split = text.find('\0');
  const std::string_view message = text.substr(0, split);
  const std::string_view sql = split == std::string_view::npos ? "" : text.substr(split + 1);
  if (const auto at = db_client::mysql::error_offset(message, sql); at && *at > sql.size()) {
    std::abort();
  }
  return 0;
}
