#include "brisel_mux/serve/restore_steps.hpp"

#include <cassert>

#include "base/utf8.hpp"
#include "brisel_mux/serve/session/session.hpp"
#include "brisel_vt/text.hpp"
#include "brisel_vt/vt_term.hpp"

namespace brisel_mux::serve::restore {

namespace {

Json text_or_null(const std::optional<std::string>& text) {
    return text ? Json(*text) : Json(nullptr);
}

}  // namespace

Json screen_record(const brisel_vt::term::VtTerm* term) {
    Json out = Json::object();
    if (!term) {
        for (const char* key : {"screen", "screen_vt", "offset", "cols", "rows"})
            out[key] = nullptr;
        return out;
    }
    const auto& grid = term->terminal().grid;
    out["screen"] = term->text().visible();
    if (auto snapshot = term->snapshot(0)) {
        out["screen_vt"] = base::utf8::lossy(snapshot->bytes);
    } else {
        out["screen_vt"] = nullptr;
    }
    out["offset"] = term->fed();
    out["cols"] = grid.columns();
    out["rows"] = grid.screen_lines();
    return out;
}

pane::Look tombstone_step(PaneFacts pane, std::shared_ptr<StateJobs> store,
                          std::shared_ptr<persist::Journal> journal, int32_t exit_code,
                          const base::Clock& clock) {
    assert(store);
    return pane::Look([pane = std::move(pane), store = std::move(store),
                       journal = std::move(journal), exit_code,
                       &clock](brisel_vt::term::VtTerm* term) mutable {
        PaneExitJob job;
        if (term && journal) {
            job.journal_total = store->journal_total(journal);
            job.rows = term->journal_rows();
            job.journal = std::move(journal);
        }
        journal.reset();
        job.record = screen_record(term);
        job.record["pane_id"] = pane.pane_id;
        job.record["label"] = text_or_null(pane.label);
        job.record["cwd"] = text_or_null(pane.cwd);
        job.record["exit_code"] = exit_code;
        // The stored files say "exited" for a program that ended.
        job.record["reason"] = "exited";
        job.record["at_ms"] = session::now_ms(clock);
        job.record["journal"] = "history.log";
        job.pane_id = std::move(pane.pane_id);
        store->pane_exit(std::move(job));
    });
}

pane::Look held_screen_step(std::string pane_id, std::shared_ptr<persist::Journal> journal,
                            std::shared_ptr<StateJobs> store, const base::Clock& clock) {
    assert(store);
    return pane::Look([pane_id = std::move(pane_id), journal = std::move(journal),
                       store = std::move(store), &clock](brisel_vt::term::VtTerm* term) mutable {
        if (!term) return;
        HeldScreenJob job;
        job.record = screen_record(term);
        job.record["pane_id"] = pane_id;
        job.record["at_ms"] = session::now_ms(clock);
        Json held = Json::array();
        for (auto& row : term->journal_rows()) held.push_back(std::move(row));
        job.record["held"] = std::move(held);
        job.record["journal_total"] = journal ? store->journal_total(journal) : 0;
        job.pane_id = std::move(pane_id);
        job.journal = std::move(journal);
        store->held_screen(std::move(job));
    });
}

void tombstone_reply(StateJobs* store, std::string_view pane_id, bool vt, control::ReplySink& conn,
                     uint64_t request) {
    Json tombstone = nullptr;
    if (store) {
        if (auto read = store->tombstone(pane_id)) tombstone = std::move(*read);
    }
    if (!vt && tombstone.is_object()) tombstone.erase("screen_vt");
    Json out = Json::object();
    out["tombstone"] = std::move(tombstone);
    control::reply(conn, request, std::move(out));
}

ResumeReport::ResumeReport(size_t panes, std::shared_ptr<control::ReplySink> conn, uint64_t request)
    : waiting_(panes), conn_(std::move(conn)), request_(request) {
    assert(panes > 0);
}

void ResumeReport::report(std::string_view pane_id, control::Outcome result) {
    std::lock_guard lock(mu_);
    if (waiting_ == 0) return;
    Json entry = Json::object();
    entry["pane_id"] = std::string(pane_id);
    if (auto* failure = std::get_if<control::Failure>(&result)) {
        entry["code"] = failure->code;
        entry["message"] = failure->message;
        failed_.push_back(std::move(entry));
    } else {
        const Json& value = std::get<Json>(result);
        const auto copied = [&](const char* key) -> const Json* {
            if (!value.is_object()) return nullptr;
            const auto it = value.find(key);
            return it == value.end() ? nullptr : &*it;
        };
        for (const char* key : {"argv", "by"}) {
            const Json* found = copied(key);
            entry[key] = found ? *found : Json(nullptr);
        }
        for (const char* key : {"instead_of", "cwd", "moved_from", "folder_unsure"}) {
            if (const Json* found = copied(key)) entry[key] = *found;
        }
        resumed_.push_back(std::move(entry));
    }
    if (--waiting_ > 0) return;
    Json out = Json::object();
    out["resumed"] = std::move(resumed_);
    out["failed"] = std::move(failed_);
    // Answered under the lock, so no later report can slip in between.
    control::reply(*conn_, request_, std::move(out));
}

}  // namespace brisel_mux::serve::restore
