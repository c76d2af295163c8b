// host/ui/utf8_edit.h
//
// Byte-offset movement over UTF-8 text for the editing widgets: character
// and word boundaries, and conversion between byte offsets and character
// indexes (what text sources count in). Offsets are always on boundaries.
#pragma once

#include <cstddef>
#include <string_view>

namespace vumo_ui::utf8 {

[[nodiscard]] inline bool continuation(char c) {
  return (static_cast<unsigned char>(c) & 0xc0) == 0x80;
}

[[nodiscard]] inline std::size_t prev_char(std::string_view s, std::size_t i) {
  if (i == 0) return 0;
  --i;
  while (i > 0 && continuation(s[i])) --i;
  return i;
}

[[nodiscard]] inline std::size_t next_char(std::string_view s, std::size_t i) {
  if (i >= s.size()) return s.size();
  ++i;
  while (i < s.size() && continuation(s[i])) ++i;
  return i;
}

// Letters, digits, '_' and every non-ASCII character belong to words.
[[nodiscard]] inline bool word_byte(char c) {
  const auto u = static_cast<unsigned char>(c);
  return u >= 0x80 || (u >= '0' && u <= '9') || (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') ||
         u == '_' || u == '$';
}

[[nodiscard]] inline bool space_byte(char c) {
  return c == ' ' || c == '\t';
}

// Start of the word before `i`, skipping blanks first (Ctrl+Left).
[[nodiscard]] inline std::size_t prev_word(std::string_view s, std::size_t i) {
  while (i > 0 && space_byte(s[i - 1])) --i;
  if (i > 0 && s[i - 1] == '\n') return i - 1;
  if (i > 0 && word_byte(s[i - 1])) {
    while (i > 0 && word_byte(s[i - 1])) --i;
  } else if (i > 0) {
    while (i > 0 && !word_byte(s[i - 1]) && !space_byte(s[i - 1]) && s[i - 1] != '\n') --i;
  }
  return i;
}

// End of the word after `i`, skipping blanks first (Ctrl+Right).
[[nodiscard]] inline std::size_t next_word(std::string_view s, std::size_t i) {
  while (i < s.size() && space_byte(s[i])) ++i;
  if (i < s.size() && s[i] == '\n') return i + 1;
  if (i < s.size() && word_byte(s[i])) {
    while (i < s.size() && word_byte(s[i])) ++i;
  } else if (i < s.size()) {
    while (i < s.size() && !word_byte(s[i]) && !space_byte(s[i]) && s[i] != '\n') ++i;
  }
  return i;
}

// Number of characters in s[0, byte).
[[nodiscard]] inline std::size_t char_index(std::string_view s, std::size_t byte) {
  std::size_t n = 0;
  for (std::size_t i = 0; i < byte && i < s.size(); ++i) {
    if (!continuation(s[i])) ++n;
  }
  return n;
}

// Byte offset of character `index`, clamped to the end.
[[nodiscard]] inline std::size_t byte_of_char(std::string_view s, std::size_t index) {
  std::size_t seen = 0;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (!continuation(s[i])) {
      if (seen == index) return i;
      ++seen;
    }
  }
  return s.size();
}

}  // namespace vumo_ui::utf8
