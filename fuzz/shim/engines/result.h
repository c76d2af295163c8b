// fuzz/shim/engines/result.h — stands in for engines/result.h in the fuzz
// build when the compiler cannot build libstdc++'s <expected> (clang before
// 16 lacks the concepts it needs). Only the members the decoders use.
#pragma once

#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

namespace std {

// Holds one error value of type E. error() on an rvalue moves the value out, which is how both
// expected constructors that take an unexpected get their error without copying it.
template <class E>
class unexpected {
 public:
  constexpr explicit unexpected(E e) : e_(std::move(e)) {}
  constexpr E& error() & { return e_; }
  constexpr E&& error() && { return std::move(e_); }

 private:
  E e_;
};
template <class E>
unexpected(E) -> unexpected<E>;

// Keeps either the value or the error in one variant: alternative 0 is the value and alternative 1
// is the error, so has_value() only has to test the index.
template <class T, class E>
class expected {
 public:
  // The constraint keeps this constructor from matching an expected, so copies and moves still use
  // the implicit members instead of trying to wrap one expected inside another.
  template <class U = T>
  requires(std::is_constructible_v<T, U> && !std::is_same_v<std::remove_cvref_t<U>, expected>)
      expected(U&& value)
      : v_(std::in_place_index<0>, std::forward<U>(value)) {}
  template <class G>
  expected(unexpected<G> u) : v_(std::in_place_index<1>, std::move(u).error()) {}

  [[nodiscard]] bool has_value() const { return v_.index() == 0; }
  explicit operator bool() const { return has_value(); }
  // These use std::get, so reading the value of a failed result, or the error of a successful one,
  // throws std::bad_variant_access.
  T& operator*() { return std::get<0>(v_); }
  const T& operator*() const { return std::get<0>(v_); }
  T* operator->() { return &std::get<0>(v_); }
  const T* operator->() const { return &std::get<0>(v_); }
  E& error() { return std::get<1>(v_); }
  const E& error() const { return std::get<1>(v_); }

 private:
  std::variant<T, E> v_;
};

// For void results, success is an empty optional: a default-constructed Status has succeeded, and
// only an unexpected sets an error.
template <class E>
class expected<void, E> {
 public:
  expected() = default;
  template <class G>
  expected(unexpected<G> u) : e_(std::move(u).error()) {}

  [[nodiscard]] bool has_value() const { return !e_.has_value(); }
  explicit operator bool() const { return has_value(); }
  // Dereferences the optional, so call it only after has_value() has returned false.
  E& error() { return *e_; }
  const E& error() const { return *e_; }

 private:
  std::optional<E> e_;
};

}  // namespace std

namespace db_client {

// Results carry a std::string message as their error; fail(text) builds that error side, and it
// converts to a Result of any type or to a Status.
template <class T>
using Result = std::expected<T, std::string>;
using Status = Result<void>;

inline std::unexpected<std::string> fail(std::string text) {
  return std::unexpected<std::string>(std::move(text));
}

}  // namespace db_client
