#include "brisel_vt/capability_request.hpp"

#include <utility>

#include "base/hex.hpp"

namespace brisel_vt::shadow {
namespace {

constexpr char32_t DCS = 0x90;
constexpr char32_t ST = 0x9C;

}  // namespace

void CapabilityRequest::print(char32_t c) {
    switch (phase_) {
        case Phase::Idle:
            return;
        case Phase::DcsSeen:
            phase_ = c == '+' ? Phase::PlusSeen : Phase::Idle;
            return;
        case Phase::PlusSeen:
            phase_ = c == 'q' ? Phase::Collecting : Phase::Idle;
            return;
        case Phase::Collecting:
            if (c < 0x80 && (base::hex_digit(static_cast<char>(c)) || c == ';') &&
                text_.size() < LIMIT) {
                text_ += static_cast<char>(c);
            } else {
                phase_ = Phase::Idle;
            }
            return;
        case Phase::EscSeen:
            phase_ = Phase::Idle;
            return;
    }
}

std::optional<std::string> CapabilityRequest::c1(char32_t control) {
    if (control == DCS) {
        text_.clear();
        phase_ = Phase::DcsSeen;
        return std::nullopt;
    }
    const bool ending = control == ST && phase_ == Phase::Collecting;
    phase_ = Phase::Idle;
    if (!ending) return std::nullopt;
    return std::exchange(text_, {});
}

void CapabilityRequest::escape_start() {
    phase_ = phase_ == Phase::Collecting ? Phase::EscSeen : Phase::Idle;
}

std::optional<std::string> CapabilityRequest::escape_final(uint8_t final) {
    const bool ending = phase_ == Phase::EscSeen && final == '\\';
    phase_ = Phase::Idle;
    if (!ending) return std::nullopt;
    return std::exchange(text_, {});
}

}  // namespace brisel_vt::shadow
