// `sorvendale pair` and `sorvendale run` end to end against the devserver, through the dry-run
// and a fake KDE Connect driver. Every run binds the health port 47300.

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <thread>

#include "support/bridge_sandbox.hpp"
#include "support/process_probe.hpp"

namespace sorvendale {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using testing::BridgeSandbox;
using testing::LiveProcess;

// The port is the same for every run on the computer, so tests that use it cannot go side by side:
// health_answers() cannot tell one Bridge's answer from another's.
constexpr unsigned short k_health = 47300;
const std::string k_to = "+15551234567";
const std::string k_connected = "connected to ";

bool health_answers() {
    try {
        const auto answer = testing::loopback_http(k_health, "GET", "/healthz");
        return answer.status == 200 && answer.body == R"({"ok":true})";
    } catch (const std::exception &) {
        return false;
    }
}

// Probes before it looks at the clock, so even a limit of 0 ms gets one probe. The limit does not
// cut a probe short; it only decides whether another one follows.
bool health_gone_within(std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (health_answers()) {
        if (std::chrono::steady_clock::now() >= end) return false;
        std::this_thread::sleep_for(20ms);
    }
    return true;
}

// A paired sandbox with `sorvendale run` connected to the devserver.
class RunningBridge {
public:
    // The fake goes in first, so it is in place before pairing and the run; an empty script plants
    // none. The id that pairing returns is what frames_of() asks the server about.
    explicit RunningBridge(const std::vector<std::string> &pair_flags = {"--driver", "dry-run"},
                           const std::string &fake_kdeconnect = "") {
        if (!fake_kdeconnect.empty()) box_.fake_kdeconnect_cli(fake_kdeconnect);
        device_ = box_.pair(pair_flags);
        start();
    }

    // Also used to restart: the new process is started before the assignment destroys the old
    // LiveProcess, so the earlier run should have ended by then, or both compete for the health
    // port.
    void start() {
        run_ = box_.start_run();
        EXPECT_TRUE(run_->wait_for_err(k_connected)) << run_->err();
    }

    BridgeSandbox &box() { return box_; }
    testing::DevServer &server() { return box_.server(); }
    LiveProcess &run() { return *run_; }
    const std::string &device() const { return device_; }

    json send(json params) {
        const auto answer = server().admin_post("/admin/send", params);
        EXPECT_EQ(answer.status, 200) << answer.body;
        return answer.json();
    }

    // The frames of one command id that the Bridge sent, once `count` of them have arrived.
    std::vector<json> frames_of(const std::string &id, std::size_t count,
                                std::chrono::milliseconds limit = 10s) {
        // Running out of time is no failure here: the caller gets what has arrived and must check
        // the size. `count` is a total for the id, earlier frames included, so after three frames
        // a repeat is awaited with 4. The result may also hold more than `count`.
        const auto end = std::chrono::steady_clock::now() + limit;
        for (;;) {
            std::vector<json> out;
            const json listed = server().admin_get("/admin/frames?device=" + device_).json();
            for (const auto &e : listed.at("frames")) {
                if (e.value("kind", "") != "text") continue;
                const json &frame = e.at("frame");
                // The command carries the same id as its answers, so the type has to tell them
                // apart; without this check it would be counted as one of the Bridge's frames.
                if (frame.is_object() && frame.value("id", "") == id && frame.value("type", "") != "command")
                    out.push_back(frame);
            }
            if (out.size() >= count || std::chrono::steady_clock::now() >= end) return out;
            std::this_thread::sleep_for(20ms);
        }
    }

