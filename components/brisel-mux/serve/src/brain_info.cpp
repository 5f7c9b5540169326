// Stand-in until the connections' work lands: the least a greeting needs.
#include "brisel_mux/serve/brain.hpp"

namespace brisel_mux::serve::brain {

mux_proto::hello::ServerHello Brain::server_hello() const {
    mux_proto::hello::ServerHello hello;
    hello.instance = instance();
    hello.boot_id = keeper().boot_id;
    return hello;
}

base::json::Json Brain::info() const {
    return base::json::Json::object();
}

}  // namespace brisel_mux::serve::brain
