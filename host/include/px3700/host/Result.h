// A value or an Error, after sockpp's result<T>: every host-engine call returns one.
//
//   auto reply = line.Exchange(1, "I");
//   if (!reply) { std::fprintf(stderr, "%s\n", reply.error().what()); return; }
//   use(reply.value());
//
// No exceptions: value() on an error (or error() on a value) is a programming
// fault, caught by an assert in debug builds; without asserts, error() on a value
// gives a default Error rather than undefined behaviour. Result<T> is movable; it is copyable
// when T is (Result<Line> is move-only, as Line is).
// Thread safety: a plain value; distinct results may be used on distinct threads.
#pragma once

#include <cassert>
#include <type_traits>
#include <utility>
#include <variant>

#include "px3700/host/Error.h"

namespace px3700::host {

// The Error that error() gives on a success when asserts are off.
inline const Error& NoError() noexcept {
    static const Error none;
    return none;
}

template <class T> class Result {
public:
    Result(T value) noexcept(std::is_nothrow_move_constructible_v<T>)
        : state_(std::in_place_index<0>, std::move(value)) {}
    Result(Error error) noexcept : state_(std::in_place_index<1>, error) {}
    Result(Errc code) noexcept : state_(std::in_place_index<1>, Error(code)) {}

    bool ok() const noexcept { return state_.index() == 0; }
    bool is_error() const noexcept { return !ok(); }
    explicit operator bool() const noexcept { return ok(); }

    T& value() & noexcept {
        assert(ok());
        return *std::get_if<0>(&state_);
    }
    const T& value() const& noexcept {
        assert(ok());
        return *std::get_if<0>(&state_);
    }
    T&& value() && noexcept {
        assert(ok());
        return std::move(*std::get_if<0>(&state_));
    }
    T& operator*() & noexcept { return value(); }
    const T& operator*() const& noexcept { return value(); }
    T* operator->() noexcept { return &value(); }
    const T* operator->() const noexcept { return &value(); }

    const Error& error() const noexcept {
        assert(!ok());
        const Error* e = std::get_if<1>(&state_);
        return e != nullptr ? *e : NoError();
    }
    // The error's kind; only meaningful when !ok().
    Errc code() const noexcept { return error().code; }

private:
    std::variant<T, Error> state_;
};

// Success without a value, or an Error.
template <> class Result<void> {
public:
    Result() noexcept = default;
    Result(Error error) noexcept : failed_(true), error_(error) {}
    Result(Errc code) noexcept : failed_(true), error_(code) {}

    bool ok() const noexcept { return !failed_; }
    bool is_error() const noexcept { return failed_; }
    explicit operator bool() const noexcept { return ok(); }
    const Error& error() const noexcept {
        assert(failed_);
        return error_; // a default Error on a success
    }
    Errc code() const noexcept { return error().code; }

private:
    bool failed_ = false;
    Error error_;
};

using Status = Result<void>;

// A Status carrying r's error, for passing a failure on without its value.
template <class T> Status StatusOf(const Result<T>& r) noexcept {
    if (r.ok())
        return {};
    return r.error();
}

} // namespace px3700::host
