#include "brisel_vt/osc.hpp"

#include "base/base64.hpp"
#include "base/utf8.hpp"
#include "brisel_vt/osc_paths.hpp"
#include "osc_text.hpp"

namespace brisel_vt::osc {
namespace {

struct NumberInfo {
    uint16_t number;
    uint16_t families;
    size_t cap;
};

// The numbers ever collected; everything else (OSC 1 included) is dropped.
constexpr NumberInfo NUMBERS[] = {
    {0, Interest::TITLE, DEFAULT_CAP},
    {2, Interest::TITLE, DEFAULT_CAP},
    {7, Interest::CWD, DEFAULT_CAP},
    {9, Interest::CWD | Interest::NOTIFY | Interest::PROGRESS, DEFAULT_CAP},
    {22, Interest::POINTER, DEFAULT_CAP},
    {52, Interest::CLIPBOARD, CLIPBOARD_CAP},
    {99, Interest::NOTIFY, NOTIFY99_CAP},
    {133, Interest::MARKS, DEFAULT_CAP},
    {633, Interest::CWD | Interest::MARKS, DEFAULT_CAP},
    {777, Interest::NOTIFY, DEFAULT_CAP},
    {1337, Interest::CWD | Interest::USER_VARS, DEFAULT_CAP},
    {7501, Interest::STATUS, DEFAULT_CAP},
};

constexpr size_t USER_VAR_NAME_LIMIT = 64;
constexpr size_t USER_VAR_VALUE_LIMIT = 1024;

const NumberInfo* lookup(uint16_t number) {
    for (const auto& n : NUMBERS)
        if (n.number == number) return &n;
    return nullptr;
}

std::optional<OscEvent> title(std::string_view payload) {
    std::string joined;
    bool first = true;
    for (;;) {
        const size_t semi = payload.find(';');
        const std::string_view piece = payload.substr(0, semi);
        if (base::utf8::is_valid(piece)) {
            if (!first) joined += ';';
            joined += piece;
            first = false;
        }
        if (semi == std::string_view::npos) break;
        payload.remove_prefix(semi + 1);
    }
    return event::Title{std::string(text::trim(joined))};
}

std::optional<OscEvent> clipboard(std::string_view payload) {
    const size_t semi = payload.find(';');
    if (semi == std::string_view::npos) return std::nullopt;
    std::string selection = base::utf8::lossy(payload.substr(0, semi));
    const std::string_view data = payload.substr(semi + 1);
    if (data == "?") return std::nullopt;
    auto decoded = base::base64::decode_strict(data);
    if (!decoded || !base::utf8::is_valid(*decoded)) return std::nullopt;
    if (selection.empty()) selection = "c";
    return event::Clipboard{std::move(selection), std::string(base::as_text(*decoded))};
}

bool is_var_name_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '.' || c == '_';
}

std::optional<OscEvent> user_var(std::string_view rest) {
    const size_t eq = rest.find('=');
    if (eq == std::string_view::npos || eq == 0 || eq > USER_VAR_NAME_LIMIT) return std::nullopt;
    const std::string_view name = rest.substr(0, eq);
    for (char c : name)
        if (!is_var_name_char(c)) return std::nullopt;
    std::string value(rest.substr(eq + 1));
    std::erase_if(value, text::is_ascii_space);
    auto decoded = base::base64::decode_lenient_padding(value);
    if (!decoded || !base::utf8::is_valid(*decoded)) return std::nullopt;
    std::string capped;
    text::push_capped(capped, base::as_text(*decoded), USER_VAR_VALUE_LIMIT);
    return event::UserVar{std::string(name), std::move(capped)};
}

std::optional<OscEvent> cwd_event(std::optional<std::string> path, std::string raw) {
    if (!path) return std::nullopt;
    return event::Cwd{std::move(*path), std::move(raw)};
}

}  // namespace

void OscCollector::start() {
    phase_ = Phase::Number;
    digits_ = 0;
    number_ = 0;
    payload_.clear();
}

void OscCollector::ignore() {
    phase_ = Phase::Ignore;
}

void OscCollector::put(uint8_t b) {
    switch (phase_) {
        case Phase::Idle:
        case Phase::Ignore:
            return;
        case Phase::Number:
            if (b >= '0' && b <= '9') {
                if (digits_ == 4) return ignore();
                number_ = static_cast<uint16_t>(number_ * 10 + (b - '0'));
                ++digits_;
            } else if (b == ';' && digits_ > 0) {
                const NumberInfo* info = lookup(number_);
                if (!info || !interest_.has(info->families)) return ignore();
                cap_ = info->cap;
                payload_.clear();
                phase_ = Phase::Payload;
            } else {
                ignore();
            }
            return;
        case Phase::Payload:
            if (payload_.size() >= cap_) {
                // Over the cap the string is lost anyway; give its memory back now.
                std::string().swap(payload_);
                return ignore();
            }
            payload_ += static_cast<char>(b);
            return;
    }
}

