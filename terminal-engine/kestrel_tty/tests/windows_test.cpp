#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/log.hpp"
#include "kestrel_terminal/tty/windows.hpp"
#include "os/envset.hpp"

namespace kestrel_terminal::tty::windows {
namespace {

TEST(WindowsCommandLine, ProgramIsNeverQuotedAndArgumentsOnlyWhenAsked) {
    PtyOptions options;
    EXPECT_EQ(command_line(options), "powershell");
    options.shell = ShellCommand{"C:\\Program Files\\x.exe", {"a b", ""}};
    EXPECT_EQ(command_line(options), "C:\\Program Files\\x.exe a b ");
    options.quote_args = true;
    EXPECT_EQ(command_line(options), "C:\\Program Files\\x.exe \"a b\" \"\"");
}

std::vector<std::string> entries(const std::u16string& block) {
    std::vector<std::string> out;
    size_t start = 0;
    while (start < block.size()) {
        size_t end = block.find(u'\0', start);
        out.push_back(brisel_mux::os::envset::narrow(block.substr(start, end - start)));
        start = end + 1;
    }
    return out;
}

TEST(WindowsEnvironmentBlock, GivenNamesReplaceInheritedOnesWithoutRegardToCase) {
    auto logger = std::make_shared<base::log::CaptureLogger>();
    base::log::ScopedLogger scoped(logger);
    std::map<std::string, std::string> env = {
        {"PATH", "C:\\mine"}, {"Path", "C:\\secret-value"}, {"Extra", "1"}};
    std::vector<std::pair<std::string, std::string>> inherited = {
        {"Path", "C:\\inherited"}, {"TEMP", "C:\\t"}, {"extra", "2"}};
    auto block = environment_block(env, inherited);
    // The map's own order decides which of PATH and Path stays; the empty
    // last entry is the block's closing NUL.
    EXPECT_EQ(entries(block),
              (std::vector<std::string>{"Extra=1", "PATH=C:\\mine", "TEMP=C:\\t", ""}));
    ASSERT_EQ(block.back(), u'\0');
    ASSERT_EQ(block[block.size() - 2], u'\0');
    EXPECT_TRUE(logger->contains("Omitting environment variable pair with duplicate key: 'Path'"));
    EXPECT_FALSE(logger->contains("secret-value"));
    EXPECT_EQ(logger->lines().size(), 1u);  // the inherited Path goes silently
}

TEST(WindowsEnvironmentBlock, EmptyEnvironmentBuildsNoBlock) {
    EXPECT_TRUE(environment_block({}, {{"PATH", "x"}}).empty());
}

TEST(WindowsApi, LibraryIsUsedOnlyWithAllThreeEntryPoints) {
    struct Case {
        const char* name;
        std::optional<std::set<std::string>> library;
        ApiSource source;
        const char* log;
    };
    const std::set<std::string> all = {"CreatePseudoConsole", "ResizePseudoConsole",
                                       "ClosePseudoConsole"};
    const Case cases[] = {
        {"no library", std::nullopt, ApiSource::System, "Using Windows API for pseudoconsole"},
        {"all three", all, ApiSource::ConptyLibrary, "Using conpty.dll for pseudoconsole"},
        {"no resize", std::set<std::string>{"CreatePseudoConsole", "ClosePseudoConsole"},
         ApiSource::System, "Using Windows API for pseudoconsole"},
        {"no close", std::set<std::string>{"CreatePseudoConsole", "ResizePseudoConsole"},
         ApiSource::System, "Using Windows API for pseudoconsole"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto logger = std::make_shared<base::log::CaptureLogger>();
        base::log::ScopedLogger scoped(logger);
        std::vector<std::string> looked_up;
        std::string loaded;
        auto source = choose_api([&](std::string_view name) -> std::optional<SymbolLookup> {
            loaded = name;
            if (!c.library) return std::nullopt;
            return [&](std::string_view symbol) {
                looked_up.emplace_back(symbol);
                return c.library->count(std::string(symbol)) > 0;
            };
        });
        EXPECT_EQ(loaded, "conpty.dll");
        EXPECT_EQ(source, c.source);
        ASSERT_EQ(logger->lines().size(), 1u);
        EXPECT_EQ(logger->lines()[0].message, c.log);
        EXPECT_EQ(logger->lines()[0].target, "kestrel_terminal::tty::windows::conpty");
        if (c.source == ApiSource::ConptyLibrary) {
            EXPECT_EQ(looked_up,
                      (std::vector<std::string>{"CreatePseudoConsole", "ResizePseudoConsole",
                                                "ClosePseudoConsole"}));
        }
    }
}

TEST(WindowsApi, PseudoconsoleIsUnavailableHere) {
    auto status = pseudoconsole_available();
    ASSERT_FALSE(status.has_value());
    EXPECT_EQ(status.error().message(), UNAVAILABLE);
}

}  // namespace
}  // namespace kestrel_terminal::tty::windows
