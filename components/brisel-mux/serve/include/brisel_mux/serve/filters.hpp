// Small filters over lists the brain, the state writer and the self-test
// walk. Each is a pure function of its inputs that keeps the input's order;
// only the decimal list can fail.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/clock.hpp"
#include "base/result.hpp"

namespace brisel_mux::serve::session {
class Session;
}

namespace brisel_mux::serve::filters {

using TextPairs = std::vector<std::pair<std::string, std::string>>;

// What a header value that is not plain text is logged as.
inline constexpr std::string_view NOT_TEXT = "(not text)";

// Header (name, value) pairs for a log: a value holding any byte other than
// tab or 32..126 is given as "(not text)".
TextPairs header_texts(const TextPairs& headers);

// A dotted text such as "1.22.3" as numbers; the first piece that is empty,
// holds anything but digits (after an optional "+") or does not fit in 64
// bits ends the list with an error naming it.
base::Result<std::vector<uint64_t>, std::string> decimal_list(std::string_view text);

// Copies of the records kept under `name`.
template <class Record>
std::vector<Record> letters_of(const std::vector<std::pair<std::string, Record>>& records,
                               std::string_view name) {
    std::vector<Record> out;
    for (const auto& [key, record] : records) {
        if (key == name) out.push_back(record);
    }
    return out;
}

// A far peer's pane, as the peers relay knows it.
struct FarPane {
    std::string id;
    bool has_optional_list = false;  // its entry carries a non-empty optional list
};

// "pane:" + peer + "/" + pane id for each pane the relay holds records for
// (`has_records` of the address) or whose entry carries a list, with the
// pane.
std::vector<std::pair<std::string, FarPane>> peer_pane_addresses(
    std::string_view peer, const std::vector<FarPane>& panes,
    const std::function<bool(const std::string&)>& has_records);

// The panes of `panes` that are not held: absent from `held`, or held at an
// instant at least one whole second before `now`.
std::vector<std::string> panes_out_of_hold(const std::set<std::string>& panes,
                                           const std::map<std::string, base::MonoTime>& held,
                                           base::MonoTime now);

// The listed panes, then each listed tab's panes, then the further panes,
// that the session holds with `resume_waiting` set. A pane named twice is
// given twice.
std::vector<std::string> panes_waiting_to_resume(const std::vector<std::string>& panes,
                                                 const std::vector<std::string>& tabs,
                                                 const std::vector<std::string>& more,
                                                 const session::Session& session);

// The state folder entries named "state-*.json": a file name of valid UTF-8
// and at least 6 bytes.
std::vector<std::filesystem::path> generation_files(
    const std::vector<std::filesystem::path>& entries);

// The names, as written, of the variables a self-test report shows: upper-
// cased, they start with TERM, CLAUDE, ZUDEV_, BRISEL_, NO_COLOR,
// CODEX_THREAD_ID or GIT_TERMINAL_PROMPT. Names that are not UTF-8 are
// skipped.
std::vector<std::string> selftest_env(const TextPairs& environment);

}  // namespace brisel_mux::serve::filters
