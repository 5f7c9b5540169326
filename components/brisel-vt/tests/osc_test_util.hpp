// Helpers for feeding OSC strings through a scanner in tests.
#pragma once

#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "base/base64.hpp"
#include "base/io.hpp"
#include "brisel_vt/osc.hpp"
#include "osc_text.hpp"

namespace brisel_vt::osc::testing {

inline constexpr uint16_t ALL = 0x1FF;

// ESC ] body BEL
inline std::string osc(std::string_view body) {
    return "\x1b]" + std::string(body) + "\a";
}

inline std::vector<OscEvent> scan(std::string_view bytes, uint16_t interest = ALL) {
    OscScanner s(Interest{interest});
    s.feed(base::as_bytes(bytes));
    return s.drain();
}

// The single event of one string, or none.
inline std::optional<OscEvent> one(std::string_view body, uint16_t interest = ALL) {
    auto evs = scan(osc(body), interest);
    if (evs.size() != 1) return std::nullopt;
    return evs[0];
}

template <class T>
std::optional<T> one_as(std::string_view body, uint16_t interest = ALL) {
    auto ev = one(body, interest);
    if (!ev) return std::nullopt;
    if (auto* t = std::get_if<T>(&*ev)) return *t;
    return std::nullopt;
}

}  // namespace brisel_vt::osc::testing

namespace brisel_vt::osc {

inline void PrintTo(const Notification& n, std::ostream* os) {
    *os << "Notification{\"" << n.title << "\", \"" << n.body << "\"}";
}

inline void PrintTo(const Mark& m, std::ostream* os) {
    *os << "Mark{kind " << int(m.kind) << ", outcome " << int(m.outcome) << ", exit "
        << (m.exit_code ? std::to_string(*m.exit_code) : "none") << ", command "
        << (m.command ? "\"" + *m.command + "\"" : "none") << "}";
}

}  // namespace brisel_vt::osc
