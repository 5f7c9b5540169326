#include "brisel_vt/notify.hpp"

#include <algorithm>

#include "base/base64.hpp"
#include "base/utf8.hpp"
#include "osc_text.hpp"

namespace brisel_vt::osc {
namespace {

bool is_identifier_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
           c == '-' || c == '+' || c == '.';
}

// Calls f(piece) for each piece of `s` cut at `sep`.
template <class F>
void for_each_piece(std::string_view s, char sep, F&& f) {
    for (;;) {
        const size_t at = s.find(sep);
        f(s.substr(0, at));
        if (at == std::string_view::npos) return;
        s.remove_prefix(at + 1);
    }
}

}  // namespace

std::optional<Telemetry> parse_telemetry(std::string_view t) {
    Telemetry out;
    for_each_piece(t, ';', [&](std::string_view field) {
        const size_t eq = field.find('=');
        if (eq == std::string_view::npos) return;
        const std::string_view key = text::trim(field.substr(0, eq));
        const std::string_view value = text::trim(field.substr(eq + 1));
        if (key == "ctx") {
            if (auto v = text::parse_unsigned(value, 255); v && *v <= 100)
                out.context = uint8_t(*v);
        } else if (key == "tok") {
            if (auto v = text::parse_unsigned(value, UINT64_MAX)) out.tokens = *v;
        }
    });
    if (!out.tokens && !out.context) return std::nullopt;
    return out;
}

std::optional<Notification> parse_osc9_notification(std::string_view p) {
    size_t digits = 0;
    while (digits < p.size() && p[digits] >= '0' && p[digits] <= '9') ++digits;
    if (digits > 0 && digits < p.size() && p[digits] == ';') return std::nullopt;
    if (text::trim(p).empty()) return std::nullopt;
    return Notification{"", std::string(p)};
}

Osc777 parse_osc777(std::string_view p) {
    if (p.size() < 7) return {};
    if (text::starts_with(p, "notify;")) {
        const std::string_view rest = p.substr(7);
        const size_t semi = rest.find(';');
        const std::string_view title = rest.substr(0, semi);
        const std::string_view body =
            semi == std::string_view::npos ? std::string_view{} : rest.substr(semi + 1);
        if (text::trim(title).empty() && text::trim(body).empty()) return {};
        return Notification{std::string(title), std::string(body)};
    }
    if (text::starts_with(p, "brisel;")) {
        if (auto t = parse_telemetry(p.substr(7))) return *t;
    }
    return {};
}

NoteAssembler::Result NoteAssembler::feed(std::string_view p) {
    const size_t semi = p.find(';');
    if (semi == std::string_view::npos) return {};
    const std::string_view meta = p.substr(0, semi), part = p.substr(semi + 1);

    bool done = true, encoded = false;
    std::string identifier;
    std::string_view type = "title";
    for_each_piece(meta, ':', [&](std::string_view field) {
        const size_t eq = field.find('=');
        if (eq != 1) return;  // no "=", or a key that is not one character
        const std::string_view value = field.substr(2);
        switch (field[0]) {
            case 'd':
                done = value != "0";
                break;
            case 'e':
                encoded = value == "1";
                break;
            case 'i':
                identifier.clear();
                for (char c : value)
                    if (is_identifier_char(c) && identifier.size() < MAX_IDENTIFIER)
                        identifier += c;
                break;
            case 'p':
                type = value;
                break;
            default:
                break;
        }
    });

    if (type == "?") return NotifyQuery{std::move(identifier)};

    if (type == "title" || type == "body") {
        std::string t;
        if (encoded) {
            std::string compact(part);
            std::erase_if(compact, text::is_ascii_space);
            auto raw = base::base64::decode_lenient_padding(compact);
            if (!raw) return {};
            t = base::utf8::lossy(*raw);
        } else {
            t = std::string(part);
        }
        t = text::strip_controls(t);
        if (!t.empty()) {
            auto it = std::find_if(notes_.begin(), notes_.end(), [&](const PendingNote& n) {
                return n.identifier == identifier;
            });
            if (it == notes_.end()) {
                if (notes_.size() >= MAX_NOTES) notes_.erase(notes_.begin());
                notes_.push_back(PendingNote{identifier, {}, {}});
                it = notes_.end() - 1;
            }
            text::push_capped(type == "title" ? it->title : it->body, t, MAX_TEXT);
        }
    }

    if (!done) return {};
    auto it = std::find_if(notes_.begin(), notes_.end(),
                           [&](const PendingNote& n) { return n.identifier == identifier; });
    if (it == notes_.end()) return {};
    PendingNote note = std::move(*it);
    notes_.erase(it);
    if (text::trim(note.title).empty() && text::trim(note.body).empty()) return {};
    return Notification{std::move(note.title), std::move(note.body)};
}

}  // namespace brisel_vt::osc
