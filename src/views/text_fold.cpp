// views/text_fold.cpp
//
// glib carries the Unicode case tables (it comes with the host's text
// stack). g_utf8_strdown wants valid UTF-8, so the text is lowered in its
// longest valid stretches and every other byte is copied unchanged.

#include "views/text_fold.h"

#include <glib.h>

namespace db_client {

std::string lower_text(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    // ASCII stretches need no table: lower them in place.
    if (static_cast<unsigned char>(text[i]) < 0x80) {
      const char c = text[i];
      out.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c);
      ++i;
      continue;
    }
    const char* begin = text.data() + i;
    const char* end = nullptr;
    // Validates until the first invalid byte or NUL.
    g_utf8_validate(begin, static_cast<gssize>(text.size() - i), &end);
    const std::size_t valid = static_cast<std::size_t>(end - begin);
    if (valid == 0) {
      out.push_back(text[i]);
      ++i;
      continue;
    }
    gchar* lowered = g_utf8_strdown(begin, static_cast<gssize>(valid));
    if (lowered != nullptr) {
      out.append(lowered);
      g_free(lowered);
    } else {
      out.append(begin, valid);
    }
    i += valid;
  }
  return out;
}

}  // namespace db_client
