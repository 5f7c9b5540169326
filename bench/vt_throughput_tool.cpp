// vt_throughput [--cols C] [--rows R] FILE...
//
// Feeds each file through the parser and a terminal (scrollback 10000) and
// prints one line per file: its name, a tab, and the megabytes per second.
// A small file is fed repeatedly, into the same terminal, until enough bytes
// went through for a stable figure.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "kestrel_terminal/term.hpp"
#include "vetch/processor.hpp"

namespace {

constexpr std::size_t MIN_BYTES = 64u << 20;
constexpr double MIN_SECONDS = 0.5;

int usage() {
    std::fprintf(stderr, "usage: vt_throughput [--cols C] [--rows R] FILE...\n");
    return 2;
}

bool parse_size(const char* text, std::size_t& out) {
    char* end = nullptr;
    unsigned long value = std::strtoul(text, &end, 10);
    if (end == text || *end != '\0' || value == 0 || value > 10000) return false;
    out = value;
    return true;
}

double megabytes_per_second(const std::string& data, std::size_t cols, std::size_t rows) {
    using namespace kestrel_terminal;
    term::Config config;
    config.history_lines = 10000;
    term::Term term(config, cols, rows, std::make_shared<event::VoidListener>());
    vetch::ansi::Processor processor;

    using Clock = std::chrono::steady_clock;
    std::size_t fed = 0;
    auto start = Clock::now();
    double seconds = 0;
    do {
        processor.advance(term, data);
        fed += data.size();
        seconds = std::chrono::duration<double>(Clock::now() - start).count();
    } while (fed < MIN_BYTES || seconds < MIN_SECONDS);
    return double(fed) / (1024.0 * 1024.0) / seconds;
}

}  // namespace

int main(int argc, char** argv) {
    std::size_t cols = 200;
    std::size_t rows = 50;
    std::vector<std::string> files;
    for (int i = 1; i < argc; ++i) {
        std::string_view arg = argv[i];
        if (arg == "--cols" || arg == "--rows") {
            if (i + 1 >= argc || !parse_size(argv[i + 1], arg == "--cols" ? cols : rows)) {
                return usage();
            }
            ++i;
        } else if (!arg.empty() && arg.front() == '-') {
            return usage();
        } else {
            files.emplace_back(arg);
        }
    }
    if (files.empty()) return usage();

    for (const auto& name : files) {
        std::ifstream in(name, std::ios::binary);
        if (!in) {
            std::fprintf(stderr, "vt_throughput: cannot read %s\n", name.c_str());
            return 1;
        }
        std::stringstream ss;
        ss << in.rdbuf();
        std::string data = ss.str();
        if (data.empty()) {
            std::fprintf(stderr, "vt_throughput: %s is empty\n", name.c_str());
            return 1;
        }
        std::printf("%s\t%.1f\n", name.c_str(), megabytes_per_second(data, cols, rows));
        std::fflush(stdout);
    }
    return 0;
}
