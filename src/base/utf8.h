// base/utf8.h
//
// UTF-8 validation, lossy decoding and encoding with one replacement policy
// everywhere: a maximal invalid subpart (the longest prefix of a sequence
// that could still have become valid, at least one byte) becomes one U+FFFD,
// as Unicode's "substitution of maximal subparts" recommends. So the same
// bytes give the same text in the engines, the document and the widgets.
// Pure functions, safe on any thread.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>

namespace base {

[[nodiscard]] bool is_valid_utf8(std::string_view bytes);

// The text with every maximal invalid subpart replaced by U+FFFD.
[[nodiscard]] std::string lossy_utf8(std::string_view bytes);

// Length of the valid sequence starting at `i` (1…4), or 0 when the bytes
// there do not start a valid sequence. REQUIRES: i < bytes.size().
[[nodiscard]] std::size_t utf8_sequence_length(std::string_view bytes, std::size_t i);

// The character at `i` and the number of bytes it takes; a maximal invalid
// subpart decodes as U+FFFD with its length. REQUIRES: i < bytes.size().
[[nodiscard]] std::pair<char32_t, std::size_t> utf8_decode_at(std::string_view bytes,
                                                              std::size_t i);

// Every character of `bytes` (invalid subparts as U+FFFD).
[[nodiscard]] std::u32string utf8_decode(std::string_view bytes);

// Appends the UTF-8 form of `c` (a Unicode scalar value; anything else is
// written as U+FFFD).
void utf8_append(std::string& out, char32_t c);

}  // namespace base
