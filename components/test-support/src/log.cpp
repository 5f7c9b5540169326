#include "test_support/log.hpp"

namespace test_support {

void WaitableLogger::write(const base::log::Record& record) {
    std::lock_guard lock(mu_);
    lines_.push_back(std::string(record.target) + " " + std::string(record.message));
    cv_.notify_all();
}

bool WaitableLogger::wait_for(std::string_view fragment, std::chrono::milliseconds limit) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, limit, [&] { return count_locked(fragment) > 0; });
}

size_t WaitableLogger::count(std::string_view fragment) const {
    std::lock_guard lock(mu_);
    return count_locked(fragment);
}

std::string WaitableLogger::text() const {
    std::lock_guard lock(mu_);
    std::string out;
    for (const auto& line : lines_) out += line + "\n";
    return out;
}

size_t WaitableLogger::count_locked(std::string_view fragment) const {
    size_t n = 0;
    for (const auto& line : lines_) n += line.find(fragment) != std::string::npos;
    return n;
}

}  // namespace test_support
