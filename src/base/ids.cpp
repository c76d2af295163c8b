// base/ids.cpp
#include "base/ids.h"

#include <sys/random.h>

#include <cerrno>
#include <random>

namespace base {

// getrandom may return fewer bytes than asked, so the loop keeps filling from `filled`; an
// interrupted call (EINTR) is retried and any other error stops the loop.
void random_bytes(std::span<std::uint8_t> out) {
  std::size_t filled = 0;
  while (filled < out.size()) {
    const ssize_t n = ::getrandom(out.data() + filled, out.size() - filled, 0);
    if (n > 0) {
      filled += static_cast<std::size_t>(n);
    } else if (n < 0 && errno != EINTR) {
      break;
    }
  }
  // Whatever getrandom left unfilled comes from std::random_device, one byte per call.
  if (filled < out.size()) {
    // Only on kernels without getrandom: the library's source is the same device.
    std::random_device device;
    for (std::size_t i = filled; i < out.size(); ++i) out[i] = static_cast<std::uint8_t>(device());
  }
}

std::string to_hex(std::span<const std::uint8_t> bytes) {
  static constexpr char DIGITS[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (const std::uint8_t b : bytes) {
    // High nibble first, then low: 0xA7 gives "a7".
    out.push_back(DIGITS[b >> 4]);
    out.push_back(DIGITS[b & 15]);
  }
  return out;
}

namespace {
// Only lower-case letters count, so "A7" fails to parse.
int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}
}  // namespace

bool parse_hex(std::string_view text, std::span<std::uint8_t> out) {
  // The text must be exactly twice the byte count: 16 bytes need 32 digits.
  if (text.size() != out.size() * 2) return false;
  for (std::size_t i = 0; i < out.size(); ++i) {
    const int hi = hex_digit(text[2 * i]);
    const int lo = hex_digit(text[2 * i + 1]);
    if (hi < 0 || lo < 0) return false;
    // "a7" gives 10 × 16 + 7 = 167.
    out[i] = static_cast<std::uint8_t>(hi * 16 + lo);
  }
  return true;
}

}  // namespace base
