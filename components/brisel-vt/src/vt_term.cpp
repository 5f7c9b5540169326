// Building a terminal state and reading it.
#include "brisel_vt/vt_term.hpp"

#include <cstdio>
#include <cstdlib>

#include "base/base64.hpp"

namespace brisel_vt::term {

using kestrel_terminal::term::Config;
using kestrel_terminal::term::Term;
using kestrel_terminal::term::TermMode;

namespace {

Config terminal_config(uint64_t scrollback) {
    Config config;
    config.history_lines = size_t(scrollback);
    config.keyboard_protocol = true;
    return config;
}

uint8_t cube_level(size_t k) {
    return k == 0 ? 0 : uint8_t(55 + 40 * k);
}

void append(base::Bytes& out, std::string_view s) {
    out.insert(out.end(), s.begin(), s.end());
}

}  // namespace

Palette Palette::default_palette() {
    static constexpr std::array<Rgb, 16> ANSI{{{0, 0, 0},
                                               {205, 0, 0},
                                               {0, 205, 0},
                                               {205, 205, 0},
                                               {0, 0, 238},
                                               {205, 0, 205},
                                               {0, 205, 205},
                                               {229, 229, 229},
                                               {127, 127, 127},
                                               {255, 0, 0},
                                               {0, 255, 0},
                                               {255, 255, 0},
                                               {92, 92, 255},
                                               {255, 0, 255},
                                               {0, 255, 255},
                                               {255, 255, 255}}};
    Palette p;
    for (size_t i = 0; i < 16; ++i) p.colors[i] = ANSI[i];
    for (size_t n = 0; n < 216; ++n) {
        p.colors[16 + n] = Rgb{cube_level(n / 36), cube_level((n / 6) % 6), cube_level(n % 6)};
    }
    for (size_t j = 0; j < 24; ++j) {
        const auto v = uint8_t(8 + 10 * j);
        p.colors[232 + j] = Rgb{v, v, v};
    }
    constexpr Rgb LIGHT{229, 229, 229};
    for (size_t i = 256; i < SIZE; ++i) p.colors[i] = LIGHT;
    p.colors[257] = Rgb{0, 0, 0};
    return p;
}

VtTerm::VtTerm(uint64_t scrollback, uint16_t cols, uint16_t rows, const base::Clock& clock)
    : listener_(std::make_shared<listener::ListenerShared>()),
      term_(terminal_config(scrollback), cols, rows,
            std::make_shared<listener::Listener>(listener_)),
      clock_(&clock),
      palette_(Palette::default_palette()) {
    if (cols < 2 || rows < 1) {
        std::fprintf(stderr, "a terminal is at least 2x1, got %ux%u\n", unsigned(cols),
                     unsigned(rows));
        std::abort();
    }
}

VtTerm::VtTerm(VtTerm&&) noexcept = default;
VtTerm& VtTerm::operator=(VtTerm&&) noexcept = default;
VtTerm::~VtTerm() = default;

VtTerm VtTerm::from_snapshot(uint64_t scrollback, uint16_t cols, uint16_t rows,
                             std::span<const uint8_t> snapshot, uint64_t offset,
                             const base::Clock& clock) {
    VtTerm t(scrollback, cols, rows, clock);
    FeedResult dropped;
    t.run_chunk(snapshot, 0, false, dropped);
    t.fed_ = offset;
    return t;
}

void VtTerm::resize(uint16_t cols, uint16_t rows) {
    if (cols < 2 || rows < 1) return;
    term_.resize(cols, rows);
}

KeyModes VtTerm::key_modes() const {
    const uint32_t bits = term_.mode.bits();
    const uint32_t kitty = TermMode::DISAMBIGUATE_ESC_CODES.bits();
    return KeyModes{uint8_t((bits / kitty) & 0x1F), term_.mode.contains(TermMode::APP_CURSOR)};
}

base::Bytes VtTerm::osc_state() const {
    base::Bytes out;
    if (progress_text_) {
        append(out, "\x1b]9;");
        append(out, *progress_text_);
        append(out, "\x1b\\");
    }
    for (const osc::StatusReport& r : status_records_.records()) r.write_osc(out);
    for (const auto& [name, value] : user_vars_) {
        append(out, "\x1b]1337;SetUserVar=");
        append(out, name);
        append(out, "=");
        append(out, base::base64::encode(value));
        append(out, "\x1b\\");
    }
    pointer_stack_.write_osc(out);
    return out;
}

base::Result<serialize::Snapshot, InSync> VtTerm::snapshot_into(uint64_t history,
                                                                base::Bytes buffer) const {
    if (sync_) {
        return base::fail_with(
            InSync{authoritative_replay_ ? std::nullopt : std::optional(sync_->deadline)});
    }
    serialize::SnapshotExtras extras;
    const auto tail = mirror_.tail();
    extras.tail.assign(tail.begin(), tail.end());
    extras.tail_overflowed = mirror_.tail_overflowed();
    extras.request_open = sink_.request_open();
    extras.osc_state = osc_state();
    if (cwd_) extras.cwd = cwd_->first;
    extras.fed = fed_;
    extras.preceding = mirror_.preceding();
    extras.win32_input = sink_.win32_input();
    return serialize::write_snapshot(term_, extras, history, std::move(buffer));
}

}  // namespace brisel_vt::term
