#include "brisel_mux/keeper/upgrade/candidate.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>

#include "base/log.hpp"
#include "os/sys.hpp"
#include "upgrade/upgrade_internal.hpp"

namespace brisel_mux::keeper::candidate {

namespace {

constexpr std::string_view TARGET = "keeper";

void log_info(std::string_view text) {
    BRISEL_LOG(base::log::Level::Info, TARGET, "{}", text);
}

std::string_view trim(std::string_view s) {
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
    return s;
}

// Sends to a brain the outbox no longer holds.
void send_on(outbox::Slot& slot, kp::Record record) {
    const uint64_t w = outbox::weight(record);
    slot.queued->fetch_add(w);
    (void)slot.sender.send(outbox::Queued{std::move(record), w});
}

}  // namespace

bool digest_matches(std::string_view actual, std::string_view expected) {
    actual = trim(actual);
    expected = trim(expected);
    if (expected.size() != 64 || actual.size() != 64) return false;
    return std::equal(actual.begin(), actual.end(), expected.begin(), [](char a, char b) {
        return std::tolower(static_cast<unsigned char>(a)) ==
               std::tolower(static_cast<unsigned char>(b));
    });
}

Requests::Requests(upgrade::Upgrade& upgrade, Launcher& launcher, bool has_state_dir)
    : up_(upgrade), launcher_(launcher), has_state_dir_(has_state_dir) {}

Requests::~Requests() {
    std::vector<os::thread::NamedThread> threads;
    {
        std::lock_guard lock(mu_);
        threads = std::move(threads_);
    }
    for (auto& t : threads) t.join();
}

void Requests::keep(os::thread::NamedThread thread) {
    std::lock_guard lock(mu_);
    threads_.push_back(std::move(thread));
}

void Requests::spawn_brain(uint64_t conn, const kp::SpawnBrain& request) {
    auto& box = up_.outbox();
    std::string_view refusal;
    if (conn == 0 || conn != box.current()) {
        refusal = "only the live brain may ask for an upgrade";
    } else if (box.kp(conn).value_or(0) < kp::UPGRADE_VERSION) {
        refusal = "live upgrade deferred: fixed event barriers require negotiated KP5";
    } else if (!has_state_dir_) {
        refusal = "this keeper has no state directory to start a brain in";
    } else if (handing_off.load()) {
        refusal = "a keeper handoff is under way";
    } else if (up_.read().attempt() || !up_.begin_start()) {
        refusal = "an upgrade is already under way";
    }
    if (!refusal.empty()) return up_.refuse(conn, refusal);
    up_.hold_all(true);
    auto thread = os::thread::NamedThread::start(
        "upgrade start", [this, conn, exe = request.exe, sha = request.sha,
                          args = request.args.value_or(std::vector<std::string>{})] {
            start_candidate(conn, exe, sha, args);
        });
    if (!thread) {
        up_.hold_all(false);
        up_.end_start();
        return up_.refuse(
            conn, "cannot start a thread to start the candidate: " + thread.error().message());
    }
    keep(std::move(*thread));
}

void Requests::start_candidate(uint64_t asker, const std::string& exe, const std::string& sha,
                               const std::vector<std::string>& args) {
    bool opened = false;
    auto attempt = [&]() -> base::Result<void, std::string> {
        auto program = os::exec_fd::Program::open(exe);
        if (!program) return base::fail_with(program.error().message());
        if (!digest_matches(program->sha256(), sha)) {
            return base::fail_with(fmt::format("{} is not the build {} names ({})", exe, trim(sha),
                                               program->sha256()));
        }
        upgrade::Nonce nonce;
        if (auto made = os::random_bytes(nonce); !made) {
            return base::fail_with(made.error().message());
        }
        auto record =
            std::make_unique<upgrade::Attempt>(nonce, exe, args, asker, up_.clock().now());
        auto child = launcher_.start(*program, args, nonce);
        if (!child) return base::fail_with(child.error().message());
        record->candidate_pid = (*child)->pid();
        record->child = std::move(*child);
        if (!up_.open(std::move(record))) {
            return base::fail_with(std::string("an upgrade is already under way"));
        }
        opened = true;
        auto watch = up_.start_watch(nonce);
        if (!watch) {
            BRISEL_LOG(base::log::Level::Warn, TARGET,
                       "cannot start the upgrade's watch ({}); undoing it",
                       watch.error().message());
            up_.undo_unwatched();
            return {};
        }
        keep(std::move(*watch));
        return {};
    }();
    if (!attempt) up_.refuse(asker, attempt.error());
    up_.end_start();
    if (!opened) up_.hold_all(false);
}

void Requests::commit(uint64_t conn, bool taken) {
    std::optional<std::pair<upgrade::Nonce, std::string>> failed;
    {
        auto w = up_.write();
        upgrade::Attempt* a = w.attempt().get();
        if (!a) {
            return log_info(
                fmt::format("brain {}: a Commit with no upgrade under way is dropped", conn));
        }
        if (conn == 0 || conn != a->candidate.load()) {
            return log_info(
                fmt::format("brain {} is not the candidate; its Commit is dropped", conn));
        }
        if (!taken) {
            {
                std::lock_guard lock(a->commit_mu);
                if (a->asked_commit) return;
                a->asked_commit = up_.clock().now();
            }
            const auto numbering = up_.numbering();
            if (!numbering || numbering->conn != a->asker) {
                failed.emplace(a->nonce, upgrade::NO_PIN_FOR_CUT);
            } else if (auto cut = up_.take_cut(conn, a->asker, numbering->attempt); !cut) {
                failed.emplace(a->nonce, cut.error());
            } else {
                {
                    std::lock_guard lock(a->cut_mu);
                    a->open_cut = std::move(*cut);
                }
                a->frozen_flag = true;
                up_.outbox().send_to(a->asker, kp::UpgradeState{3, a->candidate_pid.load(), ""});
            }
        } else if (auto reason = take_over(w, conn)) {
            failed.emplace(a->nonce, std::move(*reason));
        }
    }
    if (failed) fail(failed->first, failed->second);
}

// The candidate reports that it took over; gives the reason to fail the
// attempt instead, if any.
std::optional<std::string> Requests::take_over(upgrade::Upgrade::Write& w, uint64_t conn) {
    upgrade::Attempt& a = *w.attempt();
    {
        std::lock_guard lock(a.commit_mu);
        if (!a.asked_commit) {
            log_info(fmt::format("brain {} took over before it asked to commit; dropped", conn));
            return std::nullopt;
        }
    }
    {
        std::lock_guard lock(a.cut_mu);
        if (!a.open_cut || !a.open_cut->proven) {
            return "the candidate took over before its cut was proven";
        }
    }
    if (auto over = a.over_limits()) return std::string(*over);
    auto& box = up_.outbox();
    const uint64_t old = box.current();
    auto previous = box.promote_candidate(conn);
    if (!previous) return previous.error().message();

    std::unique_ptr<upgrade::Attempt> done = std::move(w.attempt());
    w.retire(old, false);
    for (const auto& core : up_.host().cores()) {
        auto s = core->state();
        core->go_live(s, conn);
    }
    std::unique_ptr<upgrade::Child> child;
    {
        std::lock_guard lock(done->child_mu);
        child = std::move(done->child);
    }
    if (child) launcher_.adopt(done->program, done->args, std::move(child));
    up_.hold_all(false);
    if (*previous) {
        send_on(**previous, kp::Superseded{});
        std::lock_guard lock(mu_);
        superseded_.insert_or_assign(old, std::move(**previous));
    }
    for (auto& reply : done->staged.records) {
        if (auto r = up_.host().carry_out(conn, std::move(reply)); !r) {
            BRISEL_LOG(base::log::Level::Warn, TARGET, "a staged reply of brain {}: {}", conn,
                       r.error());
        }
    }
    const uint32_t pid = done->candidate_pid.load();
    box.send_to(conn, kp::UpgradeState{6, pid, ""});
    size_t carried = 0, dropped = 0;
    for (auto& record : done->frozen.records) {
        if (!record.get<kp::Input>() && !record.get<kp::Resize>() && !record.get<kp::Signal>()) {
            ++dropped;
            continue;
        }
        ++carried;
        if (auto r = up_.host().carry_out(old, std::move(record)); !r) {
            BRISEL_LOG(base::log::Level::Warn, TARGET, "a held key of brain {}: {}", old,
                       r.error());
        }
    }
    up_.end_numbering();
    box.finish_promotion(conn);
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(up_.clock().now() - done->started);
    log_info(fmt::format(
        "brain {} (pid {}) took over from brain {} {} ms after it was started; of the old "
        "brain's held records {} keys, sizes and signals were carried out and {} dropped",
        conn, pid, old, ms.count(), carried, dropped));
    return std::nullopt;
}

base::Result<void, std::string> Requests::source_fence(uint64_t conn,
                                                       const kp::SourceFence& fence) {
    if (up_.outbox().kp(conn).value_or(0) < kp::UPGRADE_VERSION) {
        return base::fail_with(std::string("SourceFence requires negotiated KP5"));
    }
    upgrade::Nonce nonce;
    uint64_t candidate = 0;
    upgrade::ReadyOutcome outcome;
    {
        auto r = up_.read();
        upgrade::Attempt* a = r.attempt();
        if (!a) {
            log_info(
                fmt::format("brain {}: a SourceFence with no upgrade under way is dropped", conn));
            return {};
        }
        if (conn != a->asker) {
            log_info(fmt::format("brain {} did not ask for the upgrade; its SourceFence is dropped",
                                 conn));
            return {};
        }
        nonce = a->nonce;
        candidate = a->candidate.load();
        std::lock_guard lock(a->cut_mu);
        outcome = [&]() -> upgrade::ReadyOutcome {
            auto& cut = a->open_cut;
            if (!cut || cut->attempt != fence.attempt) {
                return fmt::format("a SourceFence for attempt {}, which has no open cut",
                                   fence.attempt);
            }
            if (fence.transcripts.size() != cut->members.size()) {
                return fmt::format("{} source transcripts for {} cut panes",
                                   fence.transcripts.size(), cut->members.size());
            }
            const auto cores = up_.host().cores();
            for (const auto& t : fence.transcripts) {
                const uint64_t pane = t.claim.pane;
                auto m = std::find_if(cut->members.begin(), cut->members.end(),
                                      [&](const auto& c) { return c.pane == pane; });
                if (m == cut->members.end()) {
                    return fmt::format("pane {}: a source transcript for no cut member", pane);
                }
                auto c = std::find_if(cores.begin(), cores.end(),
                                      [&](const auto& c) { return c->pane() == pane; });
                if (c == cores.end()) {
                    return fmt::format("pane {}: gone before its transcript was checked", pane);
                }
                auto s = (*c)->state();
                barrier::Journal* j = upgrade::barrier_journal(*s);
                if (!j) return fmt::format("pane {}: its numbering has ended", pane);
                if (auto valid = j->validate_transcript(*m, t); !valid) return valid.error();
            }
            cut->transcripts = fence.transcripts;
            up_.outbox().send_to(candidate,
                                 kp::BarrierTranscript{fence.attempt, fence.transcripts});
            return upgrade::Upgrade::check_ready(*cut);
        }();
    }
    up_.act_on_ready(nonce, candidate, std::move(outcome));
    return {};
}

base::Result<void, std::string> Requests::ready(uint64_t conn, const kp::Ready& ready) {
    if (up_.outbox().kp(conn).value_or(0) < kp::UPGRADE_VERSION) {
        return base::fail_with(std::string("Ready requires negotiated KP5"));
    }
    upgrade::Nonce nonce;
    upgrade::ReadyOutcome outcome;
    {
        auto r = up_.read();
        upgrade::Attempt* a = r.attempt();
        if (!a) {
            log_info(fmt::format("brain {}: a Ready with no upgrade under way is dropped", conn));
            return {};
        }
        if (conn == 0 || conn != a->candidate.load()) {
            log_info(fmt::format("brain {} is not the candidate; its Ready is dropped", conn));
            return {};
        }
        nonce = a->nonce;
        std::lock_guard lock(a->cut_mu);
        auto& cut = a->open_cut;
        if (!cut || cut->attempt != ready.attempt) {
            outcome = fmt::format("a Ready for attempt {}, which has no open cut", ready.attempt);
        } else {
            cut->claims = ready.claims;
            outcome = upgrade::Upgrade::check_ready(*cut);
        }
    }
    up_.act_on_ready(nonce, conn, std::move(outcome));
    return {};
}

void Requests::connection_ended(uint64_t conn, const std::optional<std::string>& error) {
    std::optional<std::pair<upgrade::Nonce, std::string>> failed;
    {
        auto r = up_.read();
        if (upgrade::Attempt* a = r.attempt(); a && conn != 0) {
            const std::string why = error ? *error : "closed";
            if (conn == a->candidate.load()) {
                failed.emplace(a->nonce, fmt::format("the candidate's connection ended ({})", why));
            } else if (conn == a->asker) {
                failed.emplace(a->nonce, fmt::format("the brain that asked for it went ({})", why));
            }
        }
    }
    if (failed) fail(failed->first, failed->second);
    if (auto n = up_.numbering(); n && n->conn == conn) up_.end_numbering();
    std::lock_guard lock(mu_);
    superseded_.erase(conn);
}

}  // namespace brisel_mux::keeper::candidate
