// engines/result.h
//
// Errors are values: every fallible operation of the program returns a
// Result, whose error is the plain text a user may eventually read.
#pragma once

#include <expected>
#include <string>

namespace db_client {

template <class T>
using Result = std::expected<T, std::string>;

// Success or an error text.
using Status = Result<void>;

inline std::unexpected<std::string> fail(std::string text) {
  return std::unexpected<std::string>(std::move(text));
}

}  // namespace db_client
