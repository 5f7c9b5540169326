// What comes back from far machines and agents as text: pins, a helper's
// first line, a process's argument block, and an MCP request line. None may
// crash, and whatever a script is made of must stay a safe word.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "brisel_mux/mcp_image.hpp"
#include "brisel_mux/remote.hpp"
#include "brisel_mux/restart_brain.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace brisel_mux;
    const std::string_view text(reinterpret_cast<const char*>(data), size);

    if (auto builds = remote::parse_pins(text)) {
        for (const auto& b : *builds) {
            if (!b.well_formed()) std::abort();
        }
        (void)remote::stub("0.3.5", *builds, "main");
    }
    (void)remote::greeting(text);
    // Any text as an instance name: a script is made only of a safe word.
    if (remote::forget_script(text) && !remote::safe_word(text)) std::abort();

    const auto verdict = restart_brain::judge_procargs2({data, size}, "t");
    (void)verdict.words(7, "t");
    if (auto split = restart_brain::split_procargs2({data, size})) {
        (void)restart_brain::judge(split->arguments, split->environment, "t");
    }

    const mcp_image::ToolCall no_call = [](const mcp_image::Json&) {
        return mcp_image::tool_result({true, "no"});
    };
    if (auto reply = mcp_image::answer(text, no_call)) {
        if (!reply->is_object() || !reply->contains("jsonrpc")) std::abort();
        (void)reply->dump(-1, ' ', false, mcp_image::Json::error_handler_t::replace);
    }
    return 0;
}
