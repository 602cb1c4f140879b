// std::expected, also for toolchains whose standard library lacks it.
//
// GCC 12's <expected> needs the compiler's full C++20 concepts; clang 14
// (used for the libFuzzer builds) reads the same library headers without
// them and finds no std::expected. For such a compiler this header supplies
// the small subset the project uses, with the same names and meaning, so the
// code stays written against the standard type.
#pragma once

#include <version>

#if defined(__cpp_lib_expected)
#include <expected>
#else
#include <optional>
#include <type_traits>
#include <utility>
#include <variant>

namespace std {

// Wraps an error so that expected can tell it apart from a value, even when T and E are the same
// type. It only holds the error and hands it back.
template <typename E>
class unexpected {
 public:
  constexpr explicit unexpected(E error) : error_(std::move(error)) {}
  constexpr const E& error() const& noexcept { return error_; }
  constexpr E& error() & noexcept { return error_; }
  // The rvalue overload lets the converting constructors of expected move the error out instead of
  // copying it.
  constexpr E&& error() && noexcept { return std::move(error_); }

 private:
  E error_;
};

// Lets `std::unexpected(x.error())` deduce E from its argument, the form every error return in
// these files uses.
template <typename E>
unexpected(E) -> unexpected<E>;

template <typename T, typename E>
class expected;

// Holds either a T at variant index 0 or an E at index 1, and has_value only asks the index.
// Reading the wrong side goes through std::get, which throws std::bad_variant_access.
template <typename T, typename E>
class expected {
 public:
  using value_type = T;
  using error_type = E;

  // With no arguments the in-place constructor value-initialises T, so T must be
  // default-constructible for this constructor to be used.
  constexpr expected() : storage_(std::in_place_index<0>) {}
  // The constraint keeps an expected argument off this path, so copies and moves of the same type
  // use the implicit special members.
  template <typename U = T,
            typename = std::enable_if_t<std::is_constructible_v<T, U&&> &&
                                        !std::is_same_v<std::decay_t<U>, expected>>>
  constexpr expected(U&& value) : storage_(std::in_place_index<0>, std::forward<U>(value)) {}
  template <typename G>
  constexpr expected(const unexpected<G>& error) : storage_(std::in_place_index<1>, error.error()) {}
  template <typename G>
  constexpr expected(unexpected<G>&& error)
      : storage_(std::in_place_index<1>, std::move(error).error()) {}
  // Conversion from an expected of another value type, as the standard's.
  template <typename U, typename G,
            typename = std::enable_if_t<!std::is_same_v<U, T> && std::is_constructible_v<T, U&&>>>
  constexpr expected(expected<U, G>&& other)
      : storage_(other.has_value() ? storage_type(std::in_place_index<0>, std::move(*other))
                                   : storage_type(std::in_place_index<1>, std::move(other).error())) {}
  // Copy form of the conversion above. The error is built in place from a const G&, so G must be
  // able to construct an E.
  template <typename U, typename G,
            typename = std::enable_if_t<!std::is_same_v<U, T> && std::is_constructible_v<T, const U&>>>
  constexpr expected(const expected<U, G>& other)
      : storage_(other.has_value() ? storage_type(std::in_place_index<0>, *other)
                                   : storage_type(std::in_place_index<1>, other.error())) {}

  constexpr bool has_value() const noexcept { return storage_.index() == 0; }
  constexpr explicit operator bool() const noexcept { return has_value(); }

  constexpr T& value() & { return std::get<0>(storage_); }
  constexpr const T& value() const& { return std::get<0>(storage_); }
  constexpr T&& value() && { return std::get<0>(std::move(storage_)); }
  constexpr T& operator*() & { return std::get<0>(storage_); }
  constexpr const T& operator*() const& { return std::get<0>(storage_); }
  constexpr T&& operator*() && { return std::get<0>(std::move(storage_)); }
  constexpr T* operator->() { return &std::get<0>(storage_); }
  constexpr const T* operator->() const { return &std::get<0>(storage_); }
  template <typename U>
  constexpr T value_or(U&& fallback) const& {
    return has_value() ? **this : static_cast<T>(std::forward<U>(fallback));
  }

  constexpr E& error() & { return std::get<1>(storage_); }
  constexpr const E& error() const& { return std::get<1>(storage_); }
  constexpr E&& error() && { return std::get<1>(std::move(storage_)); }

 private:
  using storage_type = std::variant<T, E>;
  storage_type storage_;
};

// Success is an empty optional, so a default-built expected<void, E> is a success with nothing
// else to store.
template <typename E>
class expected<void, E> {
 public:
  using value_type = void;
  using error_type = E;

  constexpr expected() = default;
  template <typename G>
  constexpr expected(const unexpected<G>& error) : error_(std::in_place, error.error()) {}
  template <typename G>
  constexpr expected(unexpected<G>&& error) : error_(std::in_place, std::move(error).error()) {}

  constexpr bool has_value() const noexcept { return !error_.has_value(); }
  constexpr explicit operator bool() const noexcept { return has_value(); }
  // Neither value() nor operator* checks for an error or returns anything. Callers test
  // has_value() first.
  constexpr void value() const {}
  constexpr void operator*() const noexcept {}

  // On a success this dereferences an empty optional, so it may only be read after has_value()
  // returned false.
  constexpr E& error() & { return *error_; }
  constexpr const E& error() const& { return *error_; }
  constexpr E&& error() && { return std::move(*error_); }

 private:
  std::optional<E> error_;
};

}  // namespace std
#endif
