// A keeper sink for tests: keeps every record it is sent.
#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "brisel_mux/serve/kp_sink.hpp"
#include "mux_proto/kp.hpp"

namespace brisel_mux::serve::testing {

class RecordingKpSink final : public KpSink {
public:
    void send(const mux_proto::kp::Record& record) override {
        std::lock_guard lock(mu_);
        records_.push_back(record);
    }
    bool holding() const override { return false; }
    std::optional<std::string> candidate_error() const override { return std::nullopt; }
    void fail_candidate(std::string) override {}

    std::vector<mux_proto::kp::Record> records() const {
        std::lock_guard lock(mu_);
        return records_;
    }
    // The records of one kind, in the order they were sent.
    template <class T>
    std::vector<T> of() const {
        std::vector<T> out;
        for (const auto& r : records()) {
            if (const T* t = r.get<T>()) out.push_back(*t);
        }
        return out;
    }
    void clear() {
        std::lock_guard lock(mu_);
        records_.clear();
    }

private:
    mutable std::mutex mu_;
    std::vector<mux_proto::kp::Record> records_;
};

}  // namespace brisel_mux::serve::testing
