// Printable ASCII reaches the performer in whole runs, ended exactly at the
// first byte that is not printable, wherever it falls.
#include <gtest/gtest.h>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "vetch/parser.hpp"

namespace vetch {
namespace {

using namespace std::literals;

class RunRecorder : public Perform {
public:
    std::vector<std::string> calls;

    void print(char32_t c) override { calls.push_back(fmt::format("print({:04X})", uint32_t(c))); }
    void print_ascii(std::string_view run) override {
        calls.push_back(fmt::format("ascii({})", run));
    }
    void execute(uint8_t b) override { calls.push_back(fmt::format("execute({:02x})", b)); }
};

struct StopCase {
    std::string_view bytes;
    std::string_view call;
};

TEST(AsciiRuns, EndAtTheFirstOtherByteAtEveryOffset) {
    const std::vector<StopCase> stops = {
        {"\x00"sv, "execute(00)"}, {"\x1f", "execute(1f)"}, {"\x7f", "print(007F)"},
        {"\x80", "execute(80)"},   {"\xff", "print(FFFD)"}, {"\xc3\xa9", "print(00E9)"},
        {"\r", "execute(0d)"},     {"\t", "execute(09)"},
    };
    for (const StopCase& stop : stops) {
        for (std::size_t before = 0; before < 20; ++before) {
            const std::string head(before, 'a');
            const std::string tail = "~ bcdefghijk";
            std::string input = head;
            input.append(stop.bytes.data(), stop.bytes.size());
            input += tail;

            Parser parser;
            RunRecorder r;
            parser.advance(r, input);

            std::vector<std::string> want;
            if (before > 0) want.push_back(fmt::format("ascii({})", head));
            want.emplace_back(stop.call);
            want.push_back(fmt::format("ascii({})", tail));
            EXPECT_EQ(fmt::format("{}", fmt::join(r.calls, " ")),
                      fmt::format("{}", fmt::join(want, " ")))
                << "stop " << stop.call << " after " << before << " bytes";
        }
    }
}

}  // namespace
}  // namespace vetch
