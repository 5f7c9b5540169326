#include "os/envset.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "base/utf8.hpp"

namespace brisel_mux::os::envset {
namespace {

char16_t fold(char16_t c) {
    return (c >= u'a' && c <= u'z') ? static_cast<char16_t>(c - 32) : c;
}

bool starts_with_folded(std::u16string_view name, std::u16string_view prefix) {
    return name.size() >= prefix.size() && same_name(name.substr(0, prefix.size()), prefix);
}

constexpr std::u16string_view ZUDEV_PANE_VARIABLES[] = {
    u"ZUDEV_ENV",    u"ZUDEV_PANE_ID",     u"ZUDEV_WORKSPACE_ID",
    u"ZUDEV_TAB_ID", u"ZUDEV_SOCKET_PATH", u"ZUDEV_BIN_PATH",
};

}  // namespace

Wide wide(std::string_view text) {
    Wide out;
    out.reserve(text.size());
    const auto bytes = base::as_bytes(text);
    size_t i = 0;
    while (i < bytes.size()) {
        // Every byte of an ill-formed sequence is a U+FFFD of its own.
        const base::utf8::Step s = base::utf8::decode(bytes.subspan(i));
        const bool ok = s.kind == base::utf8::Step::Kind::Char;
        uint32_t cp = ok ? s.ch : base::utf8::REPLACEMENT;
        if (cp >= 0x10000) {
            cp -= 0x10000;
            out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
        } else {
            out.push_back(static_cast<char16_t>(cp));
        }
        i += ok ? s.len : 1;
    }
    return out;
}

std::string narrow(std::u16string_view units) {
    std::string out;
    out.reserve(units.size());
    for (size_t i = 0; i < units.size(); ++i) {
        uint32_t u = units[i];
        if (u >= 0xD800 && u <= 0xDBFF && i + 1 < units.size() && units[i + 1] >= 0xDC00 &&
            units[i + 1] <= 0xDFFF) {
            base::utf8::append(out, 0x10000 + ((u - 0xD800) << 10) + (units[i + 1] - 0xDC00));
            ++i;
        } else if (u >= 0xD800 && u <= 0xDFFF) {
            base::utf8::append(out, 0xFFFD);
        } else {
            base::utf8::append(out, u);
        }
    }
    return out;
}

bool same_name(std::u16string_view a, std::u16string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (fold(a[i]) != fold(b[i])) return false;
    }
    return true;
}

std::optional<Wide> lookup(const List& list, std::u16string_view name) {
    for (const auto& [n, v] : list) {
        if (same_name(n, name)) return v;
    }
    return std::nullopt;
}

void set(List& list, std::u16string_view name, std::u16string_view value) {
    std::erase_if(list, [&](const Pair& p) { return same_name(p.first, name); });
    if (!value.empty()) list.emplace_back(Wide(name), Wide(value));
}

List keeper_contract(std::string_view instance, uint64_t pane) {
    return {
        {u"BRISEL_MUX", u"1"},        {u"BRISEL_PANE", wide(fmt::format("{}/{}", instance, pane))},
        {u"TERM", u"xterm-256color"}, {u"COLORTERM", u"truecolor"},
        {u"TERM_PROGRAM", u"brisel"}, {u"TERM_FEATURES", u"T3CwMUBGsSyHNoP"},
    };
}

List keeper_contract_over(std::string_view instance, uint64_t pane, const List& carried) {
    List contract = keeper_contract(instance, pane);
    auto it = std::find_if(carried.begin(), carried.end(),
                           [](const Pair& p) { return same_name(p.first, u"BRISEL_PANE"); });
    if (it == carried.end()) return contract;
    std::string value = narrow(it->second);
    std::string prefix = std::string(instance) + "/";
    if (value.size() > prefix.size() && value.compare(0, prefix.size(), prefix) == 0 &&
        value.find('/', prefix.size()) == std::string::npos) {
        set(contract, u"BRISEL_PANE", it->second);
    }
    return contract;
}

bool is_always_scrubbed(std::u16string_view name) {
    return same_name(name, u"CLAUDECODE") || starts_with_folded(name, u"CLAUDE_CODE_") ||
           same_name(name, u"CODEX_THREAD_ID") || same_name(name, u"GIT_TERMINAL_PROMPT");
}

bool is_inherited_scrubbed(std::u16string_view name) {
    return is_always_scrubbed(name) || same_name(name, u"NO_COLOR") ||
           starts_with_folded(name, u"ZUDEV_");
}

