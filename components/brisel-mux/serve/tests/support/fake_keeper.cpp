#include "support/fake_keeper.hpp"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fstream>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "base/hex.hpp"
#include "brisel_mux/serve/checkpoint.hpp"
#include "brisel_vt/vt_term.hpp"
#include "mux_proto/frame.hpp"
#include "os/fs.hpp"
#include "os/sys.hpp"
#include "test_support/eventually.hpp"
#include "test_support/files.hpp"

namespace brisel_mux::serve::testing {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

constexpr std::string_view TOKEN_FILE = "keeper.token";
constexpr std::string_view BRAIN_LOG = "brain.log";

fs::path state_dir_of(const fs::path& home, const std::string& instance) {
    return home / ".local" / "state" / "brisel" / "mux" / instance;
}

}  // namespace

fs::path mux_program() {
    return fs::path(BRISEL_MUX_PROGRAM);
}

kp::PaneRecord pane_record(uint64_t id, uint64_t out_offset, uint64_t checkpoint_offset,
                           uint64_t ring_start, std::optional<uint32_t> exit_code) {
    kp::PaneRecord r;
    r.id = id;
    r.pid = 0;
    r.cols = 80;
    r.rows = 24;
    r.out_offset = out_offset;
    r.ring_start = ring_start;
    r.checkpoint_offset = checkpoint_offset;
    r.answered_through = checkpoint_offset;
    r.spawn = kp::SpawnRecord{{"/bin/sh"}, "/"};
    if (exit_code) r.exited = kp::ExitStatus{*exit_code, kp::ExitStatus::EXITED};
    return r;
}

FakeKeeper::FakeKeeper(Script script, std::string instance)
    : home_("brisel-fk"), instance_(std::move(instance)), script_(std::move(script)) {
    auto name = os::instance::Instance::make(instance_);
    if (!name) {
        fault("not an instance name: " + instance_);
        return;
    }
    places_ = os::net::endpoints_at(*name, home(), os::current_uid());
    state_dir_ = state_dir_of(home(), instance_);
    std::error_code ec;
    fs::create_directories(state_dir_, ec);
    fs::permissions(state_dir_, fs::perms::owner_all, ec);
    if (auto made = os::make_instance_dir(places_.dir); !made) {
        fault("the instance folder: " + made.error().message());
        return;
    }
    auto lock = os::InstanceLock::acquire(places_.lock);
    if (!lock) {
        fault("the instance lock: " + lock.error().message());
        return;
    }
    lock_.emplace(std::move(*lock));
    auto listeners = os::listen_fds::open(places_, *lock_);
    if (!listeners) {
        fault("the listeners: " + listeners.error().message());
        return;
    }
    listeners_.emplace(std::move(*listeners));
    if (auto ok = listen_in_child(); !ok) {
        fault("the keeper socket: " + ok.error().message());
        return;
    }

    if (auto ok = os::random_bytes(token_); !ok) fault("the token: " + ok.error().message());
    write_token(TokenForm::Good);

    auto& w = script_.welcome;
    if (w.kp == 0) w.kp = kp::HIGHEST_VERSION;
    if (w.keeper_version.empty()) w.keeper_version = "fake-keeper";
    if (w.boot_id.empty()) w.boot_id = std::string(16, 'b');
    for (const auto& pane : w.panes) script_.panes.try_emplace(pane.id);

    auto server = os::thread::NamedThread::start("fake keeper", [this] { serve(); });
    if (!server) {
        fault("the accept thread: " + server.error().message());
        return;
    }
    server_thread_ = std::move(*server);
}

FakeKeeper::~FakeKeeper() {
    kill_brain();
    if (server_) server_->cancel();
    if (server_thread_.joinable()) server_thread_.join();
    {
        std::lock_guard lock(mu_);
        for (auto& weak : accepted_) {
            if (auto conn = weak.lock()) conn->cancel();
        }
    }
    // No handler starts once the accept loop has ended.
    for (auto& t : handlers_) t.join();
    kill_keeper();
}

