#include "brisel_mux/serve/refusal.hpp"

namespace brisel_mux::serve {

std::string_view code_word(RefusalCode code) {
    switch (code) {
        case RefusalCode::NotFound:
            return "not_found";
        case RefusalCode::BadParams:
            return "bad_params";
        case RefusalCode::Failed:
            return "failed";
    }
    return "failed";
}

}  // namespace brisel_mux::serve
