// `sorvendale run` on a path that goes dead without FIN or RST: the devserver's packets are
// dropped by nftables inside a network namespace of this test process's own, so nothing else
// on the machine is touched.

#include <gtest/gtest.h>
#include <sched.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "support/bridge_sandbox.hpp"

namespace sorvendale {
namespace {

using namespace std::chrono_literals;
using testing::BridgeSandbox;

const std::string k_connected = "connected to ";

// The path of a system program, or empty.
std::string system_program(const std::string &name) {
    for (const char *dir : {"/usr/sbin/", "/sbin/", "/usr/bin/", "/bin/"}) {
        if (std::filesystem::exists(dir + name)) return dir + name;
    }
    return "";
}

const std::string k_ip = system_program("ip");
const std::string k_nft = system_program("nft");

// Why this process cannot have a namespace and rules of its own; empty when it can.
std::string missing_means() {
    if (::geteuid() != 0) return "needs root for a network namespace and nftables";
    if (k_nft.empty()) return "needs nft (Debian package nftables)";
    if (k_ip.empty()) return "needs ip (Debian package iproute2)";
    return "";
}

testing::ProcessResult command(const std::string &program, std::vector<std::string> args) {
    args.insert(args.begin(), program);
    return testing::run_process_sync(args);
}

TEST(RunOnADeadPath, SilentlyDroppedPathEndsTheSessionAndTheBridgeReconnects) {
    if (const std::string missing = missing_means(); !missing.empty()) GTEST_SKIP() << missing;
    // Every process and socket made from here on lives in the new namespace.
    if (::unshare(CLONE_NEWNET) != 0) GTEST_SKIP() << "no network namespace: " << std::strerror(errno);
    const auto lo = command(k_ip, {"link", "set", "lo", "up"});
    ASSERT_EQ(lo.exit_code, 0) << lo.err;
    const auto table = command(k_nft, {"add", "table", "inet", "dead_path"});
    if (table.exit_code != 0) GTEST_SKIP() << "nftables does not work here: " << table.err;

    BridgeSandbox box;
    box.pair();
    auto run = box.start_run();
    ASSERT_TRUE(run->wait_for_err(k_connected, 20s)) << run->err();

    // Dropped on arrival, in both directions: the sender sees its packets leave and no answer.
    const std::string port = std::to_string(box.server().port());
    for (const auto &args : std::vector<std::vector<std::string>>{
             {"add", "chain", "inet", "dead_path", "in", "{ type filter hook input priority 0; }"},
             {"add", "rule", "inet", "dead_path", "in", "tcp", "dport", port, "drop"},
             {"add", "rule", "inet", "dead_path", "in", "tcp", "sport", port, "drop"}}) {
        const auto r = command(k_nft, args);
        ASSERT_EQ(r.exit_code, 0) << args.back() << ": " << r.err;
    }

    // A ping every 25 s, and unacknowledged data fails the connection after about 30 s; the
    // kernel's own limit would be a quarter of an hour.
    EXPECT_TRUE(run->wait_for_err("disconnected (", 150s)) << run->err();
    const auto removed = command(k_nft, {"delete", "table", "inet", "dead_path"});
    ASSERT_EQ(removed.exit_code, 0) << removed.err;
    EXPECT_TRUE(run->wait_for_err(k_connected, 60s, 2)) << run->err();
}

}  // namespace
}  // namespace sorvendale
