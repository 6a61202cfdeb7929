// A value or an Error, after sockpp's result<T>: every host-engine call returns one.
//
//   auto reply = line.Exchange(1, "I");
//   if (!reply) { std::fprintf(stderr, "%s\n", reply.error().what()); return; }
//   use(reply.value());
//
// A default-constructed Status is a success, as a default Error is no error.
// No exceptions: value() on an error is a programming fault, checked in every
// build: it writes what happened to stderr and aborts, rather than handing out a
// value that is not there. error() on a success gives a default Error (code
// none, "no error"), which reads as no failure. Result<T> is movable; it is
// copyable when T is (Result<Line> is move-only, as Line is).
// Thread safety: a plain value; distinct results may be used on distinct threads.
#pragma once

#include <type_traits>
#include <utility>
#include <variant>

#include "px3700/host/Error.h"

namespace px3700::host {

// The Error that error() gives on a success: code none.
inline const Error& NoError() noexcept {
    static const Error none;
    return none;
}

// Reports value() taken from an error (with that error's text) and aborts.
[[noreturn]] void AbortOnMissingValue(const Error& error) noexcept;

template <class T> class Result {
public:
    Result(T value) noexcept(std::is_nothrow_move_constructible_v<T>)
        : state_(std::in_place_index<0>, std::move(value)) {}
    Result(Error error) noexcept : state_(std::in_place_index<1>, error) {}
    Result(Errc code) noexcept : state_(std::in_place_index<1>, Error(code)) {}

    bool ok() const noexcept { return state_.index() == 0; }
    bool is_error() const noexcept { return !ok(); }
    explicit operator bool() const noexcept { return ok(); }

    T& value() & noexcept { return *Checked(std::get_if<0>(&state_)); }
    const T& value() const& noexcept { return *Checked(std::get_if<0>(&state_)); }
    T&& value() && noexcept { return std::move(*Checked(std::get_if<0>(&state_))); }
    T& operator*() & noexcept { return value(); }
    const T& operator*() const& noexcept { return value(); }
    T* operator->() noexcept { return &value(); }
    const T* operator->() const noexcept { return &value(); }

    // The error; on a success, NoError().
    const Error& error() const noexcept {
        const Error* e = std::get_if<1>(&state_);
        return e != nullptr ? *e : NoError();
    }
    // The error's kind; none on a success.
    Errc code() const noexcept { return error().code; }

private:
    template <class P> P* Checked(P* value) const noexcept {
        if (value == nullptr)
            AbortOnMissingValue(error());
        return value;
    }

    std::variant<T, Error> state_;
};

// Success without a value, or an Error.
template <> class Result<void> {
public:
    Result() noexcept = default;
    // An Error of code none is a success, as a default one is.
    Result(Error error) noexcept : error_(error) {}
    Result(Errc code) noexcept : error_(code) {}

    bool ok() const noexcept { return error_.ok(); }
    bool is_error() const noexcept { return !ok(); }
    explicit operator bool() const noexcept { return ok(); }
    // The error; on a success, an Error of code none.
    const Error& error() const noexcept { return error_; }
    Errc code() const noexcept { return error_.code; }

private:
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