base::Status FakeKeeper::listen_in_child() {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    if (places_.keeper.size() >= sizeof addr.sun_path) {
        return base::fail(base::Error::other("the keeper socket's path is too long"));
    }
    std::memcpy(addr.sun_path, places_.keeper.c_str(), places_.keeper.size() + 1);
    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) {
        return base::fail(base::Error::from_errno("socketpair", errno));
    }
    const pid_t pid = ::fork();
    if (pid < 0) {
        const int err = errno;
        ::close(pair[0]);
        ::close(pair[1]);
        return base::fail(base::Error::from_errno("fork", err));
    }
    if (pid == 0) {
        // A copy of a threaded process: system calls only, then wait.
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0 || ::bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0 ||
            ::listen(fd, 128) != 0) {
            ::_exit(1);
        }
        char byte = 'L';
        iovec iov{&byte, 1};
        alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
        msghdr msg{};
        msg.msg_iov = &iov;
        msg.msg_iovlen = 1;
        msg.msg_control = control;
        msg.msg_controllen = sizeof control;
        cmsghdr* c = CMSG_FIRSTHDR(&msg);
        c->cmsg_level = SOL_SOCKET;
        c->cmsg_type = SCM_RIGHTS;
        c->cmsg_len = CMSG_LEN(sizeof(int));
        std::memcpy(CMSG_DATA(c), &fd, sizeof fd);
        if (::sendmsg(pair[1], &msg, MSG_NOSIGNAL) != 1) ::_exit(1);
        ::close(fd);
        for (;;) ::pause();
    }
    ::close(pair[1]);
    keeper_pid_ = pid;
    auto conn = os::pipe::PipeConn::adopt(os::Fd(pair[0]));
    if (!conn) return base::fail(conn.error());
    uint8_t byte = 0;
    auto got = conn->recv_fds(std::span(&byte, 1), 1);
    if (!got) return base::fail(got.error());
    if (got->second.empty()) {
        return base::fail(base::Error::other("the keeper's stand-in made no listener"));
    }
    auto server = os::pipe::PipeServer::adopt(std::move(got->second[0]), places_.keeper);
    if (!server) return base::fail(server.error());
    server_.emplace(std::move(*server));
    return {};
}

void FakeKeeper::kill_keeper() {
    if (keeper_pid_ <= 0) return;
    ::kill(keeper_pid_, SIGKILL);
    while (::waitpid(keeper_pid_, nullptr, 0) < 0 && errno == EINTR) {
    }
    keeper_pid_ = -keeper_pid_;
}

void FakeKeeper::fault(std::string text) {
    std::lock_guard lock(mu_);
    faults_.push_back(std::move(text));
    cv_.notify_all();
}

void FakeKeeper::write_token(TokenForm form) {
    const fs::path path = state_dir_ / TOKEN_FILE;
    const fs::path elsewhere = home() / "real.token";
    std::error_code ec;
    fs::remove(path, ec);
    std::string text = base::to_hex(token_);
    switch (form) {
        case TokenForm::Missing:
            return;
        case TokenForm::Short:
            text.resize(62);
            break;
        case TokenForm::NotHex:
            text.replace(10, 2, "zz");
            break;
        case TokenForm::Good:
        case TokenForm::Open:
        case TokenForm::Symlink:
            break;
    }
    const fs::path target = form == TokenForm::Symlink ? elsewhere : path;
    if (auto ok = os::write_owner_only(target, base::as_bytes(text)); !ok) {
        fault("the token file: " + ok.error().message());
        return;
    }
    if (form == TokenForm::Open) ::chmod(target.c_str(), 0644);
    if (form == TokenForm::Symlink) fs::create_symlink(target, path, ec);
}

// ---- The brain ----

std::vector<std::string> FakeKeeper::environment(const std::vector<std::string>& extra) const {
    std::vector<std::string> env = {
        "HOME=" + home().string(),
        "PATH=/usr/bin:/bin",
        "BRISEL_MUX_INSTANCE=" + instance_,
        "BRISEL_MUX_STATE_DIR=" + state_dir_.string(),
        "BRISEL_MUX_KEEPER_PIPE=" + places_.keeper,
    };
    for (const char* keep : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"}) {
        if (const char* v = std::getenv(keep)) env.push_back(std::string(keep) + "=" + v);
    }
    for (auto& e : os::listen_fds::environment()) env.push_back(e);
    env.insert(env.end(), extra.begin(), extra.end());
    return env;
}

