#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "os/listen_fds.hpp"

namespace brisel_mux::os::listen_fds {
namespace {

// A descriptor number: decimal digits only, 3 or above (0 to 2 are the
// standard streams), small enough for an int.
std::optional<int> parse_number(std::string_view text) {
    if (text.empty() || text.size() > 9) return std::nullopt;
    int value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + (c - '0');
    }
    if (value < 3) return std::nullopt;
    return value;
}

base::Result<pipe::PipeServer> adopt_named(std::string_view var, const std::string& path,
                                           const Lookup& lookup) {
    auto text = lookup(var);
    if (!text) {
        return base::fail(base::Error(
            base::ErrorKind::NotFound,
            fmt::format("{} is not set: a brain serves the listeners its keeper hands it", var)));
    }
    auto number = parse_number(*text);
    if (!number) {
        return base::fail(base::Error::invalid_data(
            fmt::format("{} is `{}`, not a descriptor number of 3 or above", var, *text)));
    }
    auto copy = Fd::check(::fcntl(*number, F_DUPFD_CLOEXEC, 3),
                          fmt::format("{} names descriptor {}", var, *number));
    if (!copy) return base::fail(copy.error());
    auto server = pipe::PipeServer::adopt(std::move(*copy), path);
    if (!server) return base::fail(server.error().with_context(std::string(var)));
    ::close(*number);
    return server;
}

// Makes the three servers in order, brain first; the first failure wins.
template <class Make>
base::Result<Listeners> make_three(const net::Endpoints& places, Make make) {
    const std::array<const std::string*, 3> paths = {&places.brain, &places.peers, &places.compat};
    std::vector<pipe::PipeServer> made;
    for (size_t i = 0; i < paths.size(); ++i) {
        auto server = make(i, *paths[i]);
        if (!server) return base::fail(server.error());
        made.push_back(std::move(*server));
    }
    return Listeners{std::move(made[0]), std::move(made[1]), std::move(made[2])};
}

}  // namespace

std::array<int, 3> Listeners::fds() const {
    return {brain.fd(), peers.fd(), compat.fd()};
}

std::vector<Inherited> Listeners::inherited() const {
    const auto raw = fds();
    std::vector<Inherited> out;
    for (size_t i = 0; i < raw.size(); ++i) out.push_back({raw[i], NUMBERS[i]});
    return out;
}

base::Result<Listeners> open(const net::Endpoints& places, const InstanceLock& lock) {
    return make_three(places, [&](size_t, const std::string& path) {
        return pipe::PipeServer::bind(path, lock);
    });
}

std::vector<std::string> environment() {
    std::vector<std::string> out;
    for (size_t i = 0; i < VARIABLES.size(); ++i) {
        out.push_back(fmt::format("{}={}", VARIABLES[i], NUMBERS[i]));
    }
    return out;
}

base::Result<Listeners> adopt_fds(std::array<Fd, 3> fds, const net::Endpoints& places) {
    return make_three(places, [&](size_t i, const std::string& path) {
        return pipe::PipeServer::adopt(std::move(fds[i]), path);
    });
}

std::optional<std::string> from_environment(std::string_view name) {
    const char* value = std::getenv(std::string(name).c_str());
    if (value == nullptr) return std::nullopt;
    return std::string(value);
}

base::Result<Listeners> adopt(const net::Endpoints& places, const Lookup& lookup) {
    return make_three(places, [&](size_t i, const std::string& path) {
        return adopt_named(VARIABLES[i], path, lookup);
    });
}

}  // namespace brisel_mux::os::listen_fds
