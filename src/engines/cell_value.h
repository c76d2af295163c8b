// engines/cell_value.h
//
// One value of a result cell and a row of them: the five kinds every engine
// produces and every view reads (Null, Int, Float, Text, Bytes).
#pragma once

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

namespace db_client {

struct NullValue {
  friend bool operator==(NullValue, NullValue) = default;
};
// A binary value: its length, and its first bytes (all of them unless the
// value is longer than the engine's cell cap; see value.h).
struct BytesValue {
  std::uint64_t length = 0;
  std::string head;
  [[nodiscard]] bool complete() const { return head.size() == length; }
  friend bool operator==(const BytesValue&, const BytesValue&) = default;
};

// Null, Int, Float, Text (at most the cell cap plus the marker), Bytes.
using CellValue = std::variant<NullValue, std::int64_t, double, std::string, BytesValue>;
using Row = std::vector<CellValue>;

[[nodiscard]] inline bool is_null(const CellValue& v) {
  return std::holds_alternative<NullValue>(v);
}
[[nodiscard]] inline bool is_numeric(const CellValue& v) {
  return std::holds_alternative<std::int64_t>(v) || std::holds_alternative<double>(v);
}

}  // namespace db_client
