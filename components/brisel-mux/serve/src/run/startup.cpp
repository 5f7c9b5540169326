#include "brisel_mux/serve/run/startup.hpp"

#include <fmt/format.h>

#include "base/hex.hpp"

namespace brisel_mux::serve::run {

namespace {

constexpr std::string_view SPACE = " \t\r\n\f\v";

}  // namespace

base::Status fault_gate(std::string_view instance, const std::optional<std::string>& fault) {
    if (fault && !instance.starts_with("test-")) {
        return base::fail(
            base::Error::other("candidate fault injection is allowed only for test instances"));
    }
    return {};
}

base::Result<std::optional<base::Bytes>> read_candidacy(const std::optional<std::string>& value) {
    if (!value || value->empty()) return std::nullopt;
    std::string_view text = *value;
    const auto first = text.find_first_not_of(SPACE);
    text = first == std::string_view::npos
               ? std::string_view()
               : text.substr(first, text.find_last_not_of(SPACE) - first + 1);
    if (text.empty()) return std::optional<base::Bytes>(base::Bytes{});
    auto bytes = base::unhex_exact(text);
    if (!bytes)
        return base::fail(base::Error::invalid_data(fmt::format("{} is not hex", CANDIDATE_VAR)));
    return std::optional<base::Bytes>(std::move(*bytes));
}

}  // namespace brisel_mux::serve::run
