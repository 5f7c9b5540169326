#include <cxxabi.h>
#include <dlfcn.h>
#include <execinfo.h>

#include <cstdlib>
#include <string>

#include "backtrace.hpp"
#include "fmt/format.h"

namespace glint::util {

std::string capture_backtrace() {
    void* frames[64];
    int n = ::backtrace(frames, 64);
    std::string out;
    // Frame 0 is this function.
    for (int i = 1; i < n; ++i) {
        Dl_info info{};
        std::string name = "?";
        if (::dladdr(frames[i], &info) && info.dli_sname) {
            int status = 0;
            char* demangled = abi::__cxa_demangle(info.dli_sname, nullptr, nullptr, &status);
            name = status == 0 && demangled ? demangled : info.dli_sname;
            std::free(demangled);
        }
        out += fmt::format("{:>4}: {} ({})\n", i - 1, name, frames[i]);
    }
    return out;
}

}  // namespace glint::util
