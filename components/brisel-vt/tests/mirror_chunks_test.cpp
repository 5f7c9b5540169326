// The shadow mirror and the terminal state around it must not care how a
// stream is cut into chunks: fed whole, in chunks of any size or one byte at
// a time, they make the same calls at the same stream positions and keep the
// same state at every cut.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/clock.hpp"
#include "brisel_vt/capability_request.hpp"
#include "brisel_vt/shadow.hpp"
#include "test_support/files.hpp"
#include "text_fixture.hpp"
#include "vt_term_fixture.hpp"

namespace brisel_vt::shadow {
namespace {

// Writes down every call at its stream position, and tracks capability
// requests in text as the terminal state's sink does, so that the paths
// taken inside a request are walked too.
struct Log : Sink {
    std::vector<std::string> calls;
    size_t base = 0;  // the stream offset of the chunk being scanned
    CapabilityRequest request;

    void add(std::string what, size_t pos) {
        calls.push_back(std::move(what) + "@" + std::to_string(base + pos));
    }
    static std::string list(std::span<const uint16_t> p) {
        std::string s;
        for (uint16_t v : p) s += std::to_string(v) + ";";
        return s;
    }
    void print(char32_t c) override {
        calls.push_back("print " + std::to_string(uint32_t(c)));
        request.print(c);
    }
    void execute_c1(char32_t c, size_t pos) override {
        add("c1 " + std::to_string(uint32_t(c)), pos);
        if (auto text = request.c1(c)) add("request " + *text, pos);
    }
    void csi_dispatch(std::span<const uint8_t> im, std::span<const uint16_t> p, uint8_t f,
                      size_t pos) override {
        add("csi " + std::string(im.begin(), im.end()) + "[" + list(p) + "]" + char(f), pos);
    }
    void esc_dispatch(std::span<const uint8_t> im, uint8_t f, size_t pos) override {
        add("esc " + std::string(im.begin(), im.end()) + char(f), pos);
        if (auto text = request.escape_final(f)) add("request " + *text, pos);
    }
    void osc_start() override { calls.push_back("osc "); }
    void osc_put(uint8_t b) override { calls.back() += char(b); }
    void osc_end(size_t pos) override { add("osc_end", pos); }
    void dcs_hook(std::span<const uint8_t> im, std::span<const uint16_t> p, uint8_t f) override {
        calls.push_back("dcs " + std::string(im.begin(), im.end()) + "[" + list(p) + "]" + char(f));
    }
    void dcs_put(uint8_t b) override { calls.back() += char(b); }
    void dcs_unhook(uint8_t b, size_t pos) override { add("unhook " + std::to_string(b), pos); }
    void escape_start() override {
        calls.push_back("escape");
        request.escape_start();
    }
    bool request_active() const override { return request.active(); }
    void reset_request() override {
        calls.push_back("reset");
        request.abandon();
    }
};

// What a mirror keeps between chunks.
struct Kept {
    Mirror::State state;
    std::string tail;
    bool overflowed;
    std::optional<char32_t> preceding;
    friend bool operator==(const Kept&, const Kept&) = default;
};

Kept kept(const Mirror& m) {
    const auto tail = m.tail();
    return {m.state(), std::string(tail.begin(), tail.end()), m.tail_overflowed(), m.preceding()};
}

std::string describe(const Kept& k) {
    std::string s =
        "state " + std::to_string(int(k.state)) + " tail " + testing::PrintToString(k.tail);
    if (k.overflowed) s += " overflowed";
    if (k.preceding) s += " preceding " + std::to_string(uint32_t(*k.preceding));
    return s;
}

// Scans `bytes` cut at `cuts` (ascending, inside the stream); answers the
// calls, and the state at each cut and at the end.
std::pair<std::vector<std::string>, std::vector<Kept>> scan_cut(const std::string& bytes,
                                                                const std::vector<size_t>& cuts,
                                                                bool track_text) {
    Mirror m(track_text);
    Log log;
    std::vector<Kept> states;
    size_t from = 0;
    auto scan_to = [&](size_t to) {
        log.base = from;
        m.scan(base::as_bytes(std::string_view(bytes).substr(from, to - from)), log);
        states.push_back(kept(m));
        from = to;
    };
    for (size_t cut : cuts) scan_to(cut);
    scan_to(bytes.size());
    return {std::move(log.calls), std::move(states)};
}

std::vector<std::pair<std::string, std::string>> corpus_streams() {
    std::vector<std::pair<std::string, std::string>> out;
    for (std::string_view name : test::CORPUS) out.emplace_back(name, test::read_corpus(name));
    const std::filesystem::path bench(BRISEL_BENCH_CORPUS_DIR);
    for (const char* name : {"scroll_ascii.vt", "sgr_colour.vt", "cjk_emoji.vt", "redraw.vt"}) {
        out.emplace_back(name, test_support::read_file(bench / name));
    }
    return out;
}

// Short streams with what the corpora lack: every way a sequence can be
// broken, capability requests in text, ill-formed and C1 text, overflows.
std::vector<std::string> fixtures() {
    std::vector<std::string> out = {
        "a\x1b[?2026hb\x1b[?2026l",
        "\x1b[1;2:3::4;;m\x1b[<5;6M\x1b[>c\x1b[=1u",
        "\x1b[1?m x\x1b[??h y\x1b[?1\x1b[2J\x1b[1\x18m\x1b[3\nm",
        "\x1b[1 q\x1b[?2026$p\x1b[!p\x1b[4 @",
        "\x1b[65535;65536;999999999m",
        "\xc2\x90+q544e;6b6263\xc2\x9c after \xc2\x90+q4d73\x1b\\",
        "\x90+q544e\x9c \xc2\x90+x\xc2\x90+q54\xff"
        "4e\xc2\x9c",
        "\x1bP+q544e\x1b\\\x1bP1$r\x07x\x1b\\",
        "\x1b]0;title\x07\x1b]8;;http://x/\x1b\\link\x1b]8;;\x1b\\\x1b]2;cut\x18",
        "x\xe4\xb8\x1b[m\xf0\x9f\x98\x80\xed\xa0\x80\xc0\xaf\xf4\x90\x80\x80\xe0\x80\x80",
        "\xc3\xa9\x85\xc2\x85\xc2\x9f\xc2\xa0\xf0\x9f\x98",
        "ab\r\n\t\x7f\x1b(0q\x1b(B\x1b#8\x1b\x1b[m\x1b 7",
        "\x1bX sos \x1b\\\x1b^pm\x9c\x1b_apc\x07\x1b\\",
    };
    std::string many = "\x1b[";
    for (int i = 0; i < 40; ++i) many += std::to_string(i) + ";";
    out.push_back(many + "m" + many + "?h\x1b[?" + many.substr(2) + "2026h");
    out.push_back("\x1b]0;" + std::string(5000, 'o') + "\x07\x1bP+q" + std::string(5000, '6') +
                  "\x1b\\\x1b[" + std::string(5000, '1') + "m");
    return out;
}

void expect_invariant(const std::string& name, const std::string& bytes,
                      const std::vector<std::vector<size_t>>& cuttings) {
    // With text tracking (a terminal state's mirror) and without (a scanner's).
    for (const bool track : {true, false}) {
        std::vector<size_t> every(bytes.size() > 0 ? bytes.size() - 1 : 0);
        for (size_t i = 0; i < every.size(); ++i) every[i] = i + 1;
        const auto [calls, states] = scan_cut(bytes, every, track);
        const auto [whole_calls, whole_states] = scan_cut(bytes, {}, track);
        ASSERT_EQ(whole_calls, calls) << name << " whole against single bytes, tracking " << track;
        ASSERT_EQ(whole_states.back(), states.back())
            << name << ": " << describe(whole_states.back()) << " against "
            << describe(states.back());
        for (const auto& cuts : cuttings) {
            const auto [cut_calls, cut_states] = scan_cut(bytes, cuts, track);
            ASSERT_EQ(cut_calls, calls)
                << name << " cut in " << cuts.size() + 1 << ", tracking " << track;
            for (size_t i = 0; i < cuts.size(); ++i) {
                ASSERT_EQ(cut_states[i], states[cuts[i] - 1])
                    << name << " at " << cuts[i] << ": " << describe(cut_states[i]) << " against "
                    << describe(states[cuts[i] - 1]);
            }
        }
    }
}

std::vector<size_t> every_nth(size_t size, size_t step, size_t first = 0) {
    std::vector<size_t> cuts;
    for (size_t i = first ? first : step; i < size; i += step) cuts.push_back(i);
    return cuts;
}

TEST(MirrorChunks, CorporaScanAlikeHoweverCut) {
    for (const auto& [name, bytes] : corpus_streams()) {
        ASSERT_FALSE(bytes.empty()) << name;
        std::vector<std::vector<size_t>> cuttings;
        for (size_t step : {2, 3, 5, 7, 13, 64, 4095})
            cuttings.push_back(every_nth(bytes.size(), step));
        cuttings.push_back(every_nth(bytes.size(), 1000, 3));
        expect_invariant(name, bytes, cuttings);
    }
}

TEST(MirrorChunks, FixturesScanAlikeCutAnywhere) {
    for (const std::string& bytes : fixtures()) {
        std::vector<std::vector<size_t>> cuttings;
        // Every single cut of the short ones; the long ones are there for
        // the caps, which a cut every few dozen bytes crosses well enough.
        const size_t stride = bytes.size() < 512 ? 1 : 61;
        for (size_t cut = 1; cut < bytes.size(); cut += stride) cuttings.push_back({cut});
        for (size_t step : {2, 3, 4}) cuttings.push_back(every_nth(bytes.size(), step));
        expect_invariant(testing::PrintToString(bytes), bytes, cuttings);
    }
}

}  // namespace
}  // namespace brisel_vt::shadow

