// The parser alone: bytes to performer calls, limits, split input.
#include <gtest/gtest.h>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "vetch/parser.hpp"

namespace vetch {
namespace {

// Writes each performer call as text.
class Recorder : public Perform {
public:
    std::vector<std::string> calls;

    void print(char32_t c) override { calls.push_back(fmt::format("print({:04X})", uint32_t(c))); }
    void execute(uint8_t b) override { calls.push_back(fmt::format("execute({:02x})", b)); }
    void csi_dispatch(const params::Params& p, std::span<const uint8_t> ints, bool ignore,
                      char action) override {
        calls.push_back(fmt::format("csi({}, [{}], {}, {})", p.to_string(), fmt::join(ints, ","),
                                    ignore, action));
    }
    void esc_dispatch(std::span<const uint8_t> ints, bool ignore, uint8_t byte) override {
        calls.push_back(fmt::format("esc([{}], {}, {})", fmt::join(ints, ","), ignore,
                                    static_cast<char>(byte)));
    }
    void hook(const params::Params& p, std::span<const uint8_t> ints, bool ignore,
              char action) override {
        calls.push_back(fmt::format("hook({}, [{}], {}, {})", p.to_string(), fmt::join(ints, ","),
                                    ignore, action));
    }
    void put(uint8_t b) override { calls.push_back(fmt::format("put({:02x})", b)); }
    void unhook() override { calls.push_back("unhook"); }
    void osc_dispatch(std::span<const std::string_view> params, bool bell) override {
        calls.push_back(fmt::format("osc({}, {})", params.size(), bell));
        fields.assign(params.begin(), params.end());
    }
    std::vector<std::string> fields;

