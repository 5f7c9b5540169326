#include "brisel_mux/serve/run/attach.hpp"

#include <type_traits>

#include <fmt/format.h>

#include "base/log.hpp"
#include "brisel_mux/serve/run/kp_pipe.hpp"
#include "mux_proto/frame.hpp"
#include "os/fd.hpp"

namespace brisel_mux::serve::run {

namespace kp = mux_proto::kp;

namespace {

base::Error failed(std::string text) {
    return base::Error::other(std::move(text));
}

// One try: the record the keeper answered the Hello with.
base::Result<std::pair<std::shared_ptr<os::pipe::PipeConn>, kp::Record>> greet(
    const std::string& keeper_pipe, const kp::Hello& hello, base::Clock& clock,
    const AttachLimits& limits) {
    auto dialled = os::pipe::PipeConn::connect(keeper_pipe, limits.connect_for, clock);
    if (!dialled)
        return base::fail(failed("cannot reach the keeper: " + dialled.error().message()));
    auto conn = std::make_shared<os::pipe::PipeConn>(std::move(*dialled));

    base::Bytes greeting(mux_proto::MAGIC_KP.begin(), mux_proto::MAGIC_KP.end());
    kp::Record(hello).append_frame(greeting);
    if (auto sent = conn->write_all(greeting); !sent) return base::fail(sent.error());

    if (auto magic =
            mux_proto::read_magic(*conn, mux_proto::MAGIC_KP, mux_proto::MAGIC_SCAN_LIMIT_PEER);
        !magic) {
        return base::fail(magic.error());
    }
    auto frame = mux_proto::read_frame(*conn, mux_proto::mw::MAX_PAYLOAD);
    if (!frame) return base::fail(frame.error());
    if (!*frame) return base::fail(failed("the keeper closed the pipe before its Welcome"));
    auto record = kp::Record::from_frame(**frame);
    if (!record) return base::fail(failed(record.error().message()));
    if (!*record) {
        return base::fail(failed(
            fmt::format("the keeper's first record: a record of kind {:#04x}", (*frame)->kind)));
    }
    return std::pair{std::move(conn), std::move(**record)};
}

}  // namespace

base::Result<Attached> attach(const std::string& keeper_pipe, std::span<const uint8_t> token,
                              std::span<const uint8_t> candidacy, base::Clock& clock,
                              const AttachLimits& limits) {
    os::ignore_sigpipe();
    const kp::Hello hello{
        .token = base::Bytes(token.begin(), token.end()),
        .kp_min = kp::LOWEST_VERSION,
        .kp_max = kp::HIGHEST_VERSION,
        .brain_version = std::string(BRAIN_VERSION),
        .candidacy = base::Bytes(candidacy.begin(), candidacy.end()),
    };
    const auto deadline = clock.now() + limits.refused_for;
    for (;;) {
        auto answer = greet(keeper_pipe, hello, clock, limits);
        if (!answer) return base::fail(answer.error());
        auto& [conn, record] = *answer;
        if (auto* welcome = record.get<kp::Welcome>()) {
            return Attached{std::move(conn), std::move(*welcome)};
        }
        if (const auto* refused = record.get<kp::Refused>()) {
            const bool waits = refused->words.find("another brain") != std::string::npos;
            if (!waits || clock.now() >= deadline) {
                return base::fail(failed("the keeper refused: " + refused->words));
            }
            conn->cancel();
            conn.reset();
            clock.sleep_for(limits.retry_pause);
            continue;
        }
        return base::fail(failed("the keeper's first record: " + describe(record)));
    }
}

std::string describe(const kp::Record& record) {
    std::string text(record.name());
    std::visit(
        [&](const auto& r) {
            std::string fields;
            const auto add = [&](std::string_view name, const auto& value) {
                fields += fields.empty() ? " { " : ", ";
                fields += fmt::format("{}: {}", name, value);
            };
            if constexpr (requires { r.pane; }) {
                if constexpr (std::is_integral_v<std::remove_cvref_t<decltype(r.pane)>>) {
                    add("pane", r.pane);
                }
            }
            if constexpr (requires { r.offset; }) add("offset", r.offset);
            if constexpr (requires { r.phase; }) add("phase", r.phase);
            if constexpr (requires { r.bytes.size(); }) add("bytes", r.bytes.size());
            if constexpr (requires { r.words.size(); }) add("words", fmt::format("{:?}", r.words));
            if (!fields.empty()) text += fields + " }";
        },
        record.value);
    return text;
}

std::string build_text(std::string_view keeper_sha) {
    if (keeper_sha.empty()) return "not named";
    constexpr size_t SHOWN = 8;
    if (keeper_sha.size() > SHOWN && (static_cast<uint8_t>(keeper_sha[SHOWN]) & 0xC0) != 0x80) {
        return std::string(keeper_sha.substr(0, SHOWN));
    }
    return std::string(keeper_sha);
}

}  // namespace brisel_mux::serve::run
