#include "brisel_mux/serve/pane/mailbox.hpp"

namespace brisel_mux::serve::pane {

namespace {
// A message's own bookkeeping, counted on top of its bytes.
constexpr int64_t ENTRY_OVERHEAD = 64;
}  // namespace

int64_t message_cost(const ActorMsg& msg) {
    const auto* n = std::get_if<NewEntry>(&msg);
    if (!n || !n->entry) return 0;
    const tape::Data* d = n->entry->data();
    return ENTRY_OVERHEAD + (d ? static_cast<int64_t>(d->bytes.capacity()) : 0);
}

namespace detail {

void MailState::add(int64_t cost) {
    if (cost == 0) return;
    queued.fetch_add(cost);
    if (backlog) backlog->add(cost);
}

void MailState::take(int64_t cost) {
    if (cost == 0) return;
    queued.fetch_sub(cost);
    if (backlog) backlog->take(cost);
}

}  // namespace detail

MailSender::MailSender(std::shared_ptr<detail::MailState> state) : state_(std::move(state)) {
    std::lock_guard lock(state_->mu);
    ++state_->senders;
}

MailSender::MailSender(const MailSender& other) : state_(other.state_) {
    if (!state_) return;
    std::lock_guard lock(state_->mu);
    ++state_->senders;
}

MailSender& MailSender::operator=(const MailSender& other) {
    if (this != &other) *this = MailSender(other);
    return *this;
}

MailSender::MailSender(MailSender&& other) noexcept : state_(std::move(other.state_)) {}

MailSender& MailSender::operator=(MailSender&& other) noexcept {
    if (this != &other) {
        release();
        state_ = std::move(other.state_);
    }
    return *this;
}

MailSender::~MailSender() {
    release();
}

void MailSender::release() {
    if (!state_) return;
    {
        std::lock_guard lock(state_->mu);
        --state_->senders;
    }
    state_->cv.notify_all();
    state_.reset();
}

void MailSender::send(ActorMsg msg) const {
    if (!state_) return;
    const int64_t cost = message_cost(msg);
    state_->add(cost);
    {
        std::lock_guard lock(state_->mu);
        if (!state_->receiver_gone) {
            state_->queue.push_back(std::move(msg));
            state_->cv.notify_one();
            return;
        }
    }
    state_->take(cost);
}

int64_t MailSender::queued() const {
    return state_ ? state_->queued.load() : 0;
}

MailReceiver::~MailReceiver() {
    if (!state_) return;
    std::deque<ActorMsg> left;
    {
        std::lock_guard lock(state_->mu);
        state_->receiver_gone = true;
        left.swap(state_->queue);
    }
    for (const ActorMsg& m : left) state_->take(message_cost(m));
}

ActorMsg MailReceiver::take(std::unique_lock<std::mutex>& lock) {
    ActorMsg msg = std::move(state_->queue.front());
    state_->queue.pop_front();
    lock.unlock();
    state_->take(message_cost(msg));
    return msg;
}

std::optional<ActorMsg> MailReceiver::recv() {
    std::unique_lock lock(state_->mu);
    state_->cv.wait(lock, [&] { return !state_->queue.empty() || state_->senders == 0; });
    if (state_->queue.empty()) return std::nullopt;
    return take(lock);
}

std::optional<ActorMsg> MailReceiver::try_recv() {
    std::unique_lock lock(state_->mu);
    if (state_->queue.empty()) return std::nullopt;
    return take(lock);
}

std::optional<ActorMsg> MailReceiver::recv_until(
    std::optional<std::chrono::steady_clock::time_point> deadline) {
    if (!deadline) return recv();
    std::unique_lock lock(state_->mu);
    state_->cv.wait_until(lock, *deadline,
                          [&] { return !state_->queue.empty() || state_->senders == 0; });
    if (state_->queue.empty()) return std::nullopt;
    return take(lock);
}

bool MailReceiver::senders_gone() const {
    std::lock_guard lock(state_->mu);
    return state_->senders == 0 && state_->queue.empty();
}

std::pair<MailSender, MailReceiver> make_mailbox(std::shared_ptr<Backlog> backlog) {
    auto state = std::make_shared<detail::MailState>();
    state->backlog = std::move(backlog);
    return {MailSender(state), MailReceiver(state)};
}

}  // namespace brisel_mux::serve::pane
