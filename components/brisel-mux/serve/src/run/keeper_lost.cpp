#include "brisel_mux/serve/brain.hpp"
#include "brisel_mux/serve/run/exit.hpp"

namespace brisel_mux::serve::brain {

void Brain::keeper_lost(const std::string& reason) {
    run::lose_keeper(run::keeper_lost_gate(), superseded(), reason, run::end_process,
                     run::park_forever);
    run::park_forever();
}

}  // namespace brisel_mux::serve::brain
