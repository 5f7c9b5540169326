// Shell integration marks: OSC 133 (FinalTerm and kitty) and OSC 633
// (VS Code), which tell where a prompt, the user's input and a command's
// output begin, how the command ended, and which command line ran.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace brisel_vt::osc {

enum class MarkKind : uint8_t {
    PromptStart = 0,
    InputStart = 1,
    CommandStart = 2,
    CommandEnd = 3,
    CommandLine = 4,
};

enum class CommandOutcome : uint8_t { Success = 0, Failure = 1, Unknown = 2 };

struct Mark {
    MarkKind kind = MarkKind::PromptStart;
    CommandOutcome outcome = CommandOutcome::Unknown;  // CommandEnd only
    std::optional<int64_t> exit_code;                  // CommandEnd only
    std::optional<std::string> command;  // CommandStart when given; always for CommandLine
    friend bool operator==(const Mark&, const Mark&) = default;
};

// Reads the payload text of OSC 133 (`vscode` false) or OSC 633 (true).
// OSC 633 "P" is a working-directory report, not a mark: none here.
std::optional<Mark> parse_mark(std::string_view payload_text, bool vscode);

// The command line carried by the pieces after a "C" letter.
std::optional<std::string> command_line_param(const std::vector<std::string_view>& pieces);

// Whether the pieces after OSC 133 "P" name a prompt kind other than the
// initial one ("k=" with any value but "i").
bool prompt_kind_not_initial(const std::vector<std::string_view>& pieces);

// Controls removed, trimmed, at most 1024 bytes; none when empty.
std::optional<std::string> clean_command_line(std::string_view text);

}  // namespace brisel_vt::osc
