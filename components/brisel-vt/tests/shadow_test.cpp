#include "brisel_vt/shadow.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "brisel_vt/osc.hpp"

namespace brisel_vt::shadow {
namespace {

// Writes every call down as a line of text.
struct Recorder : Sink {
    std::vector<std::string> calls;

    static std::string list(std::span<const uint16_t> p) {
        std::string s;
        for (size_t i = 0; i < p.size(); ++i) s += (i ? ";" : "") + std::to_string(p[i]);
        return s;
    }
    void csi_dispatch(std::span<const uint8_t> im, std::span<const uint16_t> p, uint8_t f,
                      size_t pos) override {
        calls.push_back("csi " + std::string(im.begin(), im.end()) + "[" + list(p) + "]" + char(f) +
                        "@" + std::to_string(pos));
    }
    void esc_dispatch(std::span<const uint8_t> im, uint8_t f, size_t pos) override {
        calls.push_back("esc " + std::string(im.begin(), im.end()) + char(f) + "@" +
                        std::to_string(pos));
    }
    void osc_start() override { calls.push_back("osc"); }
    void osc_put(uint8_t b) override { calls.back() += char(b); }
    void osc_end(size_t pos) override { calls.push_back("osc_end@" + std::to_string(pos)); }
    void dcs_hook(std::span<const uint8_t> im, std::span<const uint16_t> p, uint8_t f) override {
        calls.push_back("dcs " + std::string(im.begin(), im.end()) + "[" + list(p) + "]" + char(f));
    }
    void dcs_put(uint8_t b) override { calls.back() += char(b); }
    void dcs_unhook(uint8_t b, size_t pos) override {
        calls.push_back("unhook " + std::to_string(b) + "@" + std::to_string(pos));
    }
};

std::vector<std::string> calls_of(std::string_view bytes) {
    Mirror m;
    Recorder r;
    m.scan(base::as_bytes(bytes), r);
    return r.calls;
}

std::string params(size_t n) {
    std::string s;
    for (size_t i = 0; i < n; ++i) s += (i ? ";" : "") + std::to_string(i % 10);
    return s;
}

TEST(Mirror, HandsWholeSequencesToTheSink) {
    using V = std::vector<std::string>;
    const std::pair<std::string, V> cases[] = {
        {"a\x1b[?1049;2026h", {"csi ?[1049;2026]h@14"}},
        {"\x1b[4:3m", {"csi [4]m@6"}},
        {"\x1b[70000m", {"csi [65535]m@8"}},
        {"\x1b[m", {"csi [0]m@3"}},
        {"\x1b[" + params(32) + "m",
         {"csi [" + params(32) + "]m@" + std::to_string(3 + params(32).size())}},
        {"\x1b[" + params(33) + "m", {}},
        {"\x1b[1 !#p", {}},  // three intermediates
        {"\x1b[1?m", {}},    // a marker after a parameter
        {"\x1b(B", {"esc (B@3"}},
        {"\x1b\x1b"
         "c",
         {"esc c@3"}},
        {"\x1b]0;t\x1b\\", {"osc0;t", "osc_end@6", "esc \\@7"}},
        {"\x1b]0;t\x1b[1m", {"osc0;t", "osc_end@6", "csi [1]m@9"}},
        {"\x1bP+q54\x1b\\", {"dcs +[0]q54", "unhook 27@7", "esc \\@8"}},
        {"\x1bPq\x9c", {"dcs [0]q", "unhook 156@4"}},
        {"\x1b[1\x18m", {}},  // CAN cancels
        {"\x1b_apc\x07\x1b\\x", {"esc \\@8"}},
    };
    for (const auto& [bytes, want] : cases) EXPECT_EQ(calls_of(bytes), want) << bytes;
}

TEST(Mirror, CarryTellsHowTheStreamEnds) {
    struct Case {
        std::string bytes;
        std::string tail;
        bool overflowed;
    };
    const Case cases[] = {
        {"x\x1b[31", "\x1b[31", false},
        {"\x1b]" + std::string(5000, 'p'), "\x1b]", true},
        {"\x1b]" + std::string(4094, 'p'), "\x1b]" + std::string(4094, 'p'), false},
        {"\x1b]" + std::string(4095, 'p'), "\x1b]", true},
        {"ab\xe2\x82", "\xe2\x82", false},
        {"\x1b[1\x18", "", false},
        {"\x1b]2;x\x1b", "\x1b", false},
        {"\x1b[1;2\x01\x7f", "\x1b[1;2", false},
    };
    for (const auto& c : cases) {
        Mirror m;
        Sink none;
        m.scan(base::as_bytes(c.bytes), none);
        EXPECT_EQ(base::as_text(m.tail()), c.tail) << c.bytes.substr(0, 10);
        EXPECT_EQ(m.tail_overflowed(), c.overflowed) << c.bytes.substr(0, 10);
    }
}

TEST(Mirror, RemembersThePrecedingCharacter) {
    struct Case {
        std::vector<std::string> chunks;
        std::optional<char32_t> preceding;
    };
    const Case cases[] = {
        {{"a\r\n"}, U'a'},
        {{"\xe2\x82", "\xac"}, U'\u20ac'},
        {{"\xe2\x82", "A"}, U'A'},
        {{"\xe2\x82", "\x1b[m"}, U'\ufffd'},
        {{"x\xe2\x82\x1b[m"}, U'\ufffd'},
        {{"x\xff"}, U'\ufffd'},
        {{"x\x90"}, U'x'},  // a lone C1 byte prints nothing
        {{"x\xc2\x85"}, U'x'},
        {{"\xf0\x9f", "\x98", "\x80"}, U'\U0001F600'},
        {{"ab\x1b[31mc\x1b]2;z\a"}, U'c'},
        {{""}, std::nullopt},
    };
    for (const auto& c : cases) {
        Mirror m;
        Sink none;
        for (const auto& chunk : c.chunks) m.scan(base::as_bytes(chunk), none);
        EXPECT_EQ(m.preceding(), c.preceding) << c.chunks[0];
        EXPECT_EQ(m.tail().size(), 0u) << c.chunks[0];
    }
}

TEST(ScanCarry, ReportsTailTextAndOpenRequests) {
    using osc::Interest;
    using osc::OscScanner;
    auto s = OscScanner::tracking_text(Interest{Interest::PROJECTION});
    s.feed(base::as_bytes("hi\xe2\x82"));
    auto c = s.carry();
    EXPECT_EQ(base::as_text(c.tail), "\xe2\x82");
    EXPECT_EQ(c.preceding, U'i');
    EXPECT_FALSE(c.request_open);

    s.feed(base::as_bytes("\xac\xc2\x90+q54"));  // C1 DCS + q, a capability request
    c = s.carry();
    EXPECT_TRUE(c.tail.empty());
    EXPECT_TRUE(c.request_open);
    s.feed(base::as_bytes("4E\xc2\x9c"));
    EXPECT_FALSE(s.carry().request_open);

    OscScanner quiet(Interest{Interest::PROJECTION});
    quiet.feed(base::as_bytes("text\xe2\x82\xac\x1b[1"));
    c = quiet.carry();
    EXPECT_EQ(base::as_text(c.tail), "\x1b[1");
    EXPECT_FALSE(c.preceding);
}

}  // namespace
}  // namespace brisel_vt::shadow
