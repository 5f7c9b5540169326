#include "brisel_mux/cli.hpp"

#include <iostream>

#include "brisel_mux/version.hpp"

namespace brisel_mux {

int run_cli(std::span<const std::string_view> args, std::ostream& out, std::ostream& err) {
    if (args.empty() || args[0] == "help" || args[0] == "-h") {
        err << usage_text();
        return 2;
    }
    if (args[0] == "version" || args[0] == "--version") {
        out << VERSION_LINE << "\n";
        return 0;
    }
    err << "brisel-mux: unknown verb '" << args[0] << "'\n" << usage_text();
    return 2;
}

std::string usage_text() {
    return "usage: brisel-mux <verb> [options]\n"
           "  version    print the version\n";
}

}  // namespace brisel_mux
