#include "glint/subscription.hpp"

namespace glint {

Subscription::~Subscription() {
    Callback<void()> unsubscribe = std::move(unsubscribe_);
    if (unsubscribe) unsubscribe();
}

void Subscription::detach() && {
    unsubscribe_.reset();
}

Subscription Subscription::join(Subscription a, Subscription b) {
    return Subscription([a = std::move(a.unsubscribe_), b = std::move(b.unsubscribe_)]() mutable {
        if (a) std::exchange(a, nullptr)();
        if (b) std::exchange(b, nullptr)();
    });
}

}  // namespace glint
