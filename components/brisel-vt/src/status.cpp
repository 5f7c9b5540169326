#include "brisel_vt/status.hpp"

#include <algorithm>
#include <array>

#include "base/base64.hpp"
#include "base/utf8.hpp"
#include "osc_text.hpp"

namespace brisel_vt::osc {
namespace {

constexpr std::array<std::string_view, 6> STATE_WORDS = {"idle",    "working", "done",
                                                         "blocked", "error",   "clear"};
constexpr std::array<std::string_view, 3> REASON_WORDS = {"permission", "question", "auth"};

// The payload at or past this size is refused before it is read.
constexpr size_t STATUS_PAYLOAD_LIMIT = 4088;
constexpr size_t KEY_LIMIT = 16;
constexpr size_t ID_LIMIT = 128;
constexpr size_t ID_SEGMENTS = 8;
constexpr size_t SEGMENT_LIMIT = 32;
constexpr size_t TITLE_ENCODED = 256, TITLE_DECODED = 192;
constexpr size_t MSG_ENCODED = 2732, MSG_DECODED = 2048;

bool is_segment_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' ||
           c == '-' || c == '.' || c == '_';
}

bool is_value_char(char c) {
    return is_segment_char(c) || c == ',' || c == '/' || c == '=';
}

bool is_segment(std::string_view s) {
    return !s.empty() && s.size() <= SEGMENT_LIMIT &&
           std::all_of(s.begin(), s.end(), is_segment_char);
}

bool is_valid_id(std::string_view id) {
    if (id.size() > ID_LIMIT) return false;
    size_t segments = 0;
    for (;;) {
        const size_t slash = id.find('/');
        if (++segments > ID_SEGMENTS || !is_segment(id.substr(0, slash))) return false;
        if (slash == std::string_view::npos) return true;
        id.remove_prefix(slash + 1);
    }
}

// Bidirectional embedding, override and isolate controls.
bool is_bidi_control(char32_t c) {
    return (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
}

std::string strip_bidi_controls(std::string_view s) {
    std::string out;
    auto b = base::as_bytes(s);
    for (size_t i = 0; i < b.size();) {
        const auto d = base::utf8::decode(b.subspan(i));
        if (!is_bidi_control(d.ch)) out.append(s.substr(i, d.len));
        i += d.len;
    }
    return out;
}

bool is_prefix_task(std::string_view id, std::string_view parent) {
    return id == parent ||
           (id.size() > parent.size() && text::starts_with(id, parent) && id[parent.size()] == '/');
}

// Fields of a report as read, before the state decides which count.
struct RawFields {
    std::optional<std::string_view> id, app, msg, kind, state, title, progress;
};

std::optional<std::string_view>* field_slot(RawFields& f, std::string_view key) {
    if (key == "id") return &f.id;
    if (key == "app") return &f.app;
    if (key == "msg") return &f.msg;
    if (key == "kind") return &f.kind;
    if (key == "state") return &f.state;
    if (key == "title") return &f.title;
    if (key == "progress") return &f.progress;
    return nullptr;
}

// Splits "k=v:k=v" into the known fields; false drops the whole report.
bool read_fields(std::string_view payload, RawFields& f) {
    for (;;) {
        const size_t colon = payload.find(':');
        const std::string_view field = payload.substr(0, colon);
        const size_t eq = field.find('=');
        if (eq != std::string_view::npos) {
            const std::string_view key = text::trim(field.substr(0, eq));
            const std::string_view value = text::trim(field.substr(eq + 1));
            if (key.size() > KEY_LIMIT) return false;
            const bool key_ok = !key.empty() && std::all_of(key.begin(), key.end(), [](char c) {
                return c >= 'a' && c <= 'z';
            });
            if (key_ok && std::all_of(value.begin(), value.end(), is_value_char)) {
                if (auto* slot = field_slot(f, key)) *slot = value;
            }
        }
        if (colon == std::string_view::npos) return true;
        payload.remove_prefix(colon + 1);
    }
}

template <class E, size_t N>
std::optional<E> from_word(const std::array<std::string_view, N>& words, std::string_view word) {
    for (size_t i = 0; i < N; ++i)
        if (words[i] == word) return static_cast<E>(i);
    return std::nullopt;
}

void put(base::Bytes& out, std::string_view s) {
    out.insert(out.end(), s.begin(), s.end());
}

}  // namespace

std::string_view state_word(StatusState s) {
    return STATE_WORDS[static_cast<size_t>(s)];
}

std::optional<StatusState> state_from_word(std::string_view word) {
    return from_word<StatusState>(STATE_WORDS, word);
}

std::string_view reason_word(BlockReason r) {
    return REASON_WORDS[static_cast<size_t>(r)];
}

std::optional<BlockReason> block_reason_from_word(std::string_view word) {
    return from_word<BlockReason>(REASON_WORDS, word);
}

std::optional<std::optional<std::string>> decode_status_text(std::string_view encoded,
                                                             size_t encoded_limit,
                                                             size_t decoded_limit) {
    if (encoded.size() > encoded_limit) return std::nullopt;
    auto raw = base::base64::decode_lenient_padding(encoded);
    if (!raw || raw->size() > decoded_limit || !base::utf8::is_valid(*raw)) return std::nullopt;
    const std::string_view decoded = base::as_text(*raw);
    if (text::has_control(decoded)) return std::nullopt;
    std::string out = strip_bidi_controls(decoded);
    if (out.empty()) return std::optional<std::string>{};
    return std::optional<std::string>{std::move(out)};
}

StatusPayload parse_status_payload(std::span<const uint8_t> payload) {
    if (payload.size() == 1 && payload[0] == '?') return StatusQueryRequest{};
    if (payload.size() >= STATUS_PAYLOAD_LIMIT) return {};
    const std::string body = base::utf8::lossy(payload);
    RawFields f;
    if (!read_fields(body, f)) return {};

    StatusReport r;
    const auto state = f.state ? state_from_word(*f.state) : std::nullopt;
    if (!state) return {};
    r.state = *state;
    if (f.id) {
        if (!is_valid_id(*f.id)) return {};
        r.id = std::string(*f.id);
    }
    if (f.kind && r.state == StatusState::Blocked) r.kind = block_reason_from_word(*f.kind);
    if (f.progress && (r.state == StatusState::Working || r.state == StatusState::Blocked)) {
        const std::string_view p = *f.progress;
        if (!p.empty() && p[0] != '+') {
            if (auto v = text::parse_unsigned(p, 255); v && *v <= 100) r.progress = uint8_t(*v);
        }
    }
    if (f.app) {
        if (f.app->size() > SEGMENT_LIMIT) return {};
        if (is_segment(*f.app)) r.app = std::string(*f.app);
    }
    if (f.title) {
        auto t = decode_status_text(*f.title, TITLE_ENCODED, TITLE_DECODED);
        if (!t) return {};
        r.title = std::move(*t);
    }
    if (f.msg) {
        auto m = decode_status_text(*f.msg, MSG_ENCODED, MSG_DECODED);
        if (!m) return {};
        r.msg = std::move(*m);
    }
    return r;
}

void StatusReport::write_osc(base::Bytes& out) const {
    put(out, "\x1b]7501;state=");
    put(out, state_word(state));
    if (id) put(out, ":id=" + *id);
    if (kind) {
        put(out, ":kind=");
        put(out, reason_word(*kind));
    }
    if (progress) put(out, ":progress=" + std::to_string(*progress));
    if (app) put(out, ":app=" + *app);
    if (title) put(out, ":title=" + base::base64::encode(*title));
    if (msg) put(out, ":msg=" + base::base64::encode(*msg));
    put(out, "\x1b\\");
}

const StatusReport* StatusRecords::root() const {
    for (const auto& r : records_)
        if (!r.id) return &r;
    return nullptr;
}

namespace {

std::optional<StatusReport> copy_of(const StatusReport* r) {
    return r ? std::optional<StatusReport>(*r) : std::nullopt;
}

bool root_changed(const std::optional<StatusReport>& before, const StatusReport* after) {
    if (!before || !after) return before.has_value() != (after != nullptr);
    return !(*before == *after);
}

}  // namespace

bool StatusRecords::apply(StatusReport report) {
    const auto before = copy_of(root());
    const bool clear = report.state == StatusState::Clear;
    if (!report.id) {
        if (clear) {
            records_.clear();
        } else {
            std::erase_if(records_, [](const StatusReport& r) { return !r.id; });
        }
    } else {
        const std::string& id = *report.id;
        std::erase_if(records_, [&](const StatusReport& r) {
            return r.id && (clear ? is_prefix_task(*r.id, id) : *r.id == id);
        });
    }
    if (!clear) {
        const bool full = records_.size() >= MAX_RECORDS;
        records_.push_back(std::move(report));
        if (full) records_.erase(records_.begin());
    }
    return root_changed(before, root());
}

bool StatusRecords::prompt() {
    const auto before = copy_of(root());
    std::erase_if(records_, [](const StatusReport& r) {
        return r.state == StatusState::Working || r.state == StatusState::Blocked;
    });
    return root_changed(before, root());
}

bool StatusRecords::reset() {
    const bool had_root = root() != nullptr;
    records_.clear();
    return had_root;
}

std::string progress_text(std::string_view payload_text) {
    const std::string clean = text::strip_controls(payload_text);
    auto b = base::as_bytes(clean);
    size_t at = 0;
    for (size_t chars = 0; at < b.size() && chars < 256; ++chars)
        at += base::utf8::decode(b.subspan(at)).len;
    return clean.substr(0, at);
}

namespace {

// One piece of a progress text: empty is 0; "+" or "-" alone, other signs,
// non-digits or more than 32 bits are invalid.
std::optional<uint32_t> progress_number(std::string_view piece) {
    piece = text::trim(piece);
    if (piece.empty()) return 0u;
    auto v = text::parse_unsigned(piece, UINT32_MAX);
    if (!v) return std::nullopt;
    return static_cast<uint32_t>(*v);
}

}  // namespace

ProgressUpdate parse_progress(std::string_view t) {
    if (t.empty() || t[0] != '4') return {};
    if (t.size() > 1 && t[1] != ';') return {};
    std::string_view rest = t.size() > 2 ? t.substr(2) : std::string_view{};
    std::string_view state_piece, percent_piece;
    if (t.size() > 1) {
        const size_t semi = rest.find(';');
        state_piece = rest.substr(0, semi);
        if (semi != std::string_view::npos) {
            std::string_view after = rest.substr(semi + 1);
            percent_piece = after.substr(0, after.find(';'));
        }
    }
    const auto state = progress_number(state_piece);
    const auto percent = progress_number(percent_piece);
    if (!state || !percent) return {};
    const auto value = static_cast<uint8_t>(std::min<uint32_t>(*percent, 100));
    const std::optional<uint8_t> nonzero = value ? std::optional<uint8_t>(value) : std::nullopt;
    switch (*state) {
        case 0:
            return ProgressClear{};
        case 1:
            return Progress{value, ProgressKind::Normal};
        case 2:
            return Progress{nonzero, ProgressKind::Error};
        case 3:
            return Progress{std::nullopt, ProgressKind::Indeterminate};
        case 4:
            return Progress{nonzero, ProgressKind::Paused};
        default:
            return {};
    }
}

}  // namespace brisel_vt::osc
