#include "brisel_mux/keeper/test_faults.hpp"

#include <chrono>
#include <mutex>
#include <thread>

#include "brisel_mux/keeper/keep_options.hpp"

namespace brisel_mux::keeper {

namespace {

std::mutex delay_mu;
std::optional<SpawnDelay> delay_cell;

}  // namespace

std::optional<HandoffFault> parse_handoff_fault(std::string_view name) {
    for (const auto& row : HANDOFF_FAULTS) {
        if (row.name == name) return row.fault;
    }
    return std::nullopt;
}

std::string_view handoff_fault_name(HandoffFault fault) {
    for (const auto& row : HANDOFF_FAULTS) {
        if (row.fault == fault) return row.name;
    }
    return {};
}

std::string usage_handoff_faults() {
    std::string out;
    for (const auto& row : HANDOFF_FAULTS) {
        if (!row.in_usage) continue;
        if (!out.empty()) out += "|";
        out += row.name;
    }
    return out;
}

std::optional<SpawnDelay> SpawnDelay::parse(std::string_view text) {
    const size_t colon = text.find(':');
    if (colon == std::string_view::npos) return std::nullopt;
    const std::string_view where = text.substr(0, colon);
    SpawnDelay delay;
    if (where == "keeper") {
        delay.in_create_process = false;
    } else if (where == "create-process") {
        delay.in_create_process = true;
    } else {
        return std::nullopt;
    }
    auto ms = parse_decimal_u64(text.substr(colon + 1));
    if (!ms) return std::nullopt;
    delay.ms = *ms;
    return delay;
}

void set_spawn_delay(SpawnDelay delay) {
    std::lock_guard lock(delay_mu);
    if (!delay_cell) delay_cell = delay;
}

std::optional<SpawnDelay> spawn_delay() {
    std::lock_guard lock(delay_mu);
    return delay_cell;
}

void sleep_for_spawn_delay(bool in_create_process) {
    auto delay = spawn_delay();
    if (delay && delay->in_create_process == in_create_process) {
        std::this_thread::sleep_for(std::chrono::milliseconds(delay->ms));
    }
}

}  // namespace brisel_mux::keeper
