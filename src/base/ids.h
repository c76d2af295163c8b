// base/ids.h
//
// Random identifiers and their hexadecimal text: document actor ids,
// operation ids and anything else that needs unguessable bytes. One
// generator (the kernel's getrandom) and one hex spelling (lower case).
// Safe on any thread.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace base {

// Fills `out` with bytes from the kernel's random source.
void random_bytes(std::span<std::uint8_t> out);

template <std::size_t N>
[[nodiscard]] std::array<std::uint8_t, N> random_array() {
  std::array<std::uint8_t, N> out{};
  random_bytes(out);
  return out;
}

// Lower-case hexadecimal text of `bytes`, two digits per byte.
[[nodiscard]] std::string to_hex(std::span<const std::uint8_t> bytes);

// Reads exactly out.size() bytes written as 2 × out.size() lower-case hex
// digits (the spelling to_hex writes); false (and `out` unspecified) for
// anything else, upper case included, so one id has one spelling.
[[nodiscard]] bool parse_hex(std::string_view text, std::span<std::uint8_t> out);

template <std::size_t N>
[[nodiscard]] std::optional<std::array<std::uint8_t, N>> parse_hex_array(std::string_view text) {
  std::array<std::uint8_t, N> out{};
  if (!parse_hex(text, out)) return std::nullopt;
  return out;
}

}  // namespace base
