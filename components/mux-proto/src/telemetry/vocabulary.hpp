// The telemetry enumerations' sizes and name lists, for the JSON readers.
#pragma once

#include <cstddef>
#include <span>
#include <string_view>

namespace mux_proto::telemetry {

inline constexpr size_t METRIC_COUNT = 27;
inline constexpr size_t SOURCE_COUNT = 9;
inline constexpr size_t PHASE_COUNT = 4;

std::span<const std::string_view> phase_names();
std::span<const std::string_view> source_names();
std::string_view metric_name_at(size_t code);

}  // namespace mux_proto::telemetry