std::optional<OscEvent> OscCollector::finish() {
    const bool collected = phase_ == Phase::Payload;
    phase_ = Phase::Idle;
    std::optional<OscEvent> ev;
    if (collected) ev = dispatch(number_, base::as_bytes(payload_));
    payload_.clear();
    // One large clipboard store must not keep its megabyte alive.
    if (payload_.capacity() > DEFAULT_CAP) std::string().swap(payload_);
    return ev;
}

std::optional<OscEvent> OscCollector::dispatch(uint16_t number, std::span<const uint8_t> bytes) {
    const std::string_view raw = base::as_text(bytes);
    switch (number) {
        case 0:
        case 2:
            return title(raw);
        case 7: {
            std::string t = base::utf8::lossy(bytes);
            return cwd_event(file_uri_path(t), t);
        }
        case 9: {
            std::string t = base::utf8::lossy(bytes);
            if (text::starts_with(t, "9;")) {
                if (!interest_.has(Interest::CWD)) return std::nullopt;
                return cwd_event(conemu_cwd(std::string_view(t).substr(2)), t);
            }
            if (text::starts_with(t, "4;")) {
                if (!interest_.has(Interest::PROGRESS)) return std::nullopt;
                return event::Progress{progress_text(t)};
            }
            if (!interest_.has(Interest::NOTIFY)) return std::nullopt;
            if (auto n = parse_osc9_notification(t)) return *n;
            return std::nullopt;
        }
        case 22:
            if (auto op = parse_pointer(bytes)) return event::Pointer{std::move(*op)};
            return std::nullopt;
        case 52:
            return clipboard(raw);
        case 99: {
            auto r = notes_.feed(base::utf8::lossy(bytes));
            if (auto* n = std::get_if<Notification>(&r)) return std::move(*n);
            if (auto* q = std::get_if<NotifyQuery>(&r)) return std::move(*q);
            return std::nullopt;
        }
        case 133:
        case 633: {
            std::string t = base::utf8::lossy(bytes);
            const std::string_view tv = t;
            const bool vscode = number == 633;
            if (vscode && text::starts_with(tv, "P") && (tv.size() == 1 || tv[1] == ';')) {
                if (!interest_.has(Interest::CWD)) return std::nullopt;
                std::string_view second = tv.size() > 2 ? tv.substr(2) : std::string_view{};
                second = second.substr(0, second.find(';'));
                if (!text::starts_with(second, "Cwd=")) return std::nullopt;
                return cwd_event(clean_path(text::unescape_633(second.substr(4))), "633;" + t);
            }
            if (!interest_.has(Interest::MARKS)) return std::nullopt;
            if (auto m = parse_mark(tv, vscode)) return std::move(*m);
            return std::nullopt;
        }
        case 777: {
            auto r = parse_osc777(base::utf8::lossy(bytes));
            if (auto* n = std::get_if<Notification>(&r)) return std::move(*n);
            if (auto* t = std::get_if<Telemetry>(&r)) return *t;
            return std::nullopt;
        }
        case 1337: {
            std::string t = base::utf8::lossy(bytes);
            const std::string_view tv = t;
            if (text::starts_with(tv, "CurrentDir=")) {
                if (!interest_.has(Interest::CWD)) return std::nullopt;
                return cwd_event(clean_path(tv.substr(11)), "1337;" + t);
            }
            if (text::starts_with(tv, "SetUserVar=") && interest_.has(Interest::USER_VARS))
                return user_var(tv.substr(11));
            return std::nullopt;
        }
        case 7501: {
            auto r = parse_status_payload(bytes);
            if (auto* s = std::get_if<StatusReport>(&r)) return event::Status{std::move(*s)};
            if (std::holds_alternative<StatusQueryRequest>(r)) return event::StatusQuery{};
            return std::nullopt;
        }
        default:
            return std::nullopt;
    }
}

void ScanSink::print(char32_t c) {
    request_.print(c);
}

void ScanSink::execute_c1(char32_t c, size_t) {
    // A request that ST ends is only tracked here, never answered.
    request_.c1(c);
}

void ScanSink::esc_dispatch(std::span<const uint8_t> intermediates, uint8_t final, size_t) {
    request_.escape_final(final);
    if (intermediates.empty() && final == 'c') events_.push_back(event::Reset{});
}

void ScanSink::osc_end(size_t) {
    if (auto ev = osc_.finish()) events_.push_back(std::move(*ev));
}

ScanCarry OscScanner::carry() const {
    return ScanCarry{mirror_.tail(), mirror_.tail_overflowed(), mirror_.preceding(),
                     sink_.request_active()};
}

}  // namespace brisel_vt::osc