base::Status FakeKeeper::start_brain(std::vector<std::string> args, std::vector<std::string> env) {
    std::vector<std::string> argv = {
        mux_program().string(), "serve",         "--instance",  instance_, "--state-dir",
        state_dir_.string(),    "--keeper-pipe", places_.keeper};
    argv.insert(argv.end(), args.begin(), args.end());
    return start_program(std::move(argv), std::move(env));
}

base::Status FakeKeeper::start_program(std::vector<std::string> argv,
                                       std::vector<std::string> env) {
    if (!listeners_) return base::fail(base::Error::other("the fake keeper has no listeners"));
    auto out = os::open_append_owner_only(state_dir_ / BRAIN_LOG);
    if (!out) return base::fail(out.error());
    auto in = os::open_null(os::NullAccess::Read);
    if (!in) return base::fail(in.error());
    os::process::Spawn request;
    request.argv = std::move(argv);
    request.environment = environment(env);
    request.inherit = listeners_->inherited();
    request.cwd = state_dir_;
    request.new_session = true;
    request.stdio = {in->get(), out->get(), out->get()};
    auto started = os::process::spawn(request);
    if (!started) return base::fail(started.error());
    std::lock_guard lock(brain_mu_);
    brain_.emplace(std::move(*started));
    exit_code_.reset();
    return {};
}

pid_t FakeKeeper::brain_pid() const {
    std::lock_guard lock(brain_mu_);
    return brain_ ? brain_->pid() : 0;
}

std::optional<int> FakeKeeper::wait_exit(std::chrono::milliseconds limit) {
    std::lock_guard lock(brain_mu_);
    if (exit_code_) return exit_code_;
    if (!brain_ || !brain_->wait(limit)) return std::nullopt;
    exit_code_ = brain_->exit_code();
    return exit_code_;
}

void FakeKeeper::kill_brain() {
    std::lock_guard lock(brain_mu_);
    if (!brain_ || exit_code_) return;
    if (!brain_->wait(0ms)) (void)brain_->terminate(137);
    brain_->wait(std::nullopt);
    exit_code_ = brain_->exit_code();
}

std::string FakeKeeper::output() const {
    return test_support::read_file(state_dir_ / BRAIN_LOG);
}

std::string FakeKeeper::log() const {
    return test_support::read_file(log_path());
}

bool FakeKeeper::wait_text(std::string_view needle, std::chrono::milliseconds limit) const {
    return test_support::eventually([&] { return text().find(needle) != std::string::npos; },
                                    limit);
}

// ---- The link ----

void FakeKeeper::serve() {
    for (;;) {
        auto conn = server_->accept();
        if (!conn) return;
        auto shared = std::make_shared<os::pipe::PipeConn>(std::move(*conn));
        std::lock_guard lock(mu_);
        accepted_.push_back(shared);
        auto handler = os::thread::NamedThread::start(
            "fake keeper link", [this, shared]() mutable { greet(std::move(shared)); });
        if (handler) handlers_.push_back(std::move(*handler));
    }
}

bool FakeKeeper::write(os::pipe::PipeConn& conn, const kp::Record& record) {
    std::lock_guard lock(write_mu_);
    return conn.write_all(record.to_frame()).has_value();
}

