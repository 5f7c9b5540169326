// The checks and small pieces of the brain's start-up that need no keeper.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/io.hpp"
#include "base/log.hpp"
#include "base/result.hpp"

namespace brisel_mux::serve::run {

inline constexpr std::string_view CANDIDATE_VAR = "BRISEL_MUX_CANDIDATE";

// Test faults of an upgrade's candidate are for test instances only.
base::Status fault_gate(std::string_view instance, const std::optional<std::string>& fault);

// The candidacy bytes of BRISEL_MUX_CANDIDATE: none when it is unset or
// empty (not a candidate); an even count of hexadecimal digits once white
// space is trimmed, else "BRISEL_MUX_CANDIDATE is not hex".
base::Result<std::optional<base::Bytes>> read_candidacy(const std::optional<std::string>& value);


}  // namespace brisel_mux::serve::run
