// history_bytes
//
// Heap bytes each history line holds, from the allocator's own count of the
// bytes in use (mallinfo2), not the process's resident size: lines are fed
// through the parser into a terminal until its history is well started, the
// count is taken, ten thousand more lines go in and the growth is divided
// by them. Each figure is given for packed history and for full rows. The
// last row is the whole terminal, 200x50 with 10,000 lines of history,
// from before it is made to after the lines are in.
#include <malloc.h>

#include <cstdio>
#include <memory>
#include <string>

#include "kestrel_terminal/term.hpp"
#include "vetch/processor.hpp"

namespace {

using namespace kestrel_terminal;

constexpr size_t MEASURED = 10000;

// Small blocks plus the large ones the allocator maps on their own (a
// ring of rows soon is one).
size_t heap_in_use() {
    struct mallinfo2 info = mallinfo2();
    return info.uordblks + info.hblkhd;
}

// Line `n`: 53 printable ASCII characters.
std::string plain_line(size_t n) {
    std::string text = "line " + std::to_string(n) + " ";
    while (text.size() < 53) text += char('a' + (text.size() * 7 + n) % 26);
    return text + "\r\n";
}

// The same 53 characters with the colour changed 10 times along them.
std::string coloured_line(size_t n) {
    std::string text = plain_line(n);
    std::string out;
    for (size_t i = 0; i < 53; ++i) {
        if (i % 5 == 0 && i < 50) out += "\x1b[" + std::to_string(31 + (i / 5 + n) % 7) + "m";
        out += text[i];
    }
    return out + "\x1b[m\r\n";
}

// 26 wide CJK characters.
std::string cjk_line(size_t n) {
    std::string out;
    for (size_t i = 0; i < 26; ++i) {
        char32_t c = char32_t(0x4e00 + (n * 26 + i) % 20000);
        out += char(0xe0 | (c >> 12));
        out += char(0x80 | ((c >> 6) & 0x3f));
        out += char(0x80 | (c & 0x3f));
    }
    return out + "\r\n";
}

std::unique_ptr<term::Term> make_term(size_t columns, size_t lines, size_t history, bool compact) {
    term::Config config;
    config.history_lines = history;
    auto t = std::make_unique<term::Term>(config, columns, lines,
                                          std::make_shared<event::VoidListener>());
    t->grid.set_compact_history(compact);
    t->inactive_grid.set_compact_history(compact);
    return t;
}

void feed(term::Term& t, std::string (*line)(size_t), size_t from, size_t count) {
    vetch::ansi::Processor processor;
    for (size_t n = from; n < from + count; ++n) processor.advance(t, line(n));
}

double per_line(std::string (*line)(size_t), size_t columns, bool compact) {
    auto t = make_term(columns, 24, 4 * MEASURED, compact);
    feed(*t, line, 0, 2000);
    size_t before = heap_in_use();
    feed(*t, line, 2000, MEASURED);
    size_t after = heap_in_use();
    return double(after - before) / double(MEASURED);
}

double whole_terminal_mb(bool compact) {
    size_t before = heap_in_use();
    auto t = make_term(200, 50, MEASURED, compact);
    feed(*t, plain_line, 0, MEASURED + 50);
    size_t after = heap_in_use();
    return double(after - before) / (1024.0 * 1024.0);
}

}  // namespace

int main() {
    std::printf("%-44s %14s %14s\n", "figure", "packed", "full rows");
    for (size_t columns : {80, 200, 400}) {
        std::string name = "53 plain ASCII, bytes/line, " + std::to_string(columns) + " columns";
        std::printf("%-44s %14.0f %14.0f\n", name.c_str(), per_line(plain_line, columns, true),
                    per_line(plain_line, columns, false));
    }
    for (size_t columns : {80, 200}) {
        std::string name = "10 colour changes, bytes/line, " + std::to_string(columns) + " cols";
        std::printf("%-44s %14.0f %14.0f\n", name.c_str(), per_line(coloured_line, columns, true),
                    per_line(coloured_line, columns, false));
    }
    for (size_t columns : {80, 200}) {
        std::string name = "26 wide CJK, bytes/line, " + std::to_string(columns) + " columns";
        std::printf("%-44s %14.0f %14.0f\n", name.c_str(), per_line(cjk_line, columns, true),
                    per_line(cjk_line, columns, false));
    }
    std::printf("%-44s %14.2f %14.2f\n", "whole terminal 200x50, 10,000 lines, MB",
                whole_terminal_mb(true), whole_terminal_mb(false));
    return 0;
}
