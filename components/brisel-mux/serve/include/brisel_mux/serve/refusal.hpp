// The error of a session operation.
//
// A refusal is answered to the client as it is: its message, and its code
// as one fixed word. Operations that can be refused give
// `base::Result<T, Refusal>`.
#pragma once

#include <string>
#include <string_view>

namespace brisel_mux::serve {

enum class RefusalCode { NotFound, BadParams, Failed };

// "not_found", "bad_params" or "failed".
std::string_view code_word(RefusalCode code);

struct Refusal {
    std::string message;
    RefusalCode code = RefusalCode::Failed;

    // The request was malformed or asks for something the session cannot be.
    static Refusal bad_params(std::string message) {
        return {std::move(message), RefusalCode::BadParams};
    }
    // Something the session relies on failed, such as keeping ids.json.
    static Refusal failed(std::string message) { return {std::move(message), RefusalCode::Failed}; }

    std::string_view code_word() const { return serve::code_word(code); }

    friend bool operator==(const Refusal&, const Refusal&) = default;
};

}  // namespace brisel_mux::serve
