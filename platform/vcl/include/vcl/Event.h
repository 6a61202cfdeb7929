// Published events: a handler bound to an object's member function, or any callable.
//
//   px->OnVerboseMessage = [&](AnsiString msg) { log(msg); return true; };
//   px->OnVerboseMessage = TEvent<bool(AnsiString)>(&form, &TForm::Log);
//   if (px->OnVerboseMessage) ...;   px->OnVerboseMessage = nullptr;
#pragma once

#include <functional>
#include <utility>

template <class Signature> class TEvent;

template <class R, class... Args> class TEvent<R(Args...)> {
public:
    TEvent() = default;
    TEvent(std::nullptr_t) {} // NOLINT: clearing by nullptr as the framework allows
    template <class F, class = std::enable_if_t<!std::is_same_v<std::decay_t<F>, TEvent> &&
                                                std::is_invocable_r_v<R, F&, Args...>>>
    TEvent(F callable) : handler_(std::move(callable)) {} // NOLINT
    // A bound method pointer: the object and one of its member functions.
    template <class C, class M>
    TEvent(C* object, M method)
        : handler_([object, method](Args... args) -> R {
              return (object->*method)(std::forward<Args>(args)...);
          }) {}

    TEvent& operator=(std::nullptr_t) {
        handler_ = nullptr;
        return *this;
    }

    explicit operator bool() const noexcept { return static_cast<bool>(handler_); }
    R operator()(Args... args) const { return handler_(std::forward<Args>(args)...); }

private:
    std::function<R(Args...)> handler_;
};
