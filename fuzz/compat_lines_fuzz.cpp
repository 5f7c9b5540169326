// Arbitrary bytes as a compat client's lines. Every line that is not blank
// gets exactly one reply; a peer request's reply carries "id" first and then
// "result" or "error"; every other line reaches the hook protocol trimmed;
// and each reply, sent through a line sink, comes out as one line that
// reads back to the same value.
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string_view>

#include "base/json.hpp"
#include "brisel_mux/serve/compat.hpp"
#include "brisel_mux/serve/lines.hpp"

namespace {

using base::json::Json;
using brisel_mux::serve::compat::PeerSubscriptions;
using brisel_mux::serve::letters::LineOut;

bool blank(char c) {
    return c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' ';
}

void check_line(std::string_view line, const std::shared_ptr<LineOut>& own,
                PeerSubscriptions& subs) {
    bool handed = false;
    const auto fallback = [&](std::string_view trimmed, std::optional<uint32_t>) {
        if (trimmed.empty() || blank(trimmed.front()) || blank(trimmed.back())) std::abort();
        handed = true;
        return Json{{"fallback", true}};
    };
    const auto reply = brisel_mux::serve::compat::answer_line(line, own, subs, fallback, 1);
    bool only_blank = true;
    for (char c : line) only_blank = only_blank && blank(c);
    if (only_blank != !reply.has_value()) std::abort();
    if (!reply) return;
    if (!handed) {
        if (!reply->is_object() || reply->size() != 2 || reply->begin().key() != "id") std::abort();
        if (!reply->contains("result") && !reply->contains("error")) std::abort();
    }
    LineOut out;
    out.send(*reply);
    out.close();
    const auto text = out.next();
    if (!text || text->empty() || text->back() != '\n') std::abort();
    if (text->find('\n') != text->size() - 1) std::abort();
    const auto back = base::json::parse(std::string_view(*text).substr(0, text->size() - 1), 1000);
    if (!back || *back != *reply) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    PeerSubscriptions subs;
    auto own = std::make_shared<LineOut>();
    size_t start = 0;
    while (start < input.size()) {
        size_t end = input.find('\n', start);
        end = end == std::string_view::npos ? input.size() : end + 1;
        check_line(input.substr(start, end - start), own, subs);
        start = end;
    }
    return 0;
}
