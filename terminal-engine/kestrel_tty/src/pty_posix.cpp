#include <cerrno>
#include <cstdlib>
#include <string>
#include <vector>

#include <fcntl.h>
#include <pwd.h>
#include <unistd.h>

#include "fd_handle_posix.hpp"
#include "kestrel_terminal/tty/pty.hpp"
#include "os/event.hpp"
#include "os/fd.hpp"
#include "os/pty.hpp"
#include "os/unixenv.hpp"

namespace kestrel_terminal::tty {
namespace os = brisel_mux::os;

// The terminal's controlling side, and the event that tells the pipe
// threads' copies of it that it is closed.
struct Conpty::State {
    State(os::pty::Pty p, std::shared_ptr<os::Event> c) : pty(std::move(p)), closed(std::move(c)) {}
    State(const State&) = delete;
    State& operator=(const State&) = delete;

    os::pty::Pty pty;
    std::shared_ptr<os::Event> closed;

    ~State() {
        // Our copy of the controlling side closes after this; once the
        // threads have let go of theirs the system hangs the terminal up.
        if (closed) closed->set();
    }
};

namespace {

base::Result<os::Fd> duplicate(int fd) {
    return os::Fd::check(::fcntl(fd, F_DUPFD_CLOEXEC, 0), "cannot copy the terminal's descriptor");
}

base::Status check_env(const std::map<std::string, std::string>& env) {
    for (const auto& [name, value] : env) {
        if (name.empty() || name.find_first_of(std::string_view("=\0", 2)) != std::string::npos) {
            return base::fail(base::Error::invalid_data(
                "cannot pass on the environment variable \"" + name +
                "\": a name must be non-empty and hold neither \"=\" nor NUL"));
        }
        if (value.find('\0') != std::string::npos) {
            return base::fail(base::Error::invalid_data(
                "cannot pass on the environment variable \"" + name + "\": its value holds NUL"));
        }
    }
    return {};
}

// Ours with `env` set over it; none inherits ours unchanged.
std::optional<std::vector<std::string>> child_environment(
    const std::map<std::string, std::string>& env) {
    if (env.empty()) return std::nullopt;
    auto list = brisel_mux::os::unixenv::from_entries(os::process::own_environment());
    for (const auto& [name, value] : env) brisel_mux::os::unixenv::set(list, name, value);
    return brisel_mux::os::unixenv::to_entries(list);
}

}  // namespace

Conpty::Conpty(std::unique_ptr<State> state) : state_(std::move(state)) {}
Conpty::Conpty(Conpty&&) noexcept = default;
Conpty& Conpty::operator=(Conpty&&) noexcept = default;
Conpty::~Conpty() = default;

base::Status Conpty::resize(const PtySize& size) {
    return state_->pty.resize(size.columns, size.lines);
}

base::Result<std::unique_ptr<blocking::SystemReader>> Conpty::reader() const {
    auto fd = duplicate(state_->pty.master());
    if (!fd) return base::fail(fd.error());
    return detail::fd_reader(std::move(*fd), state_->closed);
}

base::Result<std::unique_ptr<blocking::SystemWriter>> Conpty::writer() const {
    auto fd = duplicate(state_->pty.master());
    if (!fd) return base::fail(fd.error());
    return detail::fd_writer(std::move(*fd), state_->closed);
}

std::string default_shell() {
    if (const char* shell = std::getenv("SHELL"); shell != nullptr && shell[0] == '/') return shell;
    std::vector<char> buf(16384);
    passwd pw{};
    passwd* found = nullptr;
    if (::getpwuid_r(::geteuid(), &pw, buf.data(), buf.size(), &found) == 0 && found != nullptr &&
        found->pw_shell != nullptr && found->pw_shell[0] == '/') {
        return found->pw_shell;
    }
    return "/bin/sh";
}

base::Result<Pty> new_pty(const PtyOptions& options, const PtySize& size) {
    if (auto ok = check_env(options.env); !ok) return base::fail(ok.error());

    // Everything that can fail without a child is made first.
    auto terminal = os::pty::Pty::open(size.columns, size.lines);
    if (!terminal) return base::fail(terminal.error());
    auto closed = os::Event::make();
    if (!closed) return base::fail(closed.error());
    Conpty conpty(std::make_unique<Conpty::State>(std::move(*terminal),
                                                  std::make_shared<os::Event>(std::move(*closed))));
    auto writer = conpty.writer();
    if (!writer) return base::fail(writer.error());
    auto reader = conpty.reader();
    if (!reader) return base::fail(reader.error());

    // The arguments reach the child as they are: there is no command line
    // to quote them into here.
    os::process::Spawn spawn;
    if (options.shell) {
        spawn.argv.push_back(options.shell->program);
        spawn.argv.insert(spawn.argv.end(), options.shell->args.begin(), options.shell->args.end());
    } else {
        spawn.argv.push_back(default_shell());
    }
    spawn.environment = child_environment(options.env);
    spawn.cwd = options.working_directory;
    spawn.pseudoconsole = &conpty.state_->pty;
    auto child = os::process::spawn(spawn);
    if (!child) return base::fail(child.error());
    // From now on only the child holds the terminal's other side, so its
    // end is seen as the end of the output.
    conpty.state_->pty.close_slave();

    auto input = blocking::PtyInput::start(std::move(*writer));
    auto output = blocking::PtyOutput::start(std::move(*reader));
    auto watcher = ChildExitWatcher::start(std::move(*child));
    if (!watcher) {
        // Nobody could see this child end: do not leave it running.
        (void)child->terminate(1);
        child->wait(std::nullopt);
        return base::fail(watcher.error());
    }
    return Pty(std::move(*watcher), std::move(output), std::move(conpty), std::move(input));
}

}  // namespace kestrel_terminal::tty
