#pragma once
// The one way a deferred call learns that its owner is gone. The owner holds a
// TOwnerGuard; a call queued for later (a worker's completion, a callback run
// from the event loop) carries a token taken from it and does nothing once the
// guard has been released or destroyed. Tokens may be copied to any thread;
// they are checked on the thread that runs the call.
#include <functional>
#include <memory>

namespace tavimo {

class TOwnerGuard {
public:
    class TToken {
    public:
        TToken() = default;
        bool Alive() const { return !FOwner.expired(); }
        explicit operator bool() const { return Alive(); }

    private:
        friend class TOwnerGuard;
        explicit TToken(std::weak_ptr<const int> owner) : FOwner(std::move(owner)) {}
        std::weak_ptr<const int> FOwner;
    };

    TOwnerGuard() = default;
    TOwnerGuard(const TOwnerGuard&) = delete;
    TOwnerGuard& operator=(const TOwnerGuard&) = delete;

    TToken Token() const { return TToken(FOwner); }
    // The owner is going away: every token taken so far is dead from now on.
    void Release() { FOwner.reset(); }
    // Tokens taken so far die; tokens taken from now on live (an owner that
    // moves on to another source of calls).
    void Renew() { FOwner = std::make_shared<const int>(0); }

private:
    std::shared_ptr<const int> FOwner = std::make_shared<const int>(0);
};

// Appends a handler to a callback that others may hook too: what the callback
// called before still runs first, the handler only while token is alive.
template <class... TArgs, class THandler>
void ChainCallback(std::function<void(TArgs...)>& callback, TOwnerGuard::TToken token, THandler handler) {
    callback = [earlier = std::move(callback), token, handler = std::move(handler)](TArgs... args) {
        if (earlier) earlier(args...);
        if (token) handler(args...);
    };
}

} // namespace tavimo