void FakeKeeper::greet(std::shared_ptr<os::pipe::PipeConn> link) {
    auto& conn = *link;
    if (!conn.write_all(base::as_bytes(mux_proto::MAGIC_KP))) return;
    if (auto ok =
            mux_proto::read_magic(conn, mux_proto::MAGIC_KP, mux_proto::MAGIC_SCAN_LIMIT_PEER);
        !ok) {
        fault("no magic line: " + ok.error().message());
        return;
    }
    Greeting greeting;
    {
        std::lock_guard lock(mu_);
        greeting = script_.greeting;
    }
    if (greeting == Greeting::CloseAfterMagic) return;

    auto frame = mux_proto::read_frame(conn, mux_proto::mw::MAX_PAYLOAD);
    if (!frame || !*frame) return;
    auto record = kp::Record::from_frame(**frame);
    const kp::Hello* hello = record && *record ? (*record)->get<kp::Hello>() : nullptr;
    if (hello == nullptr) {
        fault("the first record is no Hello");
        return;
    }
    kp::Record answer = kp::Refused{};
    {
        std::lock_guard lock(mu_);
        hellos_.push_back(*hello);
        const auto now = std::chrono::steady_clock::now();
        if (!first_hello_) first_hello_ = now;
        const bool token_ok =
            std::equal(hello->token.begin(), hello->token.end(), token_.begin(), token_.end());
        bool refuse = greeting == Greeting::AlwaysRefuse;
        if (greeting == Greeting::Refuse) {
            refuse = refused_ < script_.refusals || now - *first_hello_ < script_.refuse_for;
        }
        if (!token_ok) {
            faults_.push_back("a Hello with a wrong token");
            answer = kp::Refused{"the token does not match"};
        } else if (refuse) {
            ++refused_;
            answer = kp::Refused{script_.refusal};
        } else if (greeting == Greeting::OutputFirst) {
            answer = kp::Output{1, 0, 0, 0, base::Bytes{'h', 'i'}};
        } else {
            answer = script_.welcome;
        }
        cv_.notify_all();
    }
    if (!write(conn, answer) || answer.get<kp::Welcome>() == nullptr) return;

    int number = 0;
    {
        std::lock_guard lock(mu_);
        number = ++latest_;
        links_[number] = link;
        attached_ = true;
        cv_.notify_all();
    }
    read_records(number, *link);
    std::lock_guard lock(mu_);
    // Dropping the connection closes it.
    links_.erase(number);
    if (latest_ == number) attached_ = false;
    cv_.notify_all();
}

void FakeKeeper::read_records(int link, os::pipe::PipeConn& conn) {
    for (;;) {
        auto frame = mux_proto::read_frame(conn, mux_proto::mw::MAX_PAYLOAD);
        if (!frame) {
            if (!conn.is_cancelled()) fault("reading: " + frame.error().message());
            return;
        }
        if (!*frame) return;
        auto record = kp::Record::from_frame(**frame);
        if (!record) {
            fault(fmt::format("a record of kind {:#04x} that does not decode: {}", (*frame)->kind,
                              record.error().message()));
            return;
        }
        if (!*record) continue;
        on_record(link, **record);
    }
}

void FakeKeeper::on_record(int link, const kp::Record& record) {
    if (const auto* park = record.get<kp::Park>()) {
        std::lock_guard lock(mu_);
        auto& store = script_.panes[park->pane];
        store.checkpoint_offset = park->offset;
        store.checkpoint = park->blob;
    }
    bool answer = false;
    {
        std::lock_guard lock(mu_);
        received_.push_back(record);
        received_link_.push_back(link);
        answer = script_.answer_fetch;
        cv_.notify_all();
    }
    if (const auto* fetch = record.get<kp::Fetch>(); fetch && answer) answer_fetch(link, *fetch);
}

void FakeKeeper::answer_fetch(int number, const kp::Fetch& fetch) {
    auto link = link_conn(number);
    std::vector<kp::Record> answers;
    {
        std::lock_guard lock(mu_);
        const PaneStore& store = script_.panes[fetch.pane];
        answers.emplace_back(kp::Checkpoint{fetch.pane, store.checkpoint_offset, store.checkpoint,
                                            store.ring_start});
        const uint64_t end = store.ring_start + store.ring.size();
        for (uint64_t at = std::max(fetch.from_offset, store.ring_start); at < end;) {
            const size_t n = std::min<uint64_t>(kp::MAX_CHUNK, end - at);
            const auto* from = store.ring.data() + (at - store.ring_start);
            answers.emplace_back(
                kp::Output{fetch.pane, at, 0, kp::OUTPUT_REPLAYED, base::Bytes(from, from + n)});
            at += n;
        }
    }
    if (!link) return;
    for (const auto& a : answers) {
        if (!write(*link, a)) return;
    }
}

void FakeKeeper::answer(const kp::Fetch& fetch) {
    answer_fetch(link(), fetch);
}

bool FakeKeeper::wait_attached(std::chrono::milliseconds limit) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, limit, [&] { return attached_; });
}

bool FakeKeeper::attached() const {
    std::lock_guard lock(mu_);
    return attached_;
}

std::vector<kp::Hello> FakeKeeper::hellos() const {
    std::lock_guard lock(mu_);
    return hellos_;
}

