// base/utf8.cpp — one reading of lead bytes serves validation, lossy
// decoding and character decoding.
#include "base/utf8.h"

namespace base {

namespace {

// What a lead byte promises: the sequence length (0 for a byte that cannot
// start one) and the range its second byte must lie in.
struct Lead {
  std::size_t length = 0;
  unsigned char lo = 0x80, hi = 0xBF;
};

Lead lead_of(unsigned char c) {
  if (c < 0x80) return {1, 0, 0};
  if (c >= 0xC2 && c <= 0xDF) return {2};
  if (c >= 0xE0 && c <= 0xEF) {
    return {3, static_cast<unsigned char>(c == 0xE0 ? 0xA0 : 0x80),
            static_cast<unsigned char>(c == 0xED ? 0x9F : 0xBF)};
  }
  if (c >= 0xF0 && c <= 0xF4) {
    return {4, static_cast<unsigned char>(c == 0xF0 ? 0x90 : 0x80),
            static_cast<unsigned char>(c == 0xF4 ? 0x8F : 0xBF)};
  }
  return {};
}

// Number of bytes at `i` that belong to the sequence its lead byte starts:
// the whole sequence when it is valid, else the maximal prefix that could
// still have become one.
std::size_t sequence_prefix(std::string_view s, std::size_t i, const Lead& lead) {
  const auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[i + k]); };
  std::size_t k = 1;
  if (i + k < s.size() && b(k) >= lead.lo && b(k) <= lead.hi) {
    ++k;
    while (k < lead.length && i + k < s.size() && (b(k) & 0xC0) == 0x80) ++k;
  }
  return k;
}

// Length of the maximal invalid subpart at `i` (at least 1).
std::size_t invalid_prefix(std::string_view s, std::size_t i) {
  const Lead lead = lead_of(static_cast<unsigned char>(s[i]));
  if (lead.length <= 1) return 1;
  return sequence_prefix(s, i, lead);
}

}  // namespace

std::size_t utf8_sequence_length(std::string_view s, std::size_t i) {
  const Lead lead = lead_of(static_cast<unsigned char>(s[i]));
  if (lead.length <= 1) return lead.length;
  return sequence_prefix(s, i, lead) == lead.length ? lead.length : 0;
}

bool is_valid_utf8(std::string_view bytes) {
  for (std::size_t i = 0; i < bytes.size();) {
    const std::size_t n = utf8_sequence_length(bytes, i);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

std::string lossy_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (std::size_t i = 0; i < bytes.size();) {
    const std::size_t n = utf8_sequence_length(bytes, i);
    if (n > 0) {
      out.append(bytes.substr(i, n));
      i += n;
    } else {
      out.append("\uFFFD");
      i += invalid_prefix(bytes, i);
    }
  }
  return out;
}

std::pair<char32_t, std::size_t> utf8_decode_at(std::string_view s, std::size_t i) {
  const std::size_t n = utf8_sequence_length(s, i);
  const auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[i + k]); };
  switch (n) {
    case 0:
      return {0xFFFD, invalid_prefix(s, i)};
    case 1:
      return {b(0), 1};
    case 2:
      return {static_cast<char32_t>(((b(0) & 0x1F) << 6) | (b(1) & 0x3F)), 2};
    case 3:
      return {static_cast<char32_t>(((b(0) & 0x0F) << 12) | ((b(1) & 0x3F) << 6) | (b(2) & 0x3F)),
              3};
    default:
      return {static_cast<char32_t>(((b(0) & 0x07) << 18) | ((b(1) & 0x3F) << 12) |
                                    ((b(2) & 0x3F) << 6) | (b(3) & 0x3F)),
              4};
  }
}

std::u32string utf8_decode(std::string_view bytes) {
  std::u32string out;
  out.reserve(bytes.size());
  for (std::size_t i = 0; i < bytes.size();) {
    const auto [c, n] = utf8_decode_at(bytes, i);
    out.push_back(c);
    i += n;
  }
  return out;
}

void utf8_append(std::string& out, char32_t c) {
  if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) c = 0xFFFD;
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

}  // namespace base
