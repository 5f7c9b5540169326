#include "brisel_mux/serve/pane/look.hpp"

#include <exception>
#include <utility>

namespace brisel_mux::serve::pane {

Look::Look(Look&& other) noexcept : k_(std::exchange(other.k_, nullptr)) {}

Look& Look::operator=(Look&& other) noexcept {
    if (this != &other) {
        abandon();
        k_ = std::exchange(other.k_, nullptr);
    }
    return *this;
}

Look::~Look() {
    abandon();
}

void Look::run(brisel_vt::term::VtTerm& term) {
    if (Continuation k = std::exchange(k_, nullptr)) k(&term);
}

void Look::abandon() {
    Continuation k = std::exchange(k_, nullptr);
    if (!k) return;
    // While unwinding, a continuation that throws would end the process.
    if (std::uncaught_exceptions() > 0) return;
    k(nullptr);
}

}  // namespace brisel_mux::serve::pane
