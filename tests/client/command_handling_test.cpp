// Command handling through a recording frame queue and a scripted driver.
#include "client/command_handling.hpp"

#include <gtest/gtest.h>

#include "support/delivery_fakes.hpp"
#include "support/net_peers.hpp"
#include "support/process_probe.hpp"
#include "util/log.hpp"

using namespace sorvendale;
using namespace sorvendale::testing;
using namespace std::chrono_literals;

namespace {

// expires_at counts whole seconds, while now_millis gives milliseconds.
std::int64_t now_seconds() { return static_cast<std::int64_t>(now_millis() / 1000); }

// The default id is the one in the expected frames below, and the default recipient and body pass
// the parameter tests.
Frame command(std::string id = "c7", std::string to = "+15551234567", std::string body = "hi") {
    Frame f = new_frame("command");
    f.id = std::move(id);
    f.command = "sms.send";
    f.params = CommandParams{std::move(to), std::move(body)};
    return f;
}

// Each test gets a new fixture, and so an empty queue and an unused session token. The runner is
// shared with the driver inside state_, which lets a test script its answer and look at its calls.
class CommandHandling : public ::testing::Test {
protected:
    // Runs one command to its end and gives the frames it queued, as written on the wire.
    std::vector<std::string> handle(Frame frame, Duration limit = 5s) {
        // The command runs to its end before the queue is read, so the frames come back in the
        // order they were sent.
        run_to_completion(*io_, handle_command(std::move(frame), state_, sender_, session_, limit));
        return drain();
    }
    std::vector<std::string> drain() {
        std::vector<std::string> out;
        for (;;) {
            // sender_ stays alive, so an empty queue would keep next() waiting for ever; the 1 ms
            // limit marks the end instead.
            auto next = run_to_completion(*io_, with_timeout(1ms, receiver_.next()));
            // The first test catches the time limit, the second a closed queue.
            if (!next || !*next) return out;
            out.push_back(frame_to_json(**next));
        }
    }

