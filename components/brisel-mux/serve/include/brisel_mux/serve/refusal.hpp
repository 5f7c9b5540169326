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

// `text` in double quotes, with `"` and `\` preceded by a backslash, tab,
// carriage return and line feed as \t, \r and \n, a zero byte as \0 and
// every other control character (C0, DEL, C1) as \u{hex}. A byte sequence
// that is not UTF-8 is written as \u{fffd}, so the message always is.
std::string quoted(std::string_view text);

struct Refusal {
    std::string message;
    RefusalCode code = RefusalCode::Failed;

    // The request was malformed or asks for something the session cannot be.
    static Refusal bad_params(std::string message) {
        return {std::move(message), RefusalCode::BadParams};
    }
    // "no KIND ID here", the id quoted (`quoted`); `kind` is "pane", "tab"
    // or "Space" and is written as it is.
    static Refusal not_found(std::string_view kind, std::string_view id);
    // Something the session relies on failed, such as keeping ids.json.
    static Refusal failed(std::string message) { return {std::move(message), RefusalCode::Failed}; }

    std::string_view code_word() const { return serve::code_word(code); }

    friend bool operator==(const Refusal&, const Refusal&) = default;
};

}  // namespace brisel_mux::serve
