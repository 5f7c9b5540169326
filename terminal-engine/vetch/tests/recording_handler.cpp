#include "recording_handler.hpp"

namespace vetch::testing {

std::string RecordingHandler::joined() const {
    std::string out;
    for (const std::string& c : calls) {
        if (!out.empty()) out += " | ";
        out += c;
    }
    return out;
}

// Printable ASCII shows as itself, anything else as U+XXXX.
void RecordingHandler::input(char32_t c) {
    if (c >= 0x20 && c < 0x7f) {
        add(fmt::format("input({})", static_cast<char>(c)));
    } else {
        add(fmt::format("input(U+{:04X})", static_cast<uint32_t>(c)));
    }
}

}  // namespace vetch::testing