namespace brisel_vt::term {
namespace {

struct Outcome {
    shadow::Mirror::State state;
    std::string tail;
    std::optional<char32_t> preceding;
    std::optional<char32_t> parser_preceding;
    std::string replies;
    size_t reports = 0;
    uint64_t checksum = 0;
    std::string text;
    bool win32_input = false;
    friend bool operator==(const Outcome&, const Outcome&) = default;
};

Outcome feed_in(const std::string& bytes, size_t chunk) {
    base::ManualClock clock;
    VtTerm t(100, 80, 24, clock);
    Outcome out;
    for (size_t i = 0; i < bytes.size(); i += chunk) {
        const FeedResult r = t.feed(std::string_view(bytes).substr(i, chunk));
        out.replies += test::replies(r);
        out.reports += r.reports.size();
    }
    t.end_sync();
    const auto tail = t.mirror().tail();
    out.state = t.mirror().state();
    out.tail.assign(tail.begin(), tail.end());
    out.preceding = t.mirror().preceding();
    out.parser_preceding = t.parser_preceding();
    out.checksum = t.checksum();
    out.text = t.tail(TailSpec{100, 0, 0});
    out.win32_input = t.win32_input();
    return out;
}

// The same through a whole terminal state: its sink's marks split the
// chunks, so the answers, reports and screen must not move either.
TEST(VtTermChunks, CorporaAndFixturesFeedAlikeHoweverCut) {
    std::vector<std::string> streams;
    for (const auto& [name, bytes] : shadow::corpus_streams()) streams.push_back(bytes);
    for (const std::string& f : shadow::fixtures()) streams.push_back(f);
    for (const std::string& bytes : streams) {
        const Outcome whole = feed_in(bytes, bytes.size());
        for (size_t chunk : {1, 2, 7, 4096}) {
            const Outcome cut = feed_in(bytes, chunk);
            EXPECT_TRUE(cut == whole) << "in chunks of " << chunk << " of "
                                      << testing::PrintToString(bytes.substr(0, 60));
        }
    }
}

}  // namespace
}  // namespace brisel_vt::term
