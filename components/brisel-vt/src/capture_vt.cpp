// Capturing a pane's terminal state: the engine terminal plus the working
// directory and input mode that only the pane's state keeps.
#include "brisel_vt/capture.hpp"
#include "brisel_vt/vt_term.hpp"

namespace brisel_vt::state {

TermState capture(const term::VtTerm& term, uint64_t history) {
    std::optional<std::string> cwd;
    if (term.cwd()) cwd = term.cwd()->second;
    return capture_term(term.terminal(), std::move(cwd), term.win32_input(), history);
}

}  // namespace brisel_vt::state
