// The program's verb dispatch: standard output carries only the answers a
// verb asks for; refusals and usage go to standard error; the exit status is
// the contract with whoever started the program.
#pragma once

#include <iosfwd>
#include <span>
#include <string>
#include <string_view>

namespace brisel_mux {

int run_cli(std::span<const std::string_view> args, std::ostream& out, std::ostream& err);
std::string usage_text();

}  // namespace brisel_mux
