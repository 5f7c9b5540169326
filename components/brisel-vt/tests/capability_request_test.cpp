#include "brisel_vt/capability_request.hpp"

#include <gtest/gtest.h>

namespace brisel_vt::shadow {
namespace {

// One step of a script: text printed, a C1 control, an ESC, or an escape
// sequence's final byte.
struct Step {
    enum Kind { Text, C1, Esc, Final } kind;
    std::u32string text = {};
    char32_t code = 0;
};
Step text(std::u32string t) {
    return {Step::Text, std::move(t)};
}
Step c1(char32_t c) {
    return {Step::C1, {}, c};
}
Step esc() {
    return {Step::Esc};
}
Step final(char32_t c) {
    return {Step::Final, {}, c};
}
const Step DCS = c1(0x90);
const Step ST = c1(0x9C);

TEST(CapabilityRequest, RecognisesCollectsAndEnds) {
    const std::u32string long_ok(CapabilityRequest::LIMIT, U'a');
    const std::u32string too_long(CapabilityRequest::LIMIT + 1, U'a');
    struct Case {
        const char* name;
        std::vector<Step> script;
        std::vector<std::string> given;
        bool active_after;
    };
    const Case cases[] = {
        {"ended by ST", {DCS, text(U"+q5463;52"), ST}, {"5463;52"}, false},
        {"ended by ESC \\", {DCS, text(U"+q5463"), esc(), final('\\')}, {"5463"}, false},
        {"either case kept", {DCS, text(U"+qaBcD"), ST}, {"aBcD"}, false},
        {"still open", {DCS, text(U"+q54")}, {}, true},
        {"DCS alone is open", {DCS}, {}, true},
        {"no plus", {DCS, text(U"q54"), ST}, {}, false},
        {"no q", {DCS, text(U"+r54"), ST}, {}, false},
        {"broken by text", {DCS, text(U"+q54x"), ST}, {}, false},
        {"broken by a wide character", {DCS, text(U"+q54\u00e9"), ST}, {}, false},
        {"other C1 control", {DCS, text(U"+q54"), c1(0x9B)}, {}, false},
        {"ESC then another final", {DCS, text(U"+q54"), esc(), final('c'), ST}, {}, false},
        {"ESC then text", {DCS, text(U"+q54"), esc(), text(U"5")}, {}, false},
        {"ESC before collecting", {DCS, esc(), final('\\')}, {}, false},
        {"final without ESC", {DCS, text(U"+q54"), final('\\')}, {}, false},
        {"DCS starts afresh", {DCS, text(U"+q54"), DCS, text(U"+q4E"), ST}, {"4E"}, false},
        {"two requests", {DCS, text(U"+q54"), ST, DCS, text(U"+q4E"), ST}, {"54", "4E"}, false},
        {"ST when idle", {ST, text(U"54"), ST}, {}, false},
        {"at the limit",
         {DCS, text(U"+q" + long_ok), ST},
         {std::string(long_ok.size(), 'a')},
         false},
        {"past the limit", {DCS, text(U"+q" + too_long), ST}, {}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CapabilityRequest r;
        std::vector<std::string> given;
        for (const Step& s : c.script) {
            std::optional<std::string> out;
            switch (s.kind) {
                case Step::Text:
                    for (char32_t ch : s.text) r.print(ch);
                    break;
                case Step::C1:
                    out = r.c1(s.code);
                    break;
                case Step::Esc:
                    r.escape_start();
                    break;
                case Step::Final:
                    out = r.escape_final(static_cast<uint8_t>(s.code));
                    break;
            }
            if (out) given.push_back(*out);
        }
        EXPECT_EQ(given, c.given);
        EXPECT_EQ(r.active(), c.active_after);
    }
}

TEST(CapabilityRequest, AbandonLeavesItIdle) {
    CapabilityRequest r;
    r.c1(0x90);
    for (char32_t ch : std::u32string(U"+q54")) r.print(ch);
    r.abandon();
    EXPECT_FALSE(r.active());
    EXPECT_EQ(r.c1(0x9C), std::nullopt);
}

}  // namespace
}  // namespace brisel_vt::shadow
