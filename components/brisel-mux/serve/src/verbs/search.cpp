#include "brisel_mux/serve/verbs/search.hpp"

#include <utf8proc.h>

#include "base/utf8.hpp"
#include "brisel_mux/serve/verbs/numbers.hpp"
#include "brisel_mux/serve/verbs/params.hpp"
#include "brisel_mux/serve/verbs/read.hpp"
#include "brisel_mux/serve/workers.hpp"
#include "brisel_vt/text.hpp"
#include "brisel_vt/vt_term.hpp"

namespace brisel_mux::serve::verbs {

using base::json::Json;

namespace {

// The simple lower-case mapping of the Unicode character database.
char32_t lower(char32_t c) {
    return static_cast<char32_t>(utf8proc_tolower(static_cast<utf8proc_int32_t>(c)));
}

}  // namespace

std::string fold_case(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    auto bytes = base::as_bytes(text);
    size_t i = 0;
    while (i < bytes.size()) {
        if (bytes[i] < 0x80) {
            out += static_cast<char>(lower(bytes[i]));
            ++i;
            continue;
        }
        auto step = base::utf8::decode(bytes.subspan(i));
        if (step.kind == base::utf8::Step::Kind::Char) {
            base::utf8::append(out, lower(step.ch));
        } else {
            out.append(text.substr(i, step.len));
        }
        i += step.len;
    }
    return out;
}

std::vector<std::string> capture_lines(const brisel_vt::term::VtTerm& term) {
    const auto rows = term.text();
    std::vector<std::string> lines;
    lines.reserve(rows.rows.size());
    for (const auto* row : rows.rows)
        lines.push_back(brisel_vt::text::row_text(row->cells(), false));
    return lines;
}

Json search_lines(const SearchAsk& ask, const std::vector<std::string>& lines) {
    const std::string needle = ask.fold ? fold_case(ask.query) : ask.query;
    std::vector<size_t> found;
    for (size_t i = 0; i < lines.size(); ++i) {
        const bool hit = ask.fold ? fold_case(lines[i]).find(needle) != std::string::npos
                                  : lines[i].find(needle) != std::string::npos;
        if (hit) found.push_back(i);
    }
    const size_t skip = found.size() > ask.limit ? found.size() - ask.limit : 0;
    Json matches = Json::array();
    for (size_t k = skip; k < found.size(); ++k) {
        matches.push_back(Json{{"in", "terminal"}, {"line", found[k]}, {"text", lines[found[k]]}});
    }
    return Json{{"matches", std::move(matches)}, {"total", found.size()}};
}

void pane_search(const std::shared_ptr<brain::Brain>& brain,
                 const std::shared_ptr<control::ReplySink>& conn, uint64_t request,
                 const Json& params) {
    auto id = params::required_text(params, params::PANE);
    if (!id) {
        control::reply(*conn, request, id.error());
        return;
    }
    auto query = params::text(params, "query");
    if (!query || query->empty()) {
        control::reply(*conn, request, params::bad_params("query is missing"));
        return;
    }
    SearchAsk ask{*query, params::flag(params, "case_sensitive") != true,
                  params::number(params, "limit", SEARCH_LIMIT_MAX).value_or(SEARCH_LIMIT)};
    auto live = live_pane(*brain, params);
    if (!live) {
        // A pane that is not running has only its journal, which a brain
        // without a state store does not keep: its search finds nothing.
        bool held = false;
        {
            auto ref = brain->plane();
            held = ref.plane.session().panes.contains(*id);
        }
        control::reply(*conn, request,
                       held ? control::Outcome{search_lines(ask, {})} : live.error());
        return;
    }
    std::weak_ptr<workers::Pool> pool = brain->pool();
    on_actor(brain, conn, request, params,
             [ask = std::move(ask), pool, conn](const brisel_vt::term::VtTerm& term,
                                                control::ReplySink&, uint64_t to) {
                 auto job = [ask, conn, to, lines = capture_lines(term)] {
                     control::reply(*conn, to, search_lines(ask, lines));
                 };
                 if (auto p = pool.lock()) {
                     p->run(std::move(job));
                 } else {
                     job();
                 }
             });
}

}  // namespace brisel_mux::serve::verbs
