// Small builders for telemetry tests.
#pragma once

#include <fstream>
#include <sstream>
#include <string>

#include "mux_proto/telemetry.hpp"

namespace telemetry_test {

using namespace mux_proto::telemetry;

inline const std::string PANE = "0123456789abcdef";
inline const std::string EPOCH = "eeeeeeeeeeeeeeee";
inline const std::string OTHER_EPOCH = "ffffffffffffffff";
inline const std::string ACCOUNT = "aaaaaaaaaaaaaaaa";

inline Identity identity(std::optional<std::string> account = std::nullopt) {
    return Identity{PANE,         "1111111111111111", "2222222222222222", "3333333333333333",
                    std::nullopt, std::move(account)};
}

inline Stamp stamp(uint64_t sequence, std::string epoch = EPOCH, uint64_t age = 0,
                   uint64_t ttl = 15000) {
    return Stamp{std::move(epoch), sequence, std::nullopt, 1'700'000'000'000, age, ttl};
}

inline Reading reading(Metric metric, uint64_t value, Source source, Stamp s = stamp(1)) {
    return Reading{metric, value, source, std::move(s), std::nullopt};
}

inline Telemetry record(std::vector<Reading> readings, std::optional<Task> task = std::nullopt,
                        Identity id = identity()) {
    return Telemetry{RECORD_VERSION, std::move(id), std::move(readings), std::move(task)};
}

inline Task task(uint64_t sequence, Phase phase = Phase::Implement, std::string epoch = EPOCH) {
    return Task{phase, std::nullopt, Source::ExplicitTaskEvent, stamp(sequence, std::move(epoch))};
}

// The lines of a file under tests/data/telemetry.
inline std::vector<std::string> fixture_lines(const std::string& name) {
    std::ifstream in(std::string(BRISEL_TEST_DATA_DIR) + "/telemetry/" + name);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// One named line of a fixture file: lines are "name<TAB>json".
inline std::string fixture(const std::string& file, const std::string& name) {
    for (const auto& line : fixture_lines(file)) {
        const auto tab = line.find('\t');
        if (tab != std::string::npos && line.substr(0, tab) == name) return line.substr(tab + 1);
    }
    throw std::runtime_error("no fixture line " + name + " in " + file);
}

}  // namespace telemetry_test