    std::unique_ptr<asio::io_context> io_ = runtime();
    std::shared_ptr<ScriptedRunner> runner_ = std::make_shared<ScriptedRunner>();
    BridgeStatePtr state_ = make_bridge_state(kdeconnect_over(runner_), "http://h", "dd", nullptr);
    std::pair<FrameSender, FrameReceiver> queue_ = make_frame_queue();
    // These refer into queue_, which therefore has to be declared before them.
    FrameSender &sender_ = queue_.first;
    FrameReceiver &receiver_ = queue_.second;
    // Cancelling this stands for the end of the session that received the command.
    StopToken session_;
};

const std::string k_ack = R"({"type":"ack","id":"c7"})";
const std::string k_sending = R"({"type":"status","id":"c7","status":"sending"})";
const std::string k_sent = R"({"type":"status","id":"c7","status":"sent"})";

// Neither argument is escaped, so both must be plain text that needs no escaping in JSON.
std::string status(const std::string &word, const std::string &error) {
    return R"({"type":"status","id":"c7","status":")" + word + R"(","error":")" + error + R"("})";
}

TEST_F(CommandHandling, TestsRunInOrderAndOnlyTheFirstFailureIsReported) {
    LogCapture log;
    // A command expires once the current second is past expires_at: now is still accepted, now - 1
    // is not, and 0 or less means no expiry. The cases with two faults fix the order of the tests:
    // the command name comes before the expiry, and approval before the parameters.
    const struct {
        const char *name;
        std::function<void(Frame &, std::int64_t now)> change;
        std::vector<std::string> frames;
    } cases[] = {
        {"delivered", [](Frame &, std::int64_t) {}, {k_ack, k_sending, k_sent}},
        {"never expires (0)", [](Frame &f, std::int64_t) { f.expires_at = 0; }, {k_ack, k_sending, k_sent}},
        {"negative expiry", [](Frame &f, std::int64_t) { f.expires_at = -5; }, {k_ack, k_sending, k_sent}},
        {"expires this second",
         [](Frame &f, std::int64_t now) { f.expires_at = now; },
         {k_ack, k_sending, k_sent}},
        {"expires later",
         [](Frame &f, std::int64_t now) { f.expires_at = now + 60; },
         {k_ack, k_sending, k_sent}},
        {"expired a second ago",
         [](Frame &f, std::int64_t now) { f.expires_at = now - 1; },
         {k_ack, status("failed", "expired")}},
        {"command in other case",
         [](Frame &f, std::int64_t) { f.command = "SMS.send"; },
         {k_ack, status("failed", "unsupported_command")}},
        {"unsupported and expired",
         [](Frame &f, std::int64_t) { f.command = "sms.call", f.expires_at = 1; },
         {k_ack, status("failed", "unsupported_command")}},
        {"approval on the device",
         [](Frame &f, std::int64_t) { f.approval = "device"; },
         {k_ack, status("rejected", "approval_unsupported")}},
        {"approval in other case",
         [](Frame &f, std::int64_t) { f.approval = "Device"; },
         {k_ack, k_sending, k_sent}},
        {"approval and bad params",
         [](Frame &f, std::int64_t) { f.approval = "device", f.params.reset(); },
         {k_ack, status("rejected", "approval_unsupported")}},
        {"no params",
         [](Frame &f, std::int64_t) { f.params.reset(); },
         {k_ack, status("failed", "invalid_params")}},
        {"bad recipient",
         [](Frame &f, std::int64_t) { f.params->to = "+0123456789"; },
         {k_ack, status("failed", "invalid_params")}},
        {"blank body",
         [](Frame &f, std::int64_t) { f.params->body = " \n"; },
         {k_ack, status("failed", "invalid_params")}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Every case uses the id c7, so without a new state the second one would count as a repeat
        // and be acknowledged only.
        state_ = make_bridge_state(kdeconnect_over(runner_), "http://h", "dd", nullptr);
        runner_->calls.clear();
        Frame f = command();
        c.change(f, now_seconds());
        // Three frames are acknowledgement, sending and sent. A refused command gives two and must
        // never reach the runner.
        const bool delivers = c.frames.size() == 3;
        EXPECT_EQ(handle(std::move(f)), c.frames);
        ASSERT_EQ(runner_->calls.size(), delivers ? 1u : 0u);
        if (delivers) {
            EXPECT_EQ(runner_->calls[0].args, (std::vector<std::string>{"--device=phone1", "--send-sms=hi",
                                                                        "--destination=+15551234567"}));
        }
    }
}

TEST_F(CommandHandling, RepeatedIdGetsOnlyItsAcknowledgement) {
    LogCapture log;
    EXPECT_EQ(handle(command()), (std::vector<std::string>{k_ack, k_sending, k_sent}));
    Frame again = command();
    again.command = "other";  // a repeat is not tested any further
    EXPECT_EQ(handle(std::move(again)), std::vector<std::string>{k_ack});
    EXPECT_EQ(runner_->calls.size(), 1u);
    EXPECT_EQ(log.lines(), std::vector<std::string>{"sent c7"});

    // An empty id is left out of the JSON but is remembered like any other, so the second such
    // command counts as a repeat.
    EXPECT_EQ(handle(command("")),
              (std::vector<std::string>{R"({"type":"ack"})", R"({"type":"status","status":"sending"})",
                                        R"({"type":"status","status":"sent"})"}));
    EXPECT_EQ(handle(command("")), std::vector<std::string>{R"({"type":"ack"})"});
}

TEST_F(CommandHandling, DriverErrorIsLoggedWholeAndReportedCut) {
    const std::string prefix = "KDE Connect could not send: ";  // the driver's own words
    // The reported text is cut to at most 190 bytes without splitting a character. In the second
    // case 189 ASCII bytes come before a two-byte character, which would end at byte 191, so the
    // cut falls back to 189.
    const struct {
        const char *name;
        std::string error;  // what the program run gives
        std::string detail;
    } cases[] = {
        {"200 ASCII bytes", std::string(200 - prefix.size(), 'x'),
         prefix + std::string(190 - prefix.size(), 'x')},
        {"character across byte 190", std::string(189 - prefix.size(), 'a') + "\xc3\xa9 tail",
         prefix + std::string(189 - prefix.size(), 'a')},
        {"short", "no phone", prefix + "no phone"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // A new state again, because c7 is reused in each case.
        state_ = make_bridge_state(kdeconnect_over(runner_), "http://h", "dd", nullptr);
        runner_->answer = fail(c.error);
        LogCapture log;
        EXPECT_EQ(handle(command()),
                  (std::vector<std::string>{k_ack, k_sending, status("failed", c.detail)}));
        // The log keeps the full text, including the part cut from the frame.
        EXPECT_EQ(log.lines(), std::vector<std::string>{"send c7 failed: " + prefix + c.error});
    }
}

TEST_F(CommandHandling, DeliveryPastTheLimitIsAbandoned) {
    // Without an answer the scripted run never finishes, so only the limit can end the delivery.
    runner_->answer.reset();
    LogCapture log;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(handle(command(), 100ms),
              (std::vector<std::string>{k_ack, k_sending, status("failed", "timed out")}));
    // Shows that the limit was really waited out and the delivery did not fail early.
    EXPECT_GE(std::chrono::steady_clock::now() - start, 100ms);
    EXPECT_EQ(runner_->abandoned, 1);
    EXPECT_EQ(log.lines(), std::vector<std::string>{"send c7 failed: timed out"});
}

TEST_F(CommandHandling, TimeOutStopsTheRealProgram) {
    TempDir dir;
    // The script writes its own process id and then execs sleep, which keeps that id. The file
    // therefore names the very process that must be gone after the time-out.
    write_script(dir / "kdeconnect-cli", "echo $$ > \"" + (dir / "pid").string() + "\"\nexec sleep 30\n");
    state_ = make_bridge_state(kdeconnect_over(system_runner(), (dir / "kdeconnect-cli").string()),
                               "http://h", "dd", nullptr);
    LogCapture log;
    EXPECT_EQ(handle(command(), 300ms),
              (std::vector<std::string>{k_ack, k_sending, status("failed", "timed out")}));
    // A missing or late file must fail here, before the id is used to look for a process.
    const pid_t pid = wait_for_pid_file(dir / "pid", 10s);
    ASSERT_GT(pid, 0);
    EXPECT_TRUE(process_stops(pid, 10s));
}

TEST_F(CommandHandling, SessionEndDuringDeliveryLeavesNoFinalStatus) {
    runner_->answer.reset();
    LogCapture log;
    bool done = false;
    // handle() would block until the command ends, so the command is spawned here and can be
    // cancelled in the middle.
    asio::co_spawn(*io_, handle_command(command(), state_, sender_, session_),
                   [&](const std::exception_ptr &) { done = true; });
    // Waits until the program run has begun, so that the cancel hits the delivery itself.
    EXPECT_TRUE(run_until(*io_, [&] { return runner_->calls.size() == 1; }));
    session_.cancel();
    EXPECT_TRUE(run_until(*io_, [&] { return done; }));
    EXPECT_EQ(drain(), (std::vector<std::string>{k_ack, k_sending}));
    EXPECT_EQ(runner_->abandoned, 1);
    EXPECT_TRUE(log.lines().empty());
    // False means already known: the same command sent again on this state would get only its
    // acknowledgement.
    EXPECT_FALSE(remember_command_id(*state_, "c7")) << "the id stays recorded";
}

TEST_F(CommandHandling, ClosedQueueDoesNotStopTheDelivery) {
    { FrameReceiver gone = std::move(receiver_); }
    LogCapture log;
    run_to_completion(*io_, handle_command(command(), state_, sender_, session_));
    EXPECT_EQ(runner_->calls.size(), 1u);
    EXPECT_EQ(log.lines(), std::vector<std::string>{"sent c7"});
}

}  // namespace
