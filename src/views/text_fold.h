// views/text_fold.h
//
// Full Unicode lower-casing of UTF-8 text, as the grid's sort compares
// texts. Any thread.
#pragma once

#include <string>
#include <string_view>

namespace db_client {

// The text lower-cased character by character with the Unicode case
// mappings (special cases included, so "İ" becomes "i̇"). Bytes that are not
// valid UTF-8, and NUL characters, are kept as they are.
[[nodiscard]] std::string lower_text(std::string_view text);

}  // namespace db_client