    std::string joined() const { return fmt::format("{}", fmt::join(calls, " ")); }
};

std::string parse(std::string_view bytes) {
    Parser parser;
    Recorder r;
    parser.advance(r, bytes);
    return r.joined();
}

struct Case {
    std::string_view bytes;
    std::string_view calls;
};

TEST(Parser, Sequences) {
    const std::vector<Case> cases = {
        {"\x1b[m", "csi([0], [], false, m)"},
        {"\x1b[;5H", "csi([0;5], [], false, H)"},
        {"\x1b[:5m", "csi([0:5], [], false, m)"},
        {"\x1b[38:2:1:2:3m", "csi([38:2:1:2:3], [], false, m)"},
        {"\x1b[38;2;1;2;3m", "csi([38;2;1;2;3], [], false, m)"},
        {"\x1b[999999A", "csi([65535], [], false, A)"},
        {"\x1b[1\n2H", "execute(0a) csi([12], [], false, H)"},
        {"\x1b[1?hX", "print(0058)"},
        {"\x1b[?1;2$p", "csi([1;2], [63,36], false, p)"},
        {"\x1b[ !\"q", "csi([0], [32,33], true, q)"},
        {"\x1b !\"F", "esc([32,33], true, F)"},
        {"\x1b\x1b[A", "csi([0], [], false, A)"},
        {"\x1b[\x7f"
         "A",
         "csi([0], [], false, A)"},
        {"\x1b[1\x18"
         "A",
         "execute(18) print(0041)"},
        {"\x1b"
         "P1$qm\x1b\\",
         "hook([1], [36], false, q) put(6d) unhook esc([], false, \\)"},
        {"\x1b"
         "Pq\x07\x9c"
         "A",
         "hook([0], [], false, q) put(07) unhook print(0041)"},
        {"\x1b"
         "P1?q\x1b\\",
         "esc([], false, \\)"},
        {"\x1b_app\x9c"
         "data\x1b\\",
         "esc([], false, \\)"},
        {"\x1b]0;x\x9cy\x07", "osc(2, true)"},
        {"\x1b]0;x\x1b\\", "osc(2, false) esc([], false, \\)"},
        {"\x1b]0;x\x18", "osc(2, false) execute(18)"},
        {"\x1b]0;a\x01\x1b]", "osc(2, false)"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(parse(c.bytes), c.calls) << ::testing::PrintToString(std::string(c.bytes));
    }
}

TEST(Parser, GroundText) {
    const std::vector<Case> cases = {
        {"a\xc3\xa9", "print(0061) print(00E9)"},
        {"\xc3"
         "A",
         "print(FFFD) print(0041)"},
        {"\xc3\x1b[m", "print(FFFD) csi([0], [], false, m)"},
        {"\x9b"
         "A",
         "execute(9b) print(0041)"},
        {"\xff", "print(FFFD)"},
        {"\xe2\x82"
         "A",
         "print(FFFD) print(0041)"},
        {"\xed\xa0\x80", "print(FFFD) print(FFFD) execute(80)"},
        {"\xf0\x9f\x98\x80\x7f", "print(1F600) print(007F)"},
        {"\xc2\x85", "execute(85)"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(parse(c.bytes), c.calls) << ::testing::PrintToString(std::string(c.bytes));
    }
}

TEST(Parser, CharacterCutBetweenChunks) {
    const std::vector<std::vector<std::string_view>> splits = {
        {"\xc3", "\xa9"},
        {"\xf0", "\x9f", "\x98", "\x80"},
        {"\xe4\xb8",
         "\xad"
         "b"},
    };
    const std::vector<std::string_view> want = {"print(00E9)", "print(1F600)",
                                                "print(4E2D) print(0062)"};
    for (std::size_t i = 0; i < splits.size(); ++i) {
        Parser parser;
        Recorder r;
        for (std::string_view piece : splits[i]) parser.advance(r, piece);
        EXPECT_EQ(r.joined(), want[i]);
    }
    // A cut character that the next chunk does not continue.
    Parser parser;
    Recorder r;
    parser.advance(r, "\xc3");
    parser.advance(r, "A");
    EXPECT_EQ(r.joined(), "print(FFFD) print(0041)");
}

// An encoded C1 control is executed whether or not it arrives in one piece,
// so the screen does not depend on where the stream was cut.
TEST(Parser, CutC1ControlIsExecutedAsWhole) {
    Parser parser;
    Recorder r;
    parser.advance(r, "\xc2");
    parser.advance(r, "\x85");
    EXPECT_EQ(r.joined(), "execute(85)");
}

TEST(Parser, ParameterLimit) {
    std::string bytes = "\x1b[";
    for (int i = 0; i < 33; ++i) bytes += fmt::format("{};", i + 1);
    bytes += "m";
    Parser parser;
    Recorder r;
    parser.advance(r, bytes);
    ASSERT_EQ(r.calls.size(), 1u);
    EXPECT_TRUE(r.calls[0].ends_with("true, m)")) << r.calls[0];
    EXPECT_TRUE(r.calls[0].find(";32]") != std::string::npos) << r.calls[0];
}

// Around the limit the collected list and the ignore flag do not depend on
// where the stream is cut, whether `;` or `:` fills the list.
TEST(Parser, ParameterLimitUnderEveryCut) {
    struct Case {
        int count;
        char sep;
        const char* tail;
    };
    for (const Case& c : {Case{31, ';', "7m"}, Case{32, ';', "m"}, Case{32, ';', "7m"},
                          Case{32, ':', "m"}, Case{33, ':', "12;3m"}, Case{40, ';', "m"}}) {
        std::string bytes = "\x1b[";
        for (int i = 0; i < c.count; ++i) bytes += fmt::format("{}{}", 65530 + i % 9, c.sep);
        bytes += c.tail;
        bytes += "x";
        Parser whole_parser;
        Recorder whole;
        whole_parser.advance(whole, bytes);
        ASSERT_EQ(whole.calls.size(), 2u) << bytes;
        for (std::size_t cut = 1; cut < bytes.size(); ++cut) {
            Parser parser;
            Recorder r;
            parser.advance(r, std::string_view(bytes).substr(0, cut));
            parser.advance(r, std::string_view(bytes).substr(cut));
            EXPECT_EQ(r.joined(), whole.joined()) << c.count << c.sep << " cut " << cut;
        }
        Parser bytewise_parser;
        Recorder bytewise;
        for (char b : bytes) bytewise_parser.advance(bytewise, std::string_view(&b, 1));
        EXPECT_EQ(bytewise.joined(), whole.joined()) << c.count << c.sep;
    }
}

TEST(Parser, OscFields) {
    Parser parser;
    Recorder r;
    std::string bytes = "\x1b]";
    for (int i = 0; i < 20; ++i) bytes += fmt::format("{};", i);
    bytes += "\x07";
    parser.advance(r, bytes);
    EXPECT_EQ(r.joined(), "osc(16, true)");
    EXPECT_EQ(r.fields.front(), "0");
    EXPECT_EQ(r.fields.back(), "15");

    parser.advance(r, "\x1b]8;;a;b\x1b\\");
    ASSERT_EQ(r.fields.size(), 4u);
    EXPECT_EQ(r.fields[2], "a");
    EXPECT_EQ(r.fields[3], "b");
}

// An OSC string past its cap is dropped whole and its memory given back;
// the parser then reads the next string normally.
TEST(Parser, OverlongOscIsDropped) {
    struct Cap {
        std::string number;
        std::size_t cap;
    };
    for (const Cap& c : {Cap{"2", Parser::OSC_CAP}, Cap{"99", Parser::OSC_CAP_NOTIFY},
                         Cap{"52", Parser::OSC_CAP_CLIPBOARD}}) {
        for (std::size_t len : {c.cap, c.cap + 1}) {
            Parser parser;
            Recorder r;
            const std::string payload = ";" + std::string(len, 'x');
            parser.advance(r, "\x1b]" + c.number + payload);
            if (len > c.cap) {
                EXPECT_EQ(parser.osc_capacity(), 0u);
            }
            parser.advance(r, "\x07\x1b]0;t\x07");
            EXPECT_EQ(r.joined(), len > c.cap ? "osc(2, true)" : "osc(2, true) osc(2, true)")
                << c.number << " " << len;
        }
    }
    // A big string leaves no big buffer behind once it is dispatched.
    Parser parser;
    Recorder r;
    parser.advance(r, "\x1b]52;c;" + std::string(100000, 'A') + "\x07");
    EXPECT_EQ(r.joined(), "osc(3, true)");
    EXPECT_LE(parser.osc_capacity(), Parser::OSC_KEEP_CAPACITY);
}

// Stops after the step that asked for it and reports what it consumed.
TEST(Parser, AdvanceUntilStop) {
    class Stopper : public Recorder {
    public:
        bool stop = false;
        void csi_dispatch(const params::Params& p, std::span<const uint8_t> ints, bool ignore,
                          char action) override {
            Recorder::csi_dispatch(p, ints, ignore, action);
            stop = true;
        }
        bool stop_requested() override { return stop; }
    };
    Parser parser;
    Stopper s;
    const std::string_view bytes = "ab\x1b[hcd";
    const std::size_t n = parser.advance_until_stop(
        s, std::span(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
    EXPECT_EQ(n, 5u);
    EXPECT_EQ(s.joined(), "print(0061) print(0062) csi([0], [], false, h)");
}

}  // namespace
}  // namespace vetch
