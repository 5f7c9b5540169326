// What a pseudo-terminal child is started with and what it reports.
//
// The engine can run a program of its own on a pseudo-terminal: `new_pty`
// (pty.hpp) starts it, the pipe threads (blocking.hpp) carry its bytes, and
// the exit watcher reports its end. These are the records those pieces share.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kestrel_terminal::tty {

// The console kind this build's children run on.
inline constexpr std::string_view CONSOLE_KIND = "Unix";

struct ShellCommand {
    std::string program;
    std::vector<std::string> args;
};

struct PtyOptions {
    // None runs the platform's default shell.
    std::optional<ShellCommand> shell;
    // None keeps ours.
    std::optional<std::filesystem::path> working_directory;
    // Set over the environment the child inherits from us.
    std::map<std::string, std::string> env;
    // Quote each argument into a single command line. Only systems that
    // start a child from one command line need it; elsewhere the arguments
    // reach the child as they are.
    bool quote_args = false;
};

// The size of a pseudo-terminal in cells. The cell dimensions travel with
// it for whoever needs them; the terminal itself is sized in cells only.
struct PtySize {
    uint16_t lines = 0;
    uint16_t columns = 0;
    uint16_t cell_width = 0;
    uint16_t cell_height = 0;

    friend bool operator==(const PtySize&, const PtySize&) = default;
};

// What the exit watcher reports. There is one kind: the child has ended,
// with its exit code when that could be read.
struct ChildEvent {
    enum class Kind { Exit };
    Kind kind = Kind::Exit;
    std::optional<int32_t> code;

    static ChildEvent exit(std::optional<int32_t> code) { return {Kind::Exit, code}; }
    friend bool operator==(const ChildEvent&, const ChildEvent&) = default;
};

// A pseudo-terminal whose child's end can be polled for.
class EventedPty {
public:
    virtual ~EventedPty() = default;
    // One waiting event, without blocking: nothing while the child runs,
    // then its exit once, then an exit with no code for ever after.
    virtual std::optional<ChildEvent> next_child_event() = 0;
};

}  // namespace kestrel_terminal::tty
