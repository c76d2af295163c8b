// libFuzzer target: binary arrays of any shape, under every element type the
// renderer knows (chosen by the first byte), decode to a bounded UTF-8 text
// or a failure reason, never a crash.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "engines/pg_values.h"

namespace {

constexpr std::uint32_t ARRAY_OIDS[] = {1000, 1001, 1003, 1005, 1007, 1009, 1014, 1015, 1016, 1021,
                                        1022, 199,  3807, 2951, 1182, 1183, 1115, 1185, 1231};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::size_t pick = data[0] % std::size(ARRAY_OIDS);
  const std::optional<db_client::PgType> type = db_client::builtin_pg_type(ARRAY_OIDS[pick]);
  if (!type) std::abort();
  const std::string_view bytes(reinterpret_cast<const char*>(data + 1), size - 1);
  db_client::Result<std::string> text = db_client::decode_pg_array(bytes, *type);
  if (text) {
    if (text->size() > 16384 + 15) std::abort();
    if (!db_client::is_valid_utf8(*text)) std::abort();
  } else if (text.error().empty()) {
    std::abort();
  }
  // Through the cell conversion as well.
  db_client::Result<db_client::CellValue> cell =
      db_client::convert_pg_cell(bytes.data(), bytes.size(), *type);
  if (cell.has_value() != text.has_value()) std::abort();
  return 0;
}
