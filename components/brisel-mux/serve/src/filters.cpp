#include "brisel_mux/serve/filters.hpp"

#include <array>
#include <chrono>

#include <fmt/format.h>

#include "base/utf8.hpp"
#include "brisel_mux/serve/refusal.hpp"
#include "brisel_mux/serve/session/session.hpp"

namespace brisel_mux::serve::filters {

TextPairs header_texts(const TextPairs& headers) {
    TextPairs out;
    out.reserve(headers.size());
    for (const auto& [name, value] : headers) {
        bool plain = true;
        for (unsigned char c : value) {
            if (c != '\t' && (c < 32 || c > 126)) {
                plain = false;
                break;
            }
        }
        out.emplace_back(name, plain ? value : std::string(NOT_TEXT));
    }
    return out;
}

base::Result<std::vector<uint64_t>, std::string> decimal_list(std::string_view text) {
    std::vector<uint64_t> numbers;
    size_t start = 0;
    while (true) {
        size_t dot = text.find('.', start);
        std::string_view piece = text.substr(
            start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
        std::string_view digits = piece;
        if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
        if (digits.empty()) {
            return tl::make_unexpected(fmt::format("{} is not a number", quoted(piece)));
        }
        uint64_t value = 0;
        for (char c : digits) {
            if (c < '0' || c > '9') {
                return tl::make_unexpected(fmt::format("{} is not a number", quoted(piece)));
            }
            uint64_t d = uint64_t(c - '0');
            if (value > (UINT64_MAX - d) / 10) {
                return tl::make_unexpected(fmt::format("{} is too large", quoted(piece)));
            }
            value = value * 10 + d;
        }
        numbers.push_back(value);
        if (dot == std::string_view::npos) break;
        start = dot + 1;
    }
    return numbers;
}

std::vector<std::pair<std::string, FarPane>> peer_pane_addresses(
    std::string_view peer, const std::vector<FarPane>& panes,
    const std::function<bool(const std::string&)>& has_records) {
    std::vector<std::pair<std::string, FarPane>> out;
    for (const auto& pane : panes) {
        auto address = fmt::format("pane:{}/{}", peer, pane.id);
        if (has_records(address) || pane.has_optional_list) out.emplace_back(address, pane);
    }
    return out;
}

std::vector<std::string> panes_out_of_hold(const std::set<std::string>& panes,
                                           const std::map<std::string, base::MonoTime>& held,
                                           base::MonoTime now) {
    std::vector<std::string> out;
    for (const auto& pane : panes) {
        auto it = held.find(pane);
        if (it == held.end() ||
            (it->second <= now && now - it->second >= std::chrono::seconds(1))) {
            out.push_back(pane);
        }
    }
    return out;
}

std::vector<std::string> panes_waiting_to_resume(const std::vector<std::string>& panes,
                                                 const std::vector<std::string>& tabs,
                                                 const std::vector<std::string>& more,
                                                 const session::Session& session) {
    std::vector<std::string> out;
    auto take = [&](const std::string& id) {
        auto it = session.panes.find(id);
        if (it != session.panes.end() && it->second.resume_waiting) out.push_back(id);
    };
    for (const auto& id : panes) take(id);
    for (const auto& tab : tabs) {
        for (const auto& id : session.tab_panes(tab)) take(id);
    }
    for (const auto& id : more) take(id);
    return out;
}

std::vector<std::filesystem::path> generation_files(
    const std::vector<std::filesystem::path>& entries) {
    std::vector<std::filesystem::path> out;
    for (const auto& entry : entries) {
        std::string name = entry.filename().string();
        if (name.size() < 6 || !base::utf8::is_valid(name)) continue;
        if (name.starts_with("state-") && name.ends_with(".json")) out.push_back(entry);
    }
    return out;
}

std::vector<std::string> selftest_env(const TextPairs& environment) {
    // Shorter prefixes first does not matter: any match keeps the name.
    static constexpr std::array<std::string_view, 7> PREFIXES = {"TERM",
                                                                 "CLAUDE",
                                                                 "ZUDEV_",
                                                                 "BRISEL_",
                                                                 "NO_COLOR",
                                                                 "CODEX_THREAD_ID",
                                                                 "GIT_TERMINAL_PROMPT"};
    std::vector<std::string> out;
    for (const auto& [name, value] : environment) {
        if (!base::utf8::is_valid(name)) continue;
        std::string upper = name;
        for (char& c : upper) {
            if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
        }
        for (auto prefix : PREFIXES) {
            if (upper.starts_with(prefix)) {
                out.push_back(name);
                break;
            }
        }
    }
    return out;
}

}  // namespace brisel_mux::serve::filters