    // Ctrl-C, then the exit code.
    std::optional<int> interrupt() {
        run_->signal(SIGINT);
        // An empty result means the process was still running after 5 s. It compares unequal to 0,
        // so EXPECT_EQ(interrupt(), 0) catches a hang as well as a bad exit code.
        return run_->wait_exit(5s);
    }

private:
    BridgeSandbox box_;
    std::string device_;
    // Declared last, so destroyed first: the process handle goes before the sandbox with the
    // server it talks to.
    std::unique_ptr<LiveProcess> run_;
};

json ack(const std::string &id) { return {{"type", "ack"}, {"id", id}}; }
// Frames are compared as whole JSON objects, so "error" is left out when empty: a key with an
// empty string would not equal a frame without the key.
json status(const std::string &id, const std::string &word, const std::string &error = "") {
    json frame = {{"type", "status"}, {"id", id}, {"status", word}};
    if (!error.empty()) frame["error"] = error;
    return frame;
}

TEST(BridgeEndToEnd, DeliversOneTextAndStopsOnCtrlC) {
    RunningBridge bridge;
    EXPECT_TRUE(health_answers());
    bridge.send({{"to", k_to}, {"body", "hello \"there\""}, {"id", "c1"}});
    EXPECT_EQ(bridge.frames_of("c1", 3),
              (std::vector<json>{ack("c1"), status("c1", "sending"), status("c1", "sent")}));
    EXPECT_TRUE(bridge.run().wait_for_err("sent c1\n"));
    EXPECT_EQ(bridge.run().count_err("[dry-run] would send to " + k_to + ": \"hello \\\"there\\\"\"\n"), 1u);

    const std::string err = bridge.run().err();
    EXPECT_NE(err.find(" Sorvendale Bridge 0.4.2 starting (" + bridge.server().url() + ")\n"),
              std::string::npos);
    EXPECT_NE(
        err.find(" connected to " + bridge.server().url() + " as " + bridge.device() + " (driver dry-run)\n"),
        std::string::npos)
        << err;

    EXPECT_EQ(bridge.interrupt(), 0);
    EXPECT_EQ(bridge.run().out(), "");
    EXPECT_TRUE(health_gone_within(2s));
}

TEST(BridgeEndToEnd, AnswersEveryRefusalWithItsStatus) {
    RunningBridge bridge;
    const auto now =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
            .count();
    // Each command is acknowledged, refused or not; a refusal then goes straight to its final
    // status with no "sending" between. Matching is exact: approval "device" is rejected while
    // "Device" passes, and "sms.Send" is no known command.
    const struct {
        json params;
        std::vector<json> frames;
    } cases[] = {
        {{{"id", "c-expired"}, {"to", k_to}, {"body", "x"}, {"expires_at", now - 10}},
         {ack("c-expired"), status("c-expired", "failed", "expired")}},
        {{{"id", "c-device"}, {"to", k_to}, {"body", "x"}, {"approval", "device"}},
         {ack("c-device"), status("c-device", "rejected", "approval_unsupported")}},
        {{{"id", "c-params"}, {"to", "5551234567"}, {"body", "x"}},
         {ack("c-params"), status("c-params", "failed", "invalid_params")}},
        {{{"id", "c-command"}, {"to", k_to}, {"body", "x"}, {"command", "sms.Send"}},
         {ack("c-command"), status("c-command", "failed", "unsupported_command")}},
        {{{"id", "c-later"},
          {"to", k_to},
          {"body", "later"},
          {"expires_at", now + 3600},
          {"approval", "Device"}},
         {ack("c-later"), status("c-later", "sending"), status("c-later", "sent")}},
    };
    for (const auto &c : cases) bridge.send(c.params);
    for (const auto &c : cases) {
        const std::string id = c.params["id"];
        EXPECT_EQ(bridge.frames_of(id, c.frames.size()), c.frames) << id;
    }
    EXPECT_EQ(bridge.run().count_err("[dry-run] would send"), 1u) << "only the last one is delivered";
    EXPECT_EQ(bridge.interrupt(), 0);
}

TEST(BridgeEndToEnd, ARepeatedIdIsAcknowledgedButDeliveredOnce) {
    RunningBridge bridge;
    bridge.send({{"to", k_to}, {"body", "once"}, {"id", "dup"}});
    // The repeat must come after the first delivery is finished, so that it meets an id already
    // dealt with rather than one in progress.
    ASSERT_EQ(bridge.frames_of("dup", 3).size(), 3u);
    bridge.send({{"to", k_to}, {"body", "once"}, {"id", "dup"}});
    // A marker sent after the repeat: once its three frames are in, the Bridge has had its chance
    // to deliver the repeat, and the count of 1 below means something.
    bridge.send({{"to", k_to}, {"body", "marker"}, {"id", "after"}});
    ASSERT_EQ(bridge.frames_of("after", 3).size(), 3u);
    EXPECT_EQ(bridge.frames_of("dup", 4),
              (std::vector<json>{ack("dup"), status("dup", "sending"), status("dup", "sent"), ack("dup")}));
    EXPECT_EQ(bridge.run().count_err("would send to " + k_to + ": \"once\""), 1u);
}

TEST(BridgeEndToEnd, ReconnectsAfterADropAndRemembersIds) {
    RunningBridge bridge;
    bridge.send({{"to", k_to}, {"body", "first"}, {"id", "c1"}});
    ASSERT_EQ(bridge.frames_of("c1", 3).size(), 3u);

    ASSERT_EQ(bridge.server().admin_post("/admin/drop").status, 200);
    const std::string dropped =
        "disconnected (WebSocket protocol error: Connection reset without closing handshake); reconnecting "
        "in ";
    ASSERT_TRUE(bridge.run().wait_for_err(dropped)) << bridge.run().err();
    const std::string err = bridge.run().err();
    // The number follows the text directly; stod reads it and stops at the first character that is
    // not part of it. The bounds allow one second, give or take a fifth.
    const double delay = std::stod(err.substr(err.find(dropped) + dropped.size()));
    EXPECT_GE(delay, 0.8);
    EXPECT_LE(delay, 1.2);
    // The one real back-off of the end-to-end tests.
    ASSERT_TRUE(bridge.run().wait_for_err(k_connected, 5s, 2)) << bridge.run().err();

    // The same process is now in a new session, so an id seen before the drop must still be known.
    // The new command c2 shows that deliveries go on, and its three frames are awaited before c1
    // is checked.
    bridge.send({{"to", k_to}, {"body", "first"}, {"id", "c1"}});
    bridge.send({{"to", k_to}, {"body", "second"}, {"id", "c2"}});
    EXPECT_EQ(bridge.frames_of("c2", 3).size(), 3u);
    EXPECT_EQ(bridge.frames_of("c1", 4).back(), ack("c1"));
    EXPECT_EQ(bridge.frames_of("c1", 4).size(), 4u);
    EXPECT_EQ(bridge.run().count_err("would send to " + k_to + ": \"first\""), 1u);
    EXPECT_EQ(bridge.interrupt(), 0);
}

TEST(BridgeEndToEnd, SessionEndsAreLoggedWithTheirReasons) {
    // The log text is built from what the server gave: a close code without a reason leaves the
    // blank after the code, and a close without a code is just "closed". An error without a
    // message likewise ends in ": ". The raw text of 65537 spaces is one byte over the limit of
    // 65536.
    const struct {
        std::string endpoint;
        json params;
        std::string reason;
    } cases[] = {
        {"/admin/close", {{"code", 1000}}, "closed: 1000 "},
        {"/admin/close", {{"code", 4001}, {"reason", "bye now"}}, "closed: 4001 bye now"},
        {"/admin/close", json::object(), "closed"},
        {"/admin/error", {{"code", "busy"}}, "server error busy: "},
        {"/admin/error", {{"code", "quota"}, {"message", "too many"}}, "server error quota: too many"},
        {"/admin/raw",
         {{"text", std::string(65537, ' ')}},
         "Space limit exceeded: Message too long: 65537 > 65536"},
    };
    RunningBridge bridge;
    bool first = true;
    for (const auto &c : cases) {
        // The constructor has already started the run for the first case; each later case needs a
        // new one, as the one before was interrupted.
        if (!first) bridge.start();
        first = false;
        ASSERT_EQ(bridge.server().admin_post(c.endpoint, c.params).status, 200) << c.reason;
        EXPECT_TRUE(bridge.run().wait_for_err("disconnected (" + c.reason + "); reconnecting in "))
            << c.reason << "\n"
            << bridge.run().err();
        EXPECT_EQ(bridge.interrupt(), 0) << c.reason;
    }
}

TEST(BridgeEndToEnd, RemovedDeviceEndsTheRunWithItsText) {
    RunningBridge bridge;
    ASSERT_TRUE(health_answers());
    ASSERT_EQ(bridge.server().admin_post("/admin/revoke").status, 200);
    EXPECT_EQ(bridge.run().wait_exit(5s), 1);
    const std::string err = bridge.run().err();
    const std::string text = "error: this device was removed from your Sorvendale account; pair it again\n";
    // Without this guard a log shorter than the text would make the unsigned subtraction below
    // wrap, and substr would throw.
    ASSERT_GE(err.size(), text.size());
    EXPECT_EQ(err.substr(err.size() - text.size()), text);
    EXPECT_EQ(err.find("disconnected ("), std::string::npos) << err;
    EXPECT_TRUE(health_gone_within(2s));

    // Revoked for good: the next run ends the same way at its first session.
    auto again = bridge.box().start_run();
    EXPECT_EQ(again->wait_exit(5s), 1);
    EXPECT_NE(again->err().find(text), std::string::npos);
}

TEST(BridgeEndToEnd, SecondBridgeOnTheComputerOnlyWarnsAboutTheHealthPort) {
    RunningBridge bridge;
    // Same sandbox, so the second run uses the same pairing and finds the port taken by the first.
    // It goes on without the health port rather than exiting.
    auto second = bridge.box().start_run();
    EXPECT_TRUE(
        second->wait_for_err("warning: listen tcp 127.0.0.1:47300: Address already in use (os error 98) (is "
                             "another Bridge running on "
                             "this computer?)\n"))
        << second->err();
    EXPECT_TRUE(second->wait_for_err(k_connected)) << second->err();
    EXPECT_FALSE(second->wait_exit(100ms).has_value());
    second->signal(SIGINT);
    EXPECT_EQ(second->wait_exit(5s), 0);
    EXPECT_TRUE(health_answers()) << "the first one still serves it";
    EXPECT_EQ(bridge.interrupt(), 0);
}

// The fake KDE Connect program: lists one device, and fails or hangs when asked to send.
std::string fake_kdeconnect(const std::string &on_send) {
    // The shell takes the first pattern that matches all arguments joined by spaces, so a send
    // runs on_send and a listing prints phone1. on_send lands inside one branch: it can be several
    // commands joined by semicolons but must not close the branch. Other calls succeed silently.
    return "case \"$*\" in\n"
           "  *--send-sms*) " +
           on_send +
           " ;;\n"
           "  *--list-available*) echo phone1 ;;\n"
           "  *) exit 0 ;;\n"
           "esac\n";
}

TEST(BridgeEndToEnd, DriverErrorIsReportedCutTo190Bytes) {
    // These 250 bytes are over the limit of 190 on their own, whatever is put in front of them.
    const std::string detail(250, 'e');
    RunningBridge bridge({"--driver", "kdeconnect", "--kdeconnect-device", "phone1"},
                         fake_kdeconnect("echo " + detail + " >&2; exit 3"));
    bridge.send({{"to", k_to}, {"body", "hi"}, {"id", "k1"}});
    const auto frames = bridge.frames_of("k1", 3);
    ASSERT_EQ(frames.size(), 3u);
    EXPECT_EQ(frames[1], status("k1", "sending"));
    EXPECT_EQ(frames[2]["status"], "failed");
    const std::string error = frames[2]["error"];
    EXPECT_EQ(error.size(), 190u);
    EXPECT_EQ(error.rfind("KDE Connect could not send: ", 0), 0u) << error;
    ASSERT_TRUE(bridge.run().wait_for_err("send k1 failed: " + error));
    EXPECT_TRUE(bridge.run().wait_for_err(detail)) << "the log keeps the whole text";
    EXPECT_EQ(bridge.interrupt(), 0);
}

// A request to stop during a delivery: the run ends in order (or, for SIGKILL, at once), the
// driver's program goes with it, and the server's second try after a restart is the only
// delivery.
TEST(BridgeEndToEnd, StopDuringADeliveryEndsItsProgramAndDeliversOnceAfterARestart) {
    const struct {
        const char *label;
        std::vector<int> signals;  // sent a few milliseconds apart
        int exit_code;             // -1: ended by the signal
    } cases[] = {
        {"SIGTERM", {SIGTERM}, 0},
        {"SIGHUP", {SIGHUP}, 0},
        {"Ctrl-C, then more while stopping", {SIGINT, SIGINT, SIGINT, SIGINT}, 0},
        {"SIGTERM, then more while stopping", {SIGTERM, SIGTERM, SIGINT, SIGHUP}, 0},
        {"SIGKILL", {SIGKILL}, -1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.label);
        // Declared before the bridge, so it outlives it: the script writes its files here while
        // the Bridge may still be running it.
        testing::TempDir dir;
        const auto pid_file = dir / "pid";
        const auto delivered = dir / "delivered";
        // Marks that the first send has begun. That send writes its pid, finds no marker, creates
        // it, sleeps 2 s and only then records its arguments in `delivered`; the send after the
        // restart finds the marker and records at once.
        const auto slow_once = dir / "slow-once";
        // The first send is slow and the Bridge is stopped meanwhile; had that one lived on, it
        // would record its delivery after its sleep.
        RunningBridge bridge({"--driver", "kdeconnect", "--kdeconnect-device", "phone1"},
                             fake_kdeconnect("echo $$ > " + pid_file.string() + "; if [ ! -e " +
                                             slow_once.string() + " ]; then touch " + slow_once.string() +
                                             "; sleep 2; fi; echo \"$*\" >> " + delivered.string()));
        const json text = {{"to", k_to}, {"body", "only once"}, {"id", "once"}};
        bridge.send(text);
        ASSERT_EQ(bridge.frames_of("once", 2), (std::vector<json>{ack("once"), status("once", "sending")}));
        // "sending" may reach the server before the program is running, so its pid file is awaited
        // too; a signal sent earlier might find no program to end.
        const pid_t program = testing::wait_for_pid_file(pid_file, 5000ms);
        ASSERT_GT(program, 0);
        const auto started = std::chrono::steady_clock::now();

        for (int sig : c.signals) {
            bridge.run().signal(sig);
            // Equal standard signals that are still pending merge into one, so the gap gives each
            // a chance to arrive separately.
            std::this_thread::sleep_for(10ms);
        }
        EXPECT_TRUE(testing::process_stops(program, 5000ms)) << "the driver's program is gone";
        EXPECT_EQ(bridge.run().wait_exit(10s), c.exit_code) << bridge.run().err();
        EXPECT_EQ(bridge.run().out(), "");

        // The server has no final status for the id, so it sends it again to the next run.
        std::filesystem::remove(pid_file);
        bridge.start();
        bridge.send(text);
        // Five in all for the id: ack and "sending" from the stopped run, then ack, "sending" and
        // "sent" from the next.
        const auto frames = bridge.frames_of("once", 5);
        ASSERT_EQ(frames.size(), 5u);
        EXPECT_EQ(frames[4], status("once", "sent"));
        // Past the first program's sleep, with room to spare.
        std::this_thread::sleep_until(started + 4s);
        // The script appends, so a second delivery would show as a second line here.
        EXPECT_EQ(testing::read_file(delivered),
                  "--device=phone1 --send-sms=only once --destination=" + k_to + "\n");
        EXPECT_EQ(bridge.interrupt(), 0);
    }
}

// The one test that waits out the real 60 s delivery limit.
TEST(BridgeEndToEnd, DeliveryThatHangsTimesOutAfterSixtySecondsAndItsProgramIsStopped) {
    testing::TempDir dir;
    const auto pid_file = dir / "pid";
    // exec puts sleep in the shell's place under the pid just written, so the check at the end
    // watches the hanging program itself and not a shell around it.
    RunningBridge bridge({"--driver", "kdeconnect", "--kdeconnect-device", "phone1"},
                         fake_kdeconnect("echo $$ > " + pid_file.string() + "; exec sleep 300"));
    const auto started = std::chrono::steady_clock::now();
    bridge.send({{"to", k_to}, {"body", "hi"}, {"id", "slow"}});
    ASSERT_EQ(bridge.frames_of("slow", 2), (std::vector<json>{ack("slow"), status("slow", "sending")}));
    const pid_t program = testing::wait_for_pid_file(pid_file, 5000ms);
    ASSERT_GT(program, 0);

    // The default of 10 s would give up long before the answer. 75 s is also past the 70 s checked
    // below, so a slightly late answer fails on its time rather than as a missing frame.
    const auto frames = bridge.frames_of("slow", 3, 75s);
    ASSERT_EQ(frames.size(), 3u);
    EXPECT_EQ(frames[2], status("slow", "failed", "timed out"));
    const auto waited = std::chrono::steady_clock::now() - started;
    EXPECT_GE(waited, 59s);
    EXPECT_LE(waited, 70s);
    EXPECT_TRUE(bridge.run().wait_for_err("send slow failed: timed out\n"));
    EXPECT_TRUE(testing::process_stops(program, 10s));
    EXPECT_EQ(bridge.interrupt(), 0);
}

}  // namespace
}  // namespace sorvendale
