#include <exception>
#include <mutex>
#include <system_error>
#include <unordered_map>

#include <pthread.h>

#include "base/log.hpp"
#include "os/thread.hpp"

namespace brisel_mux::os::thread {
namespace {

struct Registry {
    std::mutex mu;
    std::unordered_map<std::thread::id, std::string> names;
};

Registry& registry() {
    static auto* r = new Registry;  // outlives every thread, also at exit
    return *r;
}

// Registers the calling thread for its lifetime.
class Registration {
public:
    explicit Registration(const std::string& name) {
        auto& r = registry();
        std::lock_guard lock(r.mu);
        r.names[std::this_thread::get_id()] = name;
    }
    ~Registration() {
        auto& r = registry();
        std::lock_guard lock(r.mu);
        r.names.erase(std::this_thread::get_id());
    }
    Registration(const Registration&) = delete;
    Registration& operator=(const Registration&) = delete;
};

void run_guarded(const std::string& name, const std::function<void()>& body) {
    try {
        body();
    } catch (const std::exception& e) {
        BRISEL_LOG(base::log::Level::Error, "mux::thread", "thread `{}` panicked: {}", name,
                   e.what());
    } catch (...) {
        BRISEL_LOG(base::log::Level::Error, "mux::thread",
                   "thread `{}` panicked: an unknown exception", name);
    }
}

}  // namespace

std::string kernel_name(std::string_view full) {
    if (full.size() <= KERNEL_NAME_MAX) return std::string(full);
    size_t cut = KERNEL_NAME_MAX;
    // Step back over continuation bytes so no character is split.
    while (cut > 0 && (static_cast<unsigned char>(full[cut]) & 0xC0) == 0x80) --cut;
    return std::string(full.substr(0, cut));
}

std::optional<std::string> name_of(std::thread::id id) {
    auto& r = registry();
    std::lock_guard lock(r.mu);
    auto it = r.names.find(id);
    if (it == r.names.end()) return std::nullopt;
    return it->second;
}

std::string current_name() {
    return name_of(std::this_thread::get_id()).value_or("");
}

base::Result<NamedThread> NamedThread::start(std::string name, std::function<void()> body) {
    try {
        std::thread t([name, body] {
            ::pthread_setname_np(::pthread_self(), kernel_name(name).c_str());
            Registration reg(name);
            run_guarded(name, body);
        });
        return NamedThread(std::move(t), std::move(name));
    } catch (const std::system_error& e) {
        BRISEL_LOG(base::log::Level::Error, "mux::thread", "cannot start thread `{}`: {}", name,
                   e.what());
    }
    try {
        std::thread t([name, body] { run_guarded(name, body); });
        return NamedThread(std::move(t), std::move(name));
    } catch (const std::system_error& e) {
        return base::fail(base::Error(base::ErrorKind::Os,
                                      "cannot start thread `" + name + "`: " + e.what(),
                                      e.code().value()));
    }
}

NamedThread& NamedThread::operator=(NamedThread&& other) noexcept {
    if (this != &other) {
        if (thread_.joinable()) thread_.join();
        thread_ = std::move(other.thread_);
        name_ = std::move(other.name_);
    }
    return *this;
}

NamedThread::~NamedThread() {
    if (thread_.joinable()) thread_.join();
}

void NamedThread::join() {
    if (thread_.joinable()) thread_.join();
}

void NamedThread::detach() {
    if (thread_.joinable()) thread_.detach();
}

}  // namespace brisel_mux::os::thread
