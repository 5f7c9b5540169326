#include "brisel_mux/serve/brain.hpp"
#include "brisel_mux/serve/connection.hpp"

#include "base/log.hpp"
#include "brain_members.hpp"
#include "brisel_mux/serve/heap.hpp"
#include "brisel_mux/serve/palette.hpp"
#include "brisel_mux/serve/persist/uuid.hpp"

namespace brisel_mux::serve::brain {

namespace kp = mux_proto::kp;
using base::log::Level;

namespace {

// How long the session clock waits for events between two rounds; shorter
// while a heap trim waits for its turn.
constexpr std::chrono::milliseconds CLOCK_ROUND{1000};
constexpr std::chrono::milliseconds CLOCK_ROUND_TRIMMING{250};

// ids.json of the folder, or a fresh book written there at once.
base::Result<session::IdBook> open_id_book(const std::filesystem::path& state_dir) {
    auto read = session::IdBook::read(state_dir / "ids.json");
    if (!read) return tl::make_unexpected(read.error());
    if (*read) return std::move(**read);
    auto uuid = persist::new_uuid();
    if (!uuid) return tl::make_unexpected(uuid.error());
    session::IdBook book = session::IdBook::in_memory(*uuid);
    book.path = state_dir / "ids.json";
    if (auto written = book.write(); !written) return tl::make_unexpected(written.error());
    return book;
}

void session_clock(const std::weak_ptr<Brain>& weak, control::EventReceiver& events) {
    for (;;) {
        auto got = events.recv_for(heap::pending() ? CLOCK_ROUND_TRIMMING : CLOCK_ROUND);
        if (!got) return;  // the channel closed: the brain is going
        auto brain = weak.lock();
        if (!brain) return;
        brain->clock_round(std::move(*got));
    }
}

}  // namespace

std::optional<std::pair<KeeperFacts, std::vector<kp::PaneRecord>>> KeeperFacts::from_welcome(
    kp::Record record) {
    auto* welcome = record.get<kp::Welcome>();
    if (!welcome) return std::nullopt;
    KeeperFacts facts{std::move(welcome->boot_id), std::move(welcome->keeper_version),
                      std::move(welcome->keeper_sha), welcome->kp};
    return std::pair{std::move(facts), std::move(welcome->panes)};
}

Brain::Brain(std::unique_ptr<Members> members) : m_(std::move(members)) {}

Brain::~Brain() {
    m_->events.close();
    if (m_->session_clock.joinable()) {
        // The clock's own last reference may be the one that ends the brain.
        if (m_->session_clock.id() == std::this_thread::get_id()) {
            m_->session_clock.detach();
        } else {
            m_->session_clock.join();
        }
    }
    std::vector<ActorThread> actors;
    {
        std::lock_guard lock(m_->threads_mu);
        actors.swap(m_->actors);
    }
    for (auto& a : actors) a.pane->tell(pane::Stop{});
    for (auto& a : actors) {
        if (!a.thread.joinable()) continue;
        if (a.thread.id() == std::this_thread::get_id()) {
            a.thread.detach();
        } else {
            a.thread.join();
        }
    }
}

std::pair<std::shared_ptr<Brain>, control::EventReceiver> Brain::build(
    std::shared_ptr<KpSink> sink, BrainOptions options, KeeperFacts keeper, std::string instance,
    std::string boot_id, session::Session session, const base::Clock& clock) {
    auto [sender, receiver] = control::make_event_channel();
    session.rev = std::max(session.rev, session::now_ms(clock));
    auto colours = brisel_vt::term::Palette::default_palette();
    if (session.theme) {
        if (auto themed = palette::palette_from_json(*session.theme, colours)) {
            colours = std::move(*themed);
        }
    }
    const uint64_t input_mark = session.ids.input_seq;
    control::Plane plane(std::move(session), control::session_commit(), clock);
    auto members = std::make_unique<Members>(
        std::move(sink), std::move(options), std::move(keeper), std::move(instance),
        std::move(boot_id), std::move(plane), std::move(sender), std::move(colours), clock);
    members->routes = std::make_shared<const WatchRoutes>(client_routes());
    members->last_input = input_mark;
    members->kept_input_mark = input_mark;
    auto brain = std::shared_ptr<Brain>(new Brain(std::move(members)));
    return {std::move(brain), std::move(receiver)};
}

std::shared_ptr<Brain> Brain::make(std::shared_ptr<KpSink> sink, BrainOptions options,
                                   KeeperFacts keeper, std::string instance, std::string boot_id,
                                   const base::Clock& clock) {
    session::Session session(session::IdBook::in_memory(boot_id));
    // The receiver goes at once: events sent on the channel go nowhere.
    return build(std::move(sink), std::move(options), std::move(keeper), std::move(instance),
                 std::move(boot_id), std::move(session), clock)
        .first;
}

base::Result<std::shared_ptr<Brain>> Brain::open(std::shared_ptr<KpSink> sink, BrainOptions options,
                                                 KeeperFacts keeper, std::string instance,
                                                 std::string boot_id,
                                                 const std::filesystem::path& state_dir,
                                                 const base::Clock& clock) {
    auto ids = open_id_book(state_dir);
    if (!ids) return tl::make_unexpected(ids.error());
    // No state file is kept yet: every opened brain starts from an empty
    // session over its id book.
    session::Session session(std::move(*ids));
    auto [brain, receiver] =
        build(std::move(sink), std::move(options), std::move(keeper), std::move(instance),
              std::move(boot_id), std::move(session), clock);
    brain->m_->agents.scan_requested.store(true);
    heap::ring_on_free([weak = std::weak_ptr<Brain>(brain)] {
        if (auto b = weak.lock()) b->flush_changes();
    });
    brain->start_session_clock(std::move(receiver));
    // No "state writer" without a state store, and no "screen clock" while
    // the detection scheduler has no work.
    return brain;
}

void Brain::start_session_clock(control::EventReceiver events) {
    auto started = os::thread::NamedThread::start(
        "session clock", [weak = weak_from_this(),
                          events = std::make_shared<control::EventReceiver>(std::move(events))] {
            session_clock(weak, *events);
        });
    if (!started) return;  // the thread's start logged why
    m_->session_clock_id = started->id();
    m_->session_clock = std::move(*started);
}

void Brain::clock_round(std::vector<control::ControlEvent> events) {
    if (!events.empty()) {
        auto ref = plane();
        for (auto& event : events) {
            control::broadcast(ref.plane.subscribers(), event.kind, event.data);
        }
    }
    heap::tick(base::SystemClock::instance().now());
}

const std::string& Brain::instance() const {
    return m_->instance;
}
const std::string& Brain::boot_id() const {
    return m_->boot_id;
}
const base::Clock& Brain::clock() const {
    return m_->clock;
}
KpSink& Brain::sink() const {
    return *m_->sink;
}
std::shared_ptr<KpSink> Brain::sink_ref() const {
    return m_->sink;
}
KeeperFacts Brain::keeper() const {
    std::shared_lock lock(m_->keeper_mu);
    return m_->keeper;
}
pane::Backlog& Brain::backlog() const {
    return *m_->backlog;
}

const std::shared_ptr<workers::Pool>& Brain::pool() const {
    return m_->pool;
}

const std::shared_ptr<workers::Pool>& Brain::reads_pool() const {
    return m_->reads_pool;
}

std::shared_ptr<pane::Pane> Brain::pane(uint64_t number) const {
    std::shared_lock lock(m_->panes_mu);
    const auto it = m_->panes.find(number);
    return it == m_->panes.end() ? nullptr : it->second;
}

std::shared_ptr<pane::Pane> Brain::any_pane(uint64_t number) const {
    if (auto found = pane(number)) return found;
    std::lock_guard lock(m_->held_mu);
    for (const auto& held : m_->held) {
        if (held->id() == number) return held;
    }
    return nullptr;
}

std::vector<std::shared_ptr<pane::Pane>> Brain::panes() const {
    std::shared_lock lock(m_->panes_mu);
    std::vector<std::shared_ptr<pane::Pane>> out;
    out.reserve(m_->panes.size());
    for (const auto& [number, p] : m_->panes) out.push_back(p);
    return out;
}

void Brain::remove_pane(uint64_t number, const std::shared_ptr<pane::Pane>& pane) {
    std::unique_lock lock(m_->panes_mu);
    const auto it = m_->panes.find(number);
    // A pane started since under the same number stays.
    if (it != m_->panes.end() && it->second == pane) m_->panes.erase(it);
}

std::optional<std::string> Brain::bin_path(uint64_t number) const {
    std::lock_guard lock(m_->bins_mu);
    const auto it = m_->bin_paths.find(number);
    if (it == m_->bin_paths.end()) return std::nullopt;
    return it->second;
}

Brain::PlaneRef Brain::plane() {
    return PlaneRef{std::unique_lock(m_->plane_mu), m_->plane};
}

bool Brain::any_pane_awake() {
    auto ref = plane();
    for (const auto& [id, rec] : ref.plane.session().panes) {
        if (!rec.dormant) return true;
    }
    return false;
}

void Brain::mark_changed() {
    m_->changed.store(true);
}

void Brain::flush_changes() {
    // The change events themselves come with the clients' session events;
    // until then the flag is only lowered.
    m_->changed.exchange(false);
}

control::EventSender Brain::events() const {
    return m_->events;
}

agents::Agents& Brain::agents() const {
    return m_->agents;
}
letters::Relay& Brain::relay() const {
    return m_->relay;
}
folder::Folders& Brain::folders() const {
    return m_->folders;
}
const std::shared_ptr<detect::Sched>& Brain::sched() const {
    return m_->sched;
}
brisel_vt::term::Palette Brain::palette() const {
    std::lock_guard lock(m_->palette_mu);
    return m_->palette;
}
void Brain::set_palette(brisel_vt::term::Palette palette) {
    std::lock_guard lock(m_->palette_mu);
    m_->palette = std::move(palette);
}

void Brain::set_binary_sha(std::string sha) {
    std::lock_guard lock(m_->sha_mu);
    if (!m_->binary_sha) m_->binary_sha = std::move(sha);
}
std::optional<std::string> Brain::binary_sha() const {
    std::lock_guard lock(m_->sha_mu);
    return m_->binary_sha;
}
void Brain::set_hook_env(std::filesystem::path compat_pipe, std::string own_path) {
    std::lock_guard lock(m_->sha_mu);
    m_->compat_pipe = std::move(compat_pipe);
    m_->own_path = std::move(own_path);
}

std::optional<std::pair<std::string, std::string>> Brain::hook_env() const {
    std::lock_guard lock(m_->sha_mu);
    if (m_->compat_pipe.empty()) return std::nullopt;
    return std::pair{m_->compat_pipe.string(), m_->own_path};
}
void Brain::note_zudev_bin(uint64_t pane, std::string path) {
    std::lock_guard lock(m_->bins_mu);
    m_->zudev_bins[pane] = std::move(path);
}
std::optional<std::string> Brain::zudev_bin(uint64_t pane) const {
    std::lock_guard lock(m_->bins_mu);
    const auto it = m_->zudev_bins.find(pane);
    if (it == m_->zudev_bins.end()) return std::nullopt;
    return it->second;
}

std::shared_mutex& Brain::spawn_gate() const {
    return m_->spawn_gate;
}

bool Brain::is_candidate() const {
    return m_->upgrade.candidate();
}
bool Brain::superseded() const {
    return m_->upgrade.superseded();
}

void Brain::set_watch_routes(WatchRoutes routes) {
    auto shared = std::make_shared<const WatchRoutes>(std::move(routes));
    std::lock_guard lock(m_->routes_mu);
    m_->routes = std::move(shared);
}

pane::Pane::SubPump Brain::stream_route() const {
    std::shared_ptr<const WatchRoutes> routes;
    {
        std::lock_guard lock(m_->routes_mu);
        routes = m_->routes;
    }
    if (routes && routes->stream) return routes->stream;
    return [](pane::Watch&, const tape::Tape&, const std::optional<pane::Exit>&) { return false; };
}

void Brain::note_closing(uint64_t pane, ClosingPane info) {
    std::lock_guard lock(m_->closing_mu);
    m_->closing[pane] = std::move(info);
}

}  // namespace brisel_mux::serve::brain
