#include "brisel_mux/cli.hpp"

#include <sstream>

#include <gtest/gtest.h>

namespace {

int run(std::vector<std::string_view> args, std::string* out, std::string* err) {
    std::ostringstream o, e;
    const int code = brisel_mux::run_cli(args, o, e);
    *out = o.str();
    *err = e.str();
    return code;
}

TEST(Cli, VersionAndUsage) {
    std::string out, err;
    EXPECT_EQ(run({"version"}, &out, &err), 0);
    EXPECT_EQ(out, "brisel-mux 0.3.5\n");
    EXPECT_EQ(run({"--version"}, &out, &err), 0);
    EXPECT_EQ(run({}, &out, &err), 2);
    EXPECT_TRUE(out.empty());
    EXPECT_NE(err.find("usage"), std::string::npos);
    EXPECT_EQ(run({"-h"}, &out, &err), 2);
}

}  // namespace
