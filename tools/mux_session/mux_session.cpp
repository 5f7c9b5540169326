// mux-session: shows the session of a running brain.
//
//   mux-session [--instance NAME]
//
// Dials the brain socket of the instance (default "main"), waiting up to
// 10 s in the listener's backlog for the brain's greeting, subscribes to the
// session and prints its snapshot as indented JSON. A session without a
// Space first gets one, running the default shell in the home folder, so a
// fresh instance shows something to work in; a later run finds that Space
// again. On standard error it names the keeper's pid, by which the keeper
// (and with it the brain) is stopped.
#include <cstdio>
#include <iostream>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "brisel_mux/client/client.hpp"
#include "os/instance.hpp"
#include "os/procinfo.hpp"

namespace {

using brisel_mux::client::Client;
using brisel_mux::client::Json;
using namespace std::chrono_literals;

constexpr auto GREETING_WAIT = 10s;

int usage() {
    std::cerr << "usage: mux-session [--instance NAME]\n";
    return 2;
}

bool has_space(const Json& subscribed) {
    const auto snapshot = subscribed.find("snapshot");
    if (snapshot == subscribed.end()) return false;
    const auto spaces = snapshot->find("workspaces");
    return spaces != snapshot->end() && spaces->is_array() && !spaces->empty();
}

// The brain's parent is the keeper that started it.
void name_the_keeper(Client& client, std::string_view instance) {
    auto info = client.request("mux.info");
    if (!info || !info->contains("pid") || !(*info)["pid"].is_number_unsigned()) return;
    const auto brain = (*info)["pid"].get<pid_t>();
    if (auto keeper = brisel_mux::os::procinfo::parent(brain)) {
        std::cerr << fmt::format("keeper of instance {}: pid {}; stop it with: kill {}\n", instance,
                                 *keeper, *keeper);
    }
}

}  // namespace

int main(int argc, char** argv) {
    std::string name = "main";
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--instance" && i + 1 < argc) {
            name = argv[++i];
        } else {
            return usage();
        }
    }
    auto instance = brisel_mux::os::instance::Instance::make(name);
    if (!instance) {
        std::cerr << "mux-session: " << instance.error() << "\n";
        return 2;
    }
    auto socket = brisel_mux::client::brain_socket(*instance);
    if (!socket) {
        std::cerr << "mux-session: " << socket.error().message() << "\n";
        return 1;
    }

    brisel_mux::client::Options options;
    options.greeting_wait = GREETING_WAIT;
    auto client = Client::dial(*socket, options);
    if (!client) {
        std::cerr << fmt::format("the brain of instance {} did not answer on {} within {} s\n",
                                 name, socket->string(), GREETING_WAIT.count());
        return 1;
    }

    auto subscribed = (*client)->request("session.subscribe", Json::object());
    if (subscribed && !has_space(*subscribed)) {
        // No argv and no folder: the session's shell (else the user's) in
        // the home folder.
        if (auto made = (*client)->request("space.create", Json::object()); !made) {
            std::cerr << "mux-session: space.create: " << made.error().message() << "\n";
            return 1;
        }
        subscribed = (*client)->request("session.subscribe", Json::object());
    }
    if (!subscribed) {
        std::cerr << "mux-session: session.subscribe: " << subscribed.error().message() << "\n";
        return 1;
    }
    name_the_keeper(**client, name);
    std::cout << (*subscribed)["snapshot"].dump(2) << std::endl;
    return 0;
}
