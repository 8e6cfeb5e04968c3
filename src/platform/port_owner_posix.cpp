/*
 * Finds the listeners' owners by reading the kernel's socket tables as text. One function turns a
 * table into user ids; the other gathers the ids of the IPv4 and IPv6 tables and compares them
 * with the effective user id, so one foreign listener in either table makes the answer false.
 */
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <sstream>
#include <string>

#include "platform/port_owner.hpp"
#include "platform/proc_net_tcp_posix.hpp"

namespace sorvendale::platform {

namespace {

constexpr std::string_view k_listen_state = "0A";

}  // namespace

std::vector<unsigned long> listener_uids(std::string_view table, unsigned short port) {
    std::vector<unsigned long> uids;
    std::istringstream lines{std::string(table)};
    std::string line;
    std::getline(lines, line);  // the heading
    while (std::getline(lines, line)) {
        std::istringstream fields(line);
        std::string slot, local, remote, state, queues, timer, retransmits, uid;
        // The queue pair and the timer pair are each joined by a colon, so each reads as one field
        // and the uid comes eighth.
        if (!(fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid)) continue;
        const auto colon = local.rfind(':');
        if (colon == std::string::npos || state != k_listen_state) continue;
        try {
            // Address and port are hexadecimal: "0100007F:1F90" gives 0x1F90, which is port 8080.
            if (std::stoul(local.substr(colon + 1), nullptr, 16) != port) continue;
            uids.push_back(std::stoul(uid));
        } catch (const std::exception &) {
        }
    }
    return uids;
}

std::optional<bool> port_listener_is_current_user(unsigned short port) {
    std::vector<unsigned long> uids;
    for (const char *table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
        std::ifstream in(table);
        if (!in) continue;  // no such table here (macOS, or IPv6 off)
        const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        const auto found = listener_uids(text, port);
        uids.insert(uids.end(), found.begin(), found.end());
    }
    // Without this check the loop below would pass over nothing and report true.
    if (uids.empty()) return std::nullopt;
    for (const unsigned long uid : uids) {
        if (uid != static_cast<unsigned long>(::geteuid())) return false;
    }
    return true;
}

}  // namespace sorvendale::platform
