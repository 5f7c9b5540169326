#include "base/log.hpp"

namespace base::log {
namespace {

std::mutex g_mu;
std::shared_ptr<Logger> g_logger;

}  // namespace

std::atomic<int> detail::max_level{0};

std::string_view level_name(Level level) {
    switch (level) {
        case Level::Error:
            return "ERROR";
        case Level::Warn:
            return "WARN";
        case Level::Info:
            return "INFO";
        case Level::Debug:
            return "DEBUG";
        case Level::Trace:
            return "TRACE";
    }
    return "?";
}

std::shared_ptr<Logger> set_logger(std::shared_ptr<Logger> logger) {
    std::lock_guard lock(g_mu);
    detail::max_level.store(logger ? static_cast<int>(logger->max_level()) : 0,
                            std::memory_order_release);
    std::swap(g_logger, logger);
    return logger;
}

std::shared_ptr<Logger> current() {
    std::lock_guard lock(g_mu);
    return g_logger;
}

bool detail::enabled_by_logger(Level level, std::string_view target) {
    auto logger = current();
    return logger && logger->enabled(level, target);
}

void write(Level level, std::string_view target, std::string_view message) {
    if (auto logger = current()) logger->write(Record{level, target, message});
}

void CaptureLogger::write(const Record& record) {
    std::lock_guard lock(mu_);
    lines_.push_back({record.level, std::string(record.target), std::string(record.message)});
}

std::vector<CaptureLogger::Line> CaptureLogger::lines() const {
    std::lock_guard lock(mu_);
    return lines_;
}

bool CaptureLogger::contains(std::string_view fragment) const {
    std::lock_guard lock(mu_);
    for (const auto& l : lines_)
        if (l.message.find(fragment) != std::string::npos) return true;
    return false;
}

}  // namespace base::log
