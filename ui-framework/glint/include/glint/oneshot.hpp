// A one-shot channel: one value, sent once from any thread, taken once.
// The platform answers file prompts and other slow questions with one; a
// dropped sender closes the channel without a value.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace glint {

template <class T>
class OneshotSender;
template <class T>
class OneshotReceiver;

namespace detail {
template <class T>
struct OneshotState {
    std::mutex mu;
    std::optional<T> value;
    bool closed = false;
};
}  // namespace detail

template <class T>
std::pair<OneshotSender<T>, OneshotReceiver<T>> oneshot();

template <class T>
class OneshotSender {
public:
    OneshotSender(OneshotSender&&) noexcept = default;
    OneshotSender& operator=(OneshotSender&&) noexcept = default;
    ~OneshotSender() { close(); }

    // Answers false when the receiver has gone.
    bool send(T value) {
        auto state = std::exchange(state_, nullptr);
        if (!state) return false;
        std::lock_guard lock(state->mu);
        state->closed = true;
        if (state.use_count() == 1) return false;
        state->value = std::move(value);
        return true;
    }

private:
    friend std::pair<OneshotSender<T>, OneshotReceiver<T>> oneshot<T>();
    explicit OneshotSender(std::shared_ptr<detail::OneshotState<T>> state)
        : state_(std::move(state)) {}
    void close() {
        if (!state_) return;
        std::lock_guard lock(state_->mu);
        state_->closed = true;
        state_.reset();
    }
    std::shared_ptr<detail::OneshotState<T>> state_;
};

template <class T>
class OneshotReceiver {
public:
    // Takes the value when it has come.
    std::optional<T> try_take() {
        std::lock_guard lock(state_->mu);
        return std::exchange(state_->value, std::nullopt);
    }
    // Whether the sender is done, with or without a value.
    bool is_closed() const {
        std::lock_guard lock(state_->mu);
        return state_->closed;
    }

private:
    friend std::pair<OneshotSender<T>, OneshotReceiver<T>> oneshot<T>();
    explicit OneshotReceiver(std::shared_ptr<detail::OneshotState<T>> state)
        : state_(std::move(state)) {}
    std::shared_ptr<detail::OneshotState<T>> state_;
};

template <class T>
std::pair<OneshotSender<T>, OneshotReceiver<T>> oneshot() {
    auto state = std::make_shared<detail::OneshotState<T>>();
    return {OneshotSender<T>(state), OneshotReceiver<T>(state)};
}

// A receiver already holding `value`: for answers known at once.
template <class T>
OneshotReceiver<T> ready(T value) {
    auto [sender, receiver] = oneshot<T>();
    sender.send(std::move(value));
    return std::move(receiver);
}

}  // namespace glint