int FakeKeeper::refused() const {
    std::lock_guard lock(mu_);
    return refused_;
}

std::vector<std::string> FakeKeeper::faults() const {
    std::lock_guard lock(mu_);
    return faults_;
}

std::shared_ptr<os::pipe::PipeConn> FakeKeeper::link_conn(int link) const {
    std::lock_guard lock(mu_);
    auto it = links_.find(link);
    return it == links_.end() ? nullptr : it->second;
}

int FakeKeeper::link() const {
    std::lock_guard lock(mu_);
    return latest_;
}

bool FakeKeeper::send_on(int link, const kp::Record& record) {
    auto conn = link_conn(link);
    return conn && write(*conn, record);
}

bool FakeKeeper::send_frame(const base::Bytes& frame) {
    auto conn = link_conn(link());
    if (!conn) return false;
    std::lock_guard lock(write_mu_);
    return conn->write_all(frame).has_value();
}

bool FakeKeeper::send(const kp::Record& record) {
    return send_on(link(), record);
}

void FakeKeeper::close_link() {
    std::unique_lock lock(mu_);
    const int number = latest_;
    auto it = links_.find(number);
    if (it == links_.end()) return;
    it->second->cancel();
    // Its handler drops the connection, which closes it.
    cv_.wait_for(lock, PATIENCE, [&] { return !links_.contains(number); });
}

void FakeKeeper::stop_listening() {
    if (server_) server_->cancel();
    std::error_code ec;
    fs::remove(places_.keeper, ec);
}

Records FakeKeeper::received() const {
    std::lock_guard lock(mu_);
    return received_;
}

Records FakeKeeper::received_on(int link) const {
    std::lock_guard lock(mu_);
    Records out;
    for (size_t i = 0; i < received_.size(); ++i) {
        if (received_link_[i] == link) out.push_back(received_[i]);
    }
    return out;
}

bool FakeKeeper::wait_until(const std::function<bool(const Records&)>& done,
                            std::chrono::milliseconds limit) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, limit, [&] { return done(received_); });
}

bool FakeKeeper::wait_on(int link, const std::function<bool(const Records&)>& done,
                         std::chrono::milliseconds limit) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, limit, [&] {
        Records on;
        for (size_t i = 0; i < received_.size(); ++i) {
            if (received_link_[i] == link) on.push_back(received_[i]);
        }
        return done(on);
    });
}

void FakeKeeper::set_greeting(Greeting greeting, std::string refusal) {
    std::lock_guard lock(mu_);
    script_.greeting = greeting;
    if (!refusal.empty()) script_.refusal = std::move(refusal);
}

PaneStore FakeKeeper::store(uint64_t pane) const {
    std::lock_guard lock(mu_);
    auto it = script_.panes.find(pane);
    return it == script_.panes.end() ? PaneStore{} : it->second;
}

void FakeKeeper::set_store(uint64_t pane, PaneStore store) {
    std::lock_guard lock(mu_);
    script_.panes[pane] = std::move(store);
}

bool FakeKeeper::output(uint64_t pane, std::string_view bytes, uint8_t flags) {
    uint64_t at = 0;
    {
        std::lock_guard lock(mu_);
        auto& store = script_.panes[pane];
        at = store.ring_start + store.ring.size();
        store.ring.insert(store.ring.end(), bytes.begin(), bytes.end());
    }
    return send(kp::Output{pane, at, 0, flags, base::Bytes(bytes.begin(), bytes.end())});
}

base::Bytes checkpoint_of(std::string_view fed, uint16_t cols, uint16_t rows) {
    brisel_vt::term::VtTerm term(1000, cols, rows);
    (void)term.feed(fed);
    auto ck = term.checkpoint();
    EXPECT_TRUE(ck);
    if (!ck) return {};
    auto blob = checkpoint::encode_checkpoint(*ck);
    EXPECT_TRUE(blob) << blob.error();
    return blob ? *blob : base::Bytes{};
}

std::string replies_to(std::string_view fed, uint16_t cols, uint16_t rows) {
    brisel_vt::term::VtTerm term(1000, cols, rows);
    auto result = term.feed(fed);
    if (!result.replies) return {};
    return std::string(result.replies->begin(), result.replies->end());
}

}  // namespace brisel_mux::serve::testing
