// engines/uuid.h
//
// Version 4 UUIDs: ids of connections and saved queries, always written as
// 36-character lower-case hyphenated text where stored or sent.
#pragma once

#include <array>
#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace db_client {

struct Uuid {
  std::array<std::uint8_t, 16> bytes{};

  // A fresh random version 4 id.
  [[nodiscard]] static Uuid random();
  // Parses the hyphenated form (either case) or 32 plain hex digits; none
  // for anything else.
  [[nodiscard]] static std::optional<Uuid> parse(std::string_view text);
  // Lower-case hyphenated text, 36 characters.
  [[nodiscard]] std::string to_string() const;

  friend auto operator<=>(const Uuid&, const Uuid&) = default;
};

}  // namespace db_client
