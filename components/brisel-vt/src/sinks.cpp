#include "brisel_vt/sinks.hpp"

#include <algorithm>
#include <array>
#include <cctype>

#include "base/hex.hpp"

namespace brisel_vt::term {
namespace {

constexpr uint8_t ESC = 0x1B;
constexpr uint8_t ST_C1 = 0x9C;
constexpr uint16_t SYNC_MODE = 2026;
constexpr uint16_t WIN32_INPUT_MODE = 9001;

// What this terminal claims to support, as terminfo would spell it; the
// values are the literal terminfo texts, sent hex-encoded.
struct Capability {
    std::string_view name;
    std::optional<std::string_view> value;  // none: a true boolean
};
constexpr std::array<Capability, 8> CAPABILITIES{{
    {"Ms", "\\E]52;%p1%s;%p2%s\\007"},
    {"Su", std::nullopt},
    {"Tc", std::nullopt},
    {"RGB", "8"},
    {"Smulx", "\\E[4:%p1%dm"},
    {"Setulc", "\\E[58:2::%p1%{65536}%/%d:%p1%{256}%/%{255}%&%d:%p1%{255}%&%d%;m"},
    {"setrgbf", "\\E[38:2:%p1%d:%p2%d:%p3%dm"},
    {"setrgbb", "\\E[48:2:%p1%d:%p2%d:%p3%dm"},
}};

// The capability a name spells, or none when the name is unknown.
std::optional<Capability> lookup(std::string_view name) {
    for (const Capability& cap : CAPABILITIES) {
        if (cap.name == name) return cap;
    }
    return std::nullopt;
}

void answer_name(std::string_view hex_name, std::string& out) {
    const auto name = base::unhex_exact(hex_name);
    if (!name) return;
    std::string upper(hex_name);
    for (char& c : upper) c = char(std::toupper(static_cast<unsigned char>(c)));
    const auto cap = lookup(base::as_text(*name));
    out += "\x1bP";
    out += cap ? "1+r" : "0+r";
    out += upper;
    if (cap && cap->value) {
        out += '=';
        base::append_hex(out, base::as_bytes(*cap->value), base::HexCase::Upper);
    }
    out += "\x1b\\";
}

bool has_param(std::span<const uint16_t> params, uint16_t value) {
    return std::find(params.begin(), params.end(), value) != params.end();
}

}  // namespace

std::string answer_capability_request(std::string_view request) {
    std::string out;
    size_t start = 0;
    while (true) {
        const size_t end = request.find(';', start);
        answer_name(request.substr(start, end - start), out);
        if (end == std::string_view::npos) break;
        start = end + 1;
    }
    return out;
}

void TeeSink::reply(size_t pos, std::string_view bytes) {
    if (!answer || bytes.empty()) return;
    marks.push_back(Mark{pos, Mark::Kind::Reply, base::Bytes(bytes.begin(), bytes.end())});
}

void TeeSink::print(char32_t c) {
    request_.print(c);
}

void TeeSink::execute_c1(char32_t c, size_t pos) {
    if (auto request = request_.c1(c)) reply(pos, answer_capability_request(*request));
}

void TeeSink::csi_dispatch(std::span<const uint8_t> intermediates, std::span<const uint16_t> params,
                           uint8_t final, size_t pos) {
    if (intermediates.size() != 1 || intermediates[0] != '?' || (final != 'h' && final != 'l')) {
        return;
    }
    const bool set = final == 'h';
    if (has_param(params, WIN32_INPUT_MODE)) win32_input_ = set;
    if (has_param(params, SYNC_MODE)) {
        marks.push_back(Mark{pos, set ? Mark::Kind::Begin : Mark::Kind::End, {}});
    }
}

void TeeSink::esc_dispatch(std::span<const uint8_t> intermediates, uint8_t final, size_t pos) {
    if (auto request = request_.escape_final(final)) {
        reply(pos, answer_capability_request(*request));
    } else if (intermediates.empty() && final == 'c') {
        events.push_back(osc::event::Reset{});
    }
}

void TeeSink::osc_end(size_t pos) {
    auto ev = osc_.finish();
    if (!ev) return;
    if (std::holds_alternative<osc::event::StatusQuery>(*ev)) {
        reply(pos, "\x1b]7501;?\x1b\\");
        return;
    }
    if (const auto* q = std::get_if<osc::NotifyQuery>(&*ev)) {
        std::string answer = "\x1b]99;i=";
        answer += q->identifier.empty() ? std::string("0") : q->identifier;
        answer += ":p=?;p=title,body,?:a=focus:o=always\x1b\\";
        reply(pos, answer);
        return;
    }
    events.push_back(std::move(*ev));
}

void TeeSink::dcs_hook(std::span<const uint8_t> intermediates, std::span<const uint16_t>,
                       uint8_t final) {
    dcs_buf_.reset();
    if (intermediates.size() == 1 && intermediates[0] == '+' && final == 'q') dcs_buf_.emplace();
}

void TeeSink::dcs_put(uint8_t b) {
    if (!dcs_buf_) return;
    if (dcs_buf_->size() >= REQUEST_LIMIT) {
        dcs_buf_.reset();
        return;
    }
    *dcs_buf_ += char(b);
}

void TeeSink::dcs_unhook(uint8_t ending, size_t pos) {
    if (dcs_buf_ && (ending == ESC || ending == ST_C1)) {
        reply(pos, answer_capability_request(*dcs_buf_));
    }
    dcs_buf_.reset();
}

void TeeSink::escape_start() {
    request_.escape_start();
}

}  // namespace brisel_vt::term
