#include "brisel_mux/restart_brain.hpp"

#include <cstring>

#include <fmt/format.h>

namespace brisel_mux::restart_brain {

namespace {

constexpr std::string_view INSTANCE_KEY = "BRISEL_MUX_INSTANCE=";

// Calls `each` with every entry of a NUL-separated list.
template <class Each>
void for_each_entry(std::string_view list, Each&& each) {
    while (!list.empty()) {
        const size_t end = list.find('\0');
        if (end == std::string_view::npos) {
            each(list);
            return;
        }
        each(list.substr(0, end));
        list.remove_prefix(end + 1);
    }
}

}  // namespace

std::string Verdict::words(uint32_t pid, std::string_view instance) const {
    switch (value_) {
        case Brain:
            return fmt::format("process {} is the brain of instance `{}`", pid, instance);
        case NotBrain:
            return fmt::format(
                "process {} is no brain: it does not run as `brisel-mux serve` (the keeper, a "
                "pane or another program), and is left alone",
                pid);
        case OtherInstance:
            return fmt::format(
                "process {} is a `serve`, but not the brain of instance `{}`, and is left alone",
                pid, instance);
        case Hidden:
            return fmt::format(
                "process {} is a `serve`, but the system does not show its environment, so "
                "whether it is the brain of instance `{}` cannot be told, and it is left alone",
                pid, instance);
    }
    return {};
}

std::optional<ProcArgs> split_procargs2(std::span<const uint8_t> block) {
    if (block.size() < 4) return std::nullopt;
    int32_t argc = 0;
    std::memcpy(&argc, block.data(), sizeof argc);
    if (argc <= 0) return std::nullopt;
    const std::string_view bytes(reinterpret_cast<const char*>(block.data()), block.size());
    size_t at = bytes.find('\0', 4);
    if (at == std::string_view::npos) return std::nullopt;
    while (at < bytes.size() && bytes[at] == '\0') ++at;

    ProcArgs out;
    for (int32_t i = 0; i < argc; ++i) {
        const size_t end = bytes.find('\0', at);
        if (end == std::string_view::npos) return std::nullopt;
        out.arguments.append(bytes.substr(at, end - at));
        out.arguments.push_back('\0');
        at = end + 1;
    }
    while (at < bytes.size()) {
        const size_t end = bytes.find('\0', at);
        if (end == std::string_view::npos) break;  // a last piece without its NUL
        if (end > at) {
            out.environment.append(bytes.substr(at, end - at));
            out.environment.push_back('\0');
        }
        at = end + 1;
    }
    return out;
}

Verdict judge(std::string_view arguments, std::string_view environment, std::string_view instance) {
    size_t count = 0;
    bool serve = false;
    for_each_entry(arguments, [&](std::string_view entry) {
        if (++count == 2) serve = entry == "serve";
    });
    if (count < 2 || !serve) return Verdict::NotBrain;

    const std::string want = std::string(INSTANCE_KEY) + std::string(instance);
    bool seen = false;
    bool other = false;
    for_each_entry(environment, [&](std::string_view entry) {
        if (other || !entry.starts_with(INSTANCE_KEY)) return;
        if (entry == want) {
            seen = true;
        } else {
            other = true;
        }
    });
    if (other) return Verdict::OtherInstance;
    return seen ? Verdict::Brain : Verdict::OtherInstance;
}

Verdict judge_procargs2(std::span<const uint8_t> block, std::string_view instance) {
    const auto split = split_procargs2(block);
    if (!split) return Verdict::NotBrain;
    const Verdict verdict = judge(split->arguments, split->environment, instance);
    if (verdict == Verdict::OtherInstance && split->environment.empty()) return Verdict::Hidden;
    return verdict;
}

}  // namespace brisel_mux::restart_brain