bool is_base_scrubbed(std::u16string_view name) {
    return is_always_scrubbed(name) || starts_with_folded(name, u"ZUDEV_");
}

bool is_zudev_pane_variable(std::u16string_view name) {
    return std::any_of(std::begin(ZUDEV_PANE_VARIABLES), std::end(ZUDEV_PANE_VARIABLES),
                       [&](std::u16string_view v) { return same_name(name, v); });
}

List compose(const List& base, const List& carried, const List& overrides) {
    List out;
    for (const auto& [n, v] : base) {
        if (is_base_scrubbed(n)) continue;
        set(out, n, v);
    }
    for (const auto& [n, v] : carried) {
        if (is_always_scrubbed(n) || same_name(n, u"NO_COLOR")) continue;
        if (starts_with_folded(n, u"ZUDEV_") && !is_zudev_pane_variable(n)) continue;
        set(out, n, v);
    }
    for (const auto& [n, v] : overrides) set(out, n, v);
    return out;
}

std::vector<char16_t> encode_block(const List& list) {
    List sorted = list;
    std::stable_sort(sorted.begin(), sorted.end(), [](const Pair& a, const Pair& b) {
        size_t n = std::min(a.first.size(), b.first.size());
        for (size_t i = 0; i < n; ++i) {
            char16_t x = fold(a.first[i]), y = fold(b.first[i]);
            if (x != y) return x < y;
        }
        return a.first.size() < b.first.size();
    });
    std::vector<char16_t> out;
    for (const auto& [n, v] : sorted) {
        out.insert(out.end(), n.begin(), n.end());
        out.push_back(u'=');
        out.insert(out.end(), v.begin(), v.end());
        out.push_back(0);
    }
    if (sorted.empty()) out.push_back(0);
    out.push_back(0);
    return out;
}

base::Bytes block_bytes(const List& list) {
    base::Bytes out;
    for (char16_t u : encode_block(list)) {
        out.push_back(static_cast<uint8_t>(u & 0xFF));
        out.push_back(static_cast<uint8_t>(u >> 8));
    }
    return out;
}

List parse_block(std::span<const char16_t> units) {
    List out;
    size_t i = 0;
    while (i < units.size()) {
        size_t end = i;
        while (end < units.size() && units[end] != 0) ++end;
        if (end == i) break;  // an empty entry ends the block
        std::u16string_view entry(units.data() + i, end - i);
        // A name may begin with "=" (the per-drive folder entries).
        size_t eq = entry.find(u'=', 1);
        if (eq != std::u16string_view::npos) {
            out.emplace_back(Wide(entry.substr(0, eq)), Wide(entry.substr(eq + 1)));
        }
        i = end + 1;
    }
    return out;
}

base::Result<List, std::string> parse_block_bytes(std::span<const uint8_t> bytes) {
    if (bytes.size() % 2 != 0) {
        return base::fail_with(
            fmt::format("an environment block of {} bytes is not UTF-16", bytes.size()));
    }
    std::vector<char16_t> units(bytes.size() / 2);
    for (size_t i = 0; i < units.size(); ++i) {
        units[i] = static_cast<char16_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8));
    }
    return parse_block(units);
}

base::Bytes utf8_block_bytes(const List& list) {
    base::Bytes out;
    const std::vector<char16_t> wide_block = encode_block(list);
    size_t i = 0;
    while (i < wide_block.size() && wide_block[i] != 0) {
        size_t end = i;
        while (wide_block[end] != 0) ++end;
        const std::string entry = narrow(std::u16string_view(wide_block.data() + i, end - i));
        out.insert(out.end(), entry.begin(), entry.end());
        out.push_back(0);
        i = end + 1;
    }
    return out;
}

base::Result<List, std::string> parse_utf8_block(std::span<const uint8_t> bytes) {
    if (!bytes.empty() && bytes.back() != 0) {
        return base::fail_with(
            fmt::format("an environment block of {} bytes does not end with a NUL", bytes.size()));
    }
    std::vector<char16_t> units;
    size_t i = 0;
    while (i < bytes.size()) {
        size_t end = i;
        while (end < bytes.size() && bytes[end] != 0) ++end;
        if (end == i) break;  // an empty entry ends the block
        const Wide entry =
            wide(std::string_view(reinterpret_cast<const char*>(bytes.data()) + i, end - i));
        units.insert(units.end(), entry.begin(), entry.end());
        units.push_back(0);
        i = end + 1;
    }
    units.push_back(0);
    return parse_block(units);
}

}  // namespace brisel_mux::os::envset
