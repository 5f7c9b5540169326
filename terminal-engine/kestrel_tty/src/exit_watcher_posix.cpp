#include <cerrno>

#include <poll.h>

#include "detached.hpp"
#include "kestrel_terminal/tty/pty.hpp"
#include "os/event.hpp"

namespace kestrel_terminal::tty {
namespace os = brisel_mux::os;

inline constexpr std::string_view WATCHER_THREAD = "kestrel-tty-exit-watcher";

// Owned by the watching thread; the watcher keeps a reference only to stop
// it.
struct ChildExitWatcher::Context {
    std::optional<channel::Sender<ChildEvent>> events;
    std::shared_ptr<Interest> interest;
    os::process::Process child;
    os::Event stop;
};

namespace {

// True when the child has ended, false when the watch was stopped first.
bool wait_for_end(const ChildExitWatcher::Context& ctx) {
    pollfd fds[2] = {{ctx.child.pidfd(), POLLIN, 0}, {ctx.stop.fd(), POLLIN, 0}};
    for (;;) {
        int n = ::poll(fds, 2, -1);
        if (n > 0) return fds[1].revents == 0;
        if (n < 0 && errno != EINTR) return fds[1].revents == 0;
    }
}

void on_child_exit(ChildExitWatcher::Context& ctx) {
    std::optional<int32_t> code;
    if (ctx.child.wait(std::chrono::milliseconds(0))) code = ctx.child.exit_code();
    // A watcher that is gone no longer takes the event.
    (void)ctx.events->send(ChildEvent::exit(code));
    {
        std::lock_guard lock(ctx.interest->mu);
        if (ctx.interest->interest) {
            // Stays registered whatever its mode; a failed post is ignored.
            (void)ctx.interest->interest->poller->post(ctx.interest->interest->event);
        }
    }
    ctx.events.reset();
    ctx.interest.reset();
}

void watch(const std::shared_ptr<ChildExitWatcher::Context>& ctx) {
    if (wait_for_end(*ctx)) {
        on_child_exit(*ctx);
        return;
    }
    // Stopped: report nothing, but still collect the child when it ends so
    // it does not linger as a zombie.
    ctx->events.reset();
    ctx->interest.reset();
    ctx->child.wait(std::nullopt);
}

}  // namespace

base::Result<ChildExitWatcher> ChildExitWatcher::start(os::process::Process&& child) {
    auto stop = os::Event::make();
    if (!stop) return base::fail(stop.error());
    auto [tx, rx] = channel::make<ChildEvent>(channel::Kind::unbounded());
    auto interest = std::make_shared<Interest>();
    pid_t pid = child.pid();
    auto ctx = std::make_shared<Context>(
        Context{std::move(tx), interest, std::move(child), std::move(*stop)});
    detail::spawn_detached(std::string(WATCHER_THREAD), [ctx] { watch(ctx); });
    return ChildExitWatcher(std::move(rx), std::move(interest), std::move(ctx), pid);
}

void ChildExitWatcher::stop() {
    if (context_) context_->stop.set();
}

}  // namespace kestrel_terminal::tty
