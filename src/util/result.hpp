#pragma once
// Result<T>: a value, or a user-facing error text. Used across every module interface.

#include <cassert>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

namespace sorvendale {

// The error side of a Result: the text shown to the user as it stands.
struct Failure {
    std::string text;
};

inline Failure fail(std::string text) { return Failure{std::move(text)}; }

template <class T>
class [[nodiscard]] Result {
public:
    Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}
    Result(Failure failure) : v_(std::in_place_index<1>, std::move(failure)) {}
    template <class U>
        requires(std::is_constructible_v<T, U &&> && !std::is_same_v<std::decay_t<U>, Failure> &&
                 !std::is_same_v<std::decay_t<U>, Result>)
    Result(U &&value) : v_(std::in_place_index<0>, std::forward<U>(value)) {}

    bool ok() const { return v_.index() == 0; }
    explicit operator bool() const { return ok(); }

    T &value() & { assert(ok()); return std::get<0>(v_); }
    const T &value() const & { assert(ok()); return std::get<0>(v_); }
    T &&value() && { assert(ok()); return std::get<0>(std::move(v_)); }
    T &operator*() & { return value(); }
    const T &operator*() const & { return value(); }
    T &&operator*() && { return std::move(*this).value(); }
    T *operator->() { return &value(); }
    const T *operator->() const { return &value(); }

    const std::string &error() const { assert(!ok()); return std::get<1>(v_).text; }
    // The failure, for passing an error on unchanged: `if (!r) return r.failure();`
    Failure failure() const { return std::get<1>(v_); }

private:
    std::variant<T, Failure> v_;
};

template <>
class [[nodiscard]] Result<void> {
public:
    Result() = default;
    Result(Failure failure) : failed_(true), error_(std::move(failure.text)) {}

    bool ok() const { return !failed_; }
    explicit operator bool() const { return ok(); }
    const std::string &error() const { assert(failed_); return error_; }
    Failure failure() const { return Failure{error_}; }

private:
    bool failed_ = false;
    std::string error_;
};

using Status = Result<void>;

}  // namespace sorvendale
