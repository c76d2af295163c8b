// libFuzzer target: binary numeric values of any shape decode to a text or a
// failure reason, never a crash; a success is plain decimal text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "engines/pg_values.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  db_client::Result<std::string> text = db_client::decode_pg_numeric(bytes);
  if (text) {
    if (text->empty()) std::abort();
    if (*text != "NaN" && *text != "Infinity" && *text != "-Infinity") {
      for (char c : *text) {
        if (!((c >= '0' && c <= '9') || c == '.' || c == '-')) std::abort();
      }
    }
  } else if (text.error().empty()) {
    std::abort();
  }
  return 0;
}
