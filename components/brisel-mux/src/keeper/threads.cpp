#include "brisel_mux/keeper/threads.hpp"

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <system_error>

#include "base/log.hpp"

namespace brisel_mux::keeper {
namespace {

thread_local std::string t_name;

void guarded(const std::string& name, const std::function<void()>& work) {
    try {
        work();
    } catch (const std::exception& e) {
        BRISEL_LOG(base::log::Level::Error, "keeper", "thread `{}` panicked: {}", name, e.what());
    } catch (...) {
        BRISEL_LOG(base::log::Level::Error, "keeper", "thread `{}` panicked: ", name);
    }
}

}  // namespace

OwnedThread spawn_named(std::string name, std::function<void()> work) {
    try {
        return OwnedThread(std::thread([name, work] {
            t_name = name;
            detail::set_system_thread_name(name);
            guarded(name, work);
        }));
    } catch (const std::system_error& e) {
        BRISEL_LOG(base::log::Level::Error, "keeper", "cannot start thread `{}`: {}", name,
                   e.what());
    }
    try {
        return OwnedThread(std::thread([name, work] { guarded(name, work); }));
    } catch (const std::system_error&) {
        std::fputs("failed to spawn thread\n", stderr);
        std::abort();
    }
}

const std::string& current_thread_name() {
    return t_name;
}

}  // namespace brisel_mux::keeper
