#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <new>

#include "memory_cap.hpp"

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define BRISEL_TEST_ASAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) && !defined(BRISEL_TEST_ASAN)
#define BRISEL_TEST_ASAN 1
#endif

#ifdef BRISEL_TEST_ASAN
#include <sanitizer/allocator_interface.h>
#endif

namespace brisel_vt::test {

namespace {

constexpr int OVER_BUDGET = 3;

#ifdef BRISEL_TEST_ASAN

// The address sanitizer reserves terabytes up front and needs room of its
// own to report a failed allocation, so a cap on the address space would
// leave it stuck; the child counts what it holds instead.
// Blocks from before the fork are freed too, so the count may go below 0.
std::atomic<int64_t> held{0};
int64_t cap = 0;

void on_malloc(const volatile void*, std::size_t size) {
    if (held.fetch_add(int64_t(size)) + int64_t(size) > cap) ::_exit(OVER_BUDGET);
}

void on_free(const volatile void* p) {
    held.fetch_sub(int64_t(__sanitizer_get_allocated_size(p)));
}

void apply_cap(std::size_t budget) {
    cap = int64_t(budget);
    if (__sanitizer_install_malloc_and_free_hooks(on_malloc, on_free) == 0) ::_exit(2);
}

#else

// The address space in use now; the cap is counted from here.
std::size_t address_space_in_use() {
    unsigned long pages = 0;
    if (std::FILE* f = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(f, "%lu", &pages) != 1) pages = 0;
        std::fclose(f);
    }
    return std::size_t(pages) * std::size_t(::sysconf(_SC_PAGESIZE));
}

void apply_cap(std::size_t budget) {
    rlimit limit{};
    ::getrlimit(RLIMIT_AS, &limit);
    limit.rlim_cur = std::min(rlim_t(address_space_in_use() + budget), limit.rlim_max);
    if (::setrlimit(RLIMIT_AS, &limit) != 0) ::_exit(2);
}

#endif

}  // namespace

bool completes_within(std::size_t budget, const std::function<void()>& body) {
    const pid_t pid = ::fork();
    if (pid < 0) return false;
    if (pid == 0) {
        apply_cap(budget);
        try {
            body();
        } catch (const std::bad_alloc&) {
            ::_exit(OVER_BUDGET);
        }
        // No exit handlers: the parent owns them (and the leak check).
        ::_exit(0);
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return false;
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace brisel_vt::test
