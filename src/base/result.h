// Result<T>: the value of an operation, or the short sentence that tells the
// user why there is none ("Insufficient balance.", "json: ..."). Used by every
// function whose failure reaches a person; low-level helpers whose only
// failure is "no match" return std::optional instead.
//
//   Result<int> r = parse(...);
//   if (!r) return r.error();      // an Error converts to any Result<U>
//   use(*r);
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <variant>

namespace zol {

// The failure half of a Result: the user-facing text.
struct Error {
    std::string text;
};

inline Error fail(std::string text) { return Error{std::move(text)}; }

// The failure of a JSON reader or writer: its message behind "json: ", the
// one form every JSON error takes when it reaches a person.
inline Error json_error(std::string_view message) { return Error{"json: " + std::string(message)}; }

template <class T>
class [[nodiscard]] Result {
public:
    Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}
    Result(Error e) : v_(std::in_place_index<1>, std::move(e)) {}

    bool ok() const { return v_.index() == 0; }
    explicit operator bool() const { return ok(); }

    // Calling these on the wrong half is a programming error (throws
    // std::bad_variant_access); check ok() first.
    T& value() & { return std::get<0>(v_); }
    const T& value() const& { return std::get<0>(v_); }
    T&& value() && { return std::get<0>(std::move(v_)); }
    T& operator*() & { return value(); }
    const T& operator*() const& { return value(); }
    T&& operator*() && { return std::move(*this).value(); }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }

    const std::string& error_text() const { return std::get<1>(v_).text; }
    // The failure, ready to be returned from a function with another Result type.
    Error error() const { return std::get<1>(v_); }

private:
    std::variant<T, Error> v_;
};

template <>
class [[nodiscard]] Result<void> {
public:
    Result() = default;
    Result(Error e) : err_(std::move(e)), failed_(true) {}

    bool ok() const { return !failed_; }
    explicit operator bool() const { return ok(); }
    const std::string& error_text() const { return err_.text; }
    Error error() const { return err_; }

private:
    Error err_;
    bool failed_ = false;
};

// Success for Result<void>.
inline Result<void> ok() { return {}; }

}  // namespace zol
