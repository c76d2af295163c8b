// base/result.h
//
// Errors are values: every fallible operation returns a Result, whose error
// is the plain text a user may eventually read. The one declaration of the
// type; each layer imports it into its own namespace.
#pragma once

#include <expected>
#include <string>
#include <utility>

namespace base {

template <class T>
using Result = std::expected<T, std::string>;

// Success or an error text.
using Status = Result<void>;

inline std::unexpected<std::string> fail(std::string text) {
  return std::unexpected<std::string>(std::move(text));
}

}  // namespace base
