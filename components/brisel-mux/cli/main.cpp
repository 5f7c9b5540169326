#include <iostream>
#include <string_view>
#include <vector>

#include "brisel_mux/cli.hpp"

int main(int argc, char** argv) {
    std::vector<std::string_view> args(argv + 1, argv + argc);
    return brisel_mux::run_cli(args, std::cout, std::cerr);
}
