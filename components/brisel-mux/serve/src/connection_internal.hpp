// Shared by the sources of `Connection`.
#pragma once

#include <string>
#include <string_view>

namespace brisel_mux::serve::brain {

// `text` between double quotes, with what a terminal could act on written
// out: how log lines and refusals quote what a client sent.
std::string quote_text(std::string_view text);

}  // namespace brisel_mux::serve::brain
