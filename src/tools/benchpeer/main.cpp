// sorvendale-benchpeer: a server for measuring a device client on loopback. It pairs one
// device, answers each session's "hello" with "ready" once the signature checks out, and then
// sends the session its plan of "sms.send" commands while it counts what comes back. Results go
// to standard output as one JSON object per line. Loopback only; it ends after the last
// session's plan.
//
// Usage:
//   sorvendale-benchpeer --pid-dir DIR [--code CODE] [--echo N] [--sequential N]
//                        [--bursts N,N,...] [--idle SECONDS] [--sessions LABEL,LABEL,...]
//
// Output lines, in order:
//   {"echo":{...}}           N WebSocket echo round trips to an echo server in this process
//   {"listening":PORT}       the device side is ready on 127.0.0.1:PORT
//   {"session":LABEL,...}    one line per session, in the order of --sessions
// CPU time in a burst comes from /proc/PID/stat (clock ticks); the idle figure, far below a
// tick, from the threads' /proc/PID/task/TID/schedstat.
// Sessions are taken in order of their "ready"; the client of the session labelled L writes its
// process id to DIR/L.pid (the peer reads its CPU time and memory from /proc). A session
// labelled "idle" gets no commands: it is measured after SECONDS of quiet. Every other session
// gets N sequential commands (each sent when the one before it is "sent"), then each burst (all
// commands at once). Ids are unique within the run.

#include <unistd.h>

#include <algorithm>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "../devserver/crypto.hpp"

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using asio::ip::tcp;
using Json = nlohmann::json;
using Clock = std::chrono::steady_clock;
using Ws = websocket::stream<beast::tcp_stream>;

// Makes an awaited operation return its error code as the first tuple element instead of throwing,
// so a closed socket or a cancelled timer is ordinary control flow in the coroutines below.
constexpr auto k_tuple = asio::as_tuple(asio::use_awaitable);
constexpr std::string_view k_signing_label = "sorvendale-challenge-v1";

struct Options {
    std::string code = "K7Q2M9XD";
    std::string pid_dir;
    int echo = 1000;
    int sequential = 1000;
    std::vector<int> bursts{5000, 50000};
    int idle_seconds = 60;
    std::vector<std::string> sessions{"bridge", "reference"};
};

[[noreturn]] void usage_error(const std::string &message) {
    std::fprintf(stderr,
                 "sorvendale-benchpeer: %s\nusage: sorvendale-benchpeer --pid-dir DIR [--code CODE] "
                 "[--echo N] [--sequential N] [--bursts N,...] [--idle SECONDS] [--sessions L,...]\n",
                 message.c_str());
    std::exit(2);
}

// Empty items are dropped: "a,,b" gives two items and "," gives none.
std::vector<std::string> split(const std::string &text) {
    std::vector<std::string> out;
    std::stringstream in(text);
    for (std::string item; std::getline(in, item, ',');)
        if (!item.empty()) out.push_back(item);
    return out;
}

// The whole text must be a decimal number from 0 to 10,000,000. "12x" is refused because parsing
// stops at the x, and a number too large for long is clamped by strtol and then fails the upper
// bound. That bound also makes the cast to int lossless.
int to_count(const std::string &flag, const std::string &text) {
    char *end = nullptr;
    const long value = std::strtol(text.c_str(), &end, 10);
    if (text.empty() || *end != '\0' || value < 0 || value > 10'000'000)
        usage_error(flag + ": bad number " + text);
    return static_cast<int>(value);
}

Options parse_options(int argc, char **argv) {
    Options o;
    for (int i = 1; i < argc; ++i) {
        const std::string flag = argv[i];
        // Flags are read in pairs, so a flag at the end of the line is reported as lacking a value
        // before its name is looked at.
        if (i + 1 >= argc) usage_error(flag + " needs a value");
        const std::string value = argv[++i];
        if (flag == "--code") {
            o.code = value;
        } else if (flag == "--pid-dir") {
            o.pid_dir = value;
        } else if (flag == "--echo") {
            o.echo = to_count(flag, value);
        } else if (flag == "--sequential") {
            o.sequential = to_count(flag, value);
        } else if (flag == "--bursts") {
            // A given list replaces the default bursts instead of extending them.
            o.bursts.clear();
            for (const auto &n : split(value)) o.bursts.push_back(to_count(flag, n));
        } else if (flag == "--idle") {
            o.idle_seconds = to_count(flag, value);
        } else if (flag == "--sessions") {
            o.sessions = split(value);
        } else {
            usage_error("unknown argument " + flag);
        }
    }
    if (o.pid_dir.empty()) usage_error("--pid-dir is required");
    return o;
}

void emit(const Json &line) {
    const std::string text = line.dump() + "\n";
    std::fwrite(text.data(), 1, text.size(), stdout);
    // Standard output to a pipe is buffered in full, so without the flush a program waiting for
    // the "listening" line would not see it while the peer waits for a client.
    std::fflush(stdout);
}

double micros(Clock::duration d) { return std::chrono::duration<double, std::micro>(d).count(); }

// Percentiles are real samples, not interpolated ones: the rank q * (n - 1) is rounded to the
// nearest index. With 1000 samples the median is index 500 and p99 is index 989, since 0.99 * 999
// + 0.5 is 989.51.
Json spread(std::vector<double> samples) {
    if (samples.empty()) return {{"n", 0}};
    std::sort(samples.begin(), samples.end());
    const auto at = [&](double q) {
        const auto i = static_cast<std::size_t>(q * static_cast<double>(samples.size() - 1) + 0.5);
        return samples[std::min(i, samples.size() - 1)];
    };
    return {{"n", samples.size()}, {"median_us", at(0.5)}, {"p99_us", at(0.99)}, {"max_us", samples.back()}};
}

// CPU time (all threads, from /proc/PID/stat) and memory (/proc/PID/status) of a process.
struct ProcSample {
    double cpu_seconds = 0;
    double run_seconds = 0;  // the same from the scheduler's own count, to the nanosecond
    long rss_kib = 0;
    long hwm_kib = 0;
    // Stays false when the process's stat could not be read; the zeros in the other fields then
    // mean "unknown".
    bool ok = false;
};

ProcSample sample_process(int pid) {
    ProcSample s;
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string all((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    // The command name stands in parentheses and may itself hold spaces or a ")", so fields are
    // counted from the last one.
    const auto paren = all.rfind(')');
    if (paren == std::string::npos) return s;
    std::istringstream fields(all.substr(paren + 2));
    std::vector<std::string> f;
    for (std::string t; fields >> t;) f.push_back(t);
    // After the command come field 3 (state) on; utime and stime are fields 14 and 15.
    if (f.size() < 13) return s;
    const double ticks = static_cast<double>(sysconf(_SC_CLK_TCK));
    // f[0] is field 3, so field 14 is f[11] and field 15 is f[12], which is why at least 13
    // entries are required above.
    s.cpu_seconds = (std::stod(f[11]) + std::stod(f[12])) / ticks;
    // The first field of each thread's schedstat: nanoseconds on a CPU.
    std::error_code ec;
    // With the error code given, a process that has just gone yields an empty range instead of an
    // exception. The sum covers the threads alive at the moment of the sample.
    for (const auto &task :
         std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
        std::ifstream in(task.path() / "schedstat");
        double ns = 0;
        if (in >> ns) s.run_seconds += ns / 1e9;
    }
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);) {
        // stol skips the blanks after the colon and stops at the unit, so "VmRSS:   5120 kB" gives
        // 5120. VmHWM is the peak since the process started, not since the last sample.
        if (line.rfind("VmRSS:", 0) == 0) s.rss_kib = std::stol(line.substr(6));
        if (line.rfind("VmHWM:", 0) == 0) s.hwm_kib = std::stol(line.substr(6));
    }
    s.ok = true;
    return s;
}

// Suspends only the calling coroutine; the io_context's thread goes on with reads and writes in
// the meantime.
asio::awaitable<void> pause(Clock::duration d) {
    asio::steady_timer timer(co_await asio::this_coro::executor, d);
    co_await timer.async_wait(k_tuple);
}

// ---- the echo floor ----

asio::awaitable<void> echo_server(tcp::acceptor &acceptor) {
    // Takes a single client. A failed accept, read or write ends the coroutine, and a close from
    // the client arrives as a failed read.
    auto [aec, socket] = co_await acceptor.async_accept(k_tuple);
    if (aec) co_return;
    Ws ws(beast::tcp_stream(std::move(socket)));
    auto [hec] = co_await ws.async_accept(k_tuple);
    if (hec) co_return;
    beast::flat_buffer buffer;
    for (;;) {
        auto [rec, n] = co_await ws.async_read(buffer, k_tuple);
        if (rec) co_return;
        ws.text(ws.got_text());
        auto [wec, m] = co_await ws.async_write(buffer.data(), k_tuple);
        // Only after the write, which sends straight from this buffer. Without it the next read
        // would append to the old message and the echo would grow with each round.
        buffer.consume(buffer.size());
        if (wec) co_return;
    }
}

asio::awaitable<Json> echo_client(unsigned short port, int rounds) {
    auto executor = co_await asio::this_coro::executor;
    Ws ws(executor);
    auto [cec] = co_await beast::get_lowest_layer(ws).async_connect(
        tcp::endpoint(asio::ip::address_v4::loopback(), port), k_tuple);
    if (cec) co_return Json{{"error", cec.message()}};
    beast::get_lowest_layer(ws).socket().set_option(tcp::no_delay(true));
    auto [hec] = co_await ws.async_handshake("127.0.0.1", "/", k_tuple);
    if (hec) co_return Json{{"error", hec.message()}};
    // The size of a command frame.
    const std::string message =
        R"({"type":"command","id":"echo-000000","command":"sms.send","params":{"to":"+15551234567","body":"bench"}})";
    beast::flat_buffer buffer;
    std::vector<double> samples;
    // 50 extra rounds run before any sample is kept: with 1000 rounds, 1050 messages are exchanged
    // and 1000 are timed.
    for (int i = 0; i < rounds + 50; ++i) {
        const auto start = Clock::now();
        auto [wec, m] = co_await ws.async_write(asio::buffer(message), k_tuple);
        if (wec) co_return Json{{"error", wec.message()}};
        auto [rec, n] = co_await ws.async_read(buffer, k_tuple);
        if (rec) co_return Json{{"error", rec.message()}};
        buffer.consume(buffer.size());
        // The first rounds warm both sides up.
        if (i >= 50) samples.push_back(micros(Clock::now() - start));
    }
    co_await ws.async_close(websocket::close_code::normal, k_tuple);
    co_return spread(std::move(samples));
}

// The server gets its own io_context and thread, so the two ends run side by side as two processes
// would. The acceptor listens before either starts, so the client can connect at once, and port 0
// lets the system choose a free port.
Json measure_echo(int rounds) {
    asio::io_context server_io(1);
    tcp::acceptor acceptor(server_io, tcp::endpoint(asio::ip::address_v4::loopback(), 0));
    const unsigned short port = acceptor.local_endpoint().port();
    asio::co_spawn(server_io, echo_server(acceptor), asio::detached);
    std::thread server([&] { server_io.run(); });
    asio::io_context io(1);
    Json result;
    asio::co_spawn(io, echo_client(port, rounds), [&](std::exception_ptr e, Json r) {
        result = e ? Json{{"error", "echo client failed"}} : std::move(r);
    });
    io.run();
    // The client is done when io.run() returns. If it failed to connect, the server still waits in
    // its accept, and only the stop lets the join return. The join must come before the acceptor,
    // which the server coroutine holds by reference, goes out of scope.
    server_io.stop();
    server.join();
    return result;
}

// ---- the device side ----

struct Peer {
    Options options;
    std::string device_id = "dev_" + devserver::random_hex(8);
    std::string spki;              // from pairing
    std::size_t next_session = 0;  // index into options.sessions
    std::size_t finished_sessions = 0;
    // Shared by the sessions and not reset between them, which keeps command ids unique within the
    // run.
    std::uint64_t next_id = 0;
    // Set in main before connections are served; the last plan to finish stops it.
    asio::io_context *io = nullptr;
};

// What one session's client sent back for one command.
struct Track {
    // Counters rather than flags, so that a repeated report stays visible to problems(). The time
    // points below hold the first report only.
    int acks = 0;
    int sending = 0;
    int sent = 0;
    int other = 0;  // failed or rejected
    Clock::time_point queued;
    Clock::time_point ack_at;
    Clock::time_point sent_at;
};

// One device connection, run as up to three coroutines: run() reads, write_loop() writes and
// run_plan() issues commands and measures. They share the queue, the tracks and ended_ without a
// lock because one thread runs the io_context. The spawned coroutines hold a shared_ptr to the
// session, so it must be created with make_shared and lives until the last of them returns.
class BenchSession : public std::enable_shared_from_this<BenchSession> {
public:
    BenchSession(Ws ws, Peer &peer)
        : ws_(std::move(ws)), wake_(ws_.get_executor()), progress_(ws_.get_executor()), peer_(peer) {}

    // The request is taken by value so that it lives in the coroutine frame while the handshake
    // reads it.
    asio::awaitable<void> run(http::request<http::string_body> request) {
        ws_.read_message_max(1 << 20);
        ws_.auto_fragment(false);
        auto [aec] = co_await ws_.async_accept(request, k_tuple);
        if (aec) co_return;
        beast::get_lowest_layer(ws_).socket().set_option(tcp::no_delay(true));
        auto self = shared_from_this();
        // Started after the handshake, since nothing can be written before it, and before the
        // first push, which only queues.
        asio::co_spawn(
            ws_.get_executor(), [self] { return self->write_loop(); }, asio::detached);

        // Drawn anew for each connection, so a signature made for an earlier session does not
        // verify in this one.
        const std::string nonce = devserver::random_hex(16);
        push(Json{{"type", "challenge"}, {"nonce", nonce}}.dump());
        beast::flat_buffer buffer;
        auto [rec, n] = co_await ws_.async_read(buffer, k_tuple);
        if (rec) co_return finish();
        // With exceptions off, bad JSON gives a discarded value. It is not an object, so it falls
        // into the refusal below.
        const Json hello = Json::parse(beast::buffers_to_string(buffer.data()), nullptr, false);
        buffer.consume(buffer.size());
        // The client must sign exactly these bytes: label, nonce and device id joined by "|". A
        // change here breaks every client that signs the present form.
        const std::string message = std::string(k_signing_label) + "|" + nonce + "|" + peer_.device_id;
        auto signature = devserver::base64_decode(hello.is_object() ? hello.value("signature", "") : "");
        if (!hello.is_object() || hello.value("type", "") != "hello" ||
            hello.value("device_id", "") != peer_.device_id || !signature ||
            !devserver::verify_signature(peer_.spki, message, *signature)) {
            emit({{"error", "a hello that does not verify"}});
            co_await ws_.async_close(websocket::close_code::policy_error, k_tuple);
            co_return finish();
        }
        push(R"({"type":"ready"})");
        // A label is claimed only after the hello has verified, so a refused client uses up none.
        // A connection beyond the list still gets "ready" and has its pings answered, but no plan
        // runs for it.
        if (peer_.next_session < peer_.options.sessions.size()) {
            label_ = peer_.options.sessions[peer_.next_session++];
            asio::co_spawn(
                ws_.get_executor(), [self] { return self->run_plan(); }, asio::detached);
        }
        // Reading goes on beside the plan: this loop feeds received(), which is what lets the
        // plan's waits finish.
        for (;;) {
            auto [ec, m] = co_await ws_.async_read(buffer, k_tuple);
            if (ec) break;
            received(beast::buffers_to_string(buffer.data()));
            buffer.consume(buffer.size());
        }
        co_return finish();
    }

private:
    // Setting the flag comes before the cancels, so that write_loop() and wait_until() find it set
    // when they wake. A second call does no harm.
    void finish() {
        ended_ = true;
        wake_.cancel();
        progress_.cancel();
    }

    void push(std::string text) {
        if (ended_) return;
        outgoing_.push_back(std::move(text));
        // Wakes write_loop() if it waits for text. If it is in the middle of a write, the cancel
        // has no effect and the loop finds the new text when it next checks the queue.
        wake_.cancel();
    }

    asio::awaitable<void> write_loop() {
        while (!ended_) {
            if (outgoing_.empty()) {
                // The timer serves as a condition variable: it has no real expiry, and only a
                // cancel from push() or finish() ends the wait. No wake-up is lost, since no other
                // coroutine can run between the check for an empty queue and the wait.
                wake_.expires_at(Clock::time_point::max());
                co_await wake_.async_wait(k_tuple);
                continue;
            }
            // Moved out first because the write refers to these bytes until it completes. Being
            // the only place that writes messages, this loop keeps to one write at a time, as a
            // Beast stream requires.
            std::string text = std::move(outgoing_.front());
            outgoing_.pop_front();
            auto [ec, n] = co_await ws_.async_write(asio::buffer(text), k_tuple);
            if (ec) {
                finish();
                co_return;
            }
        }
    }

    void received(const std::string &text) {
        const Json frame = Json::parse(text, nullptr, false);
        if (!frame.is_object()) {
            ++stray_;
            return;
        }
        const std::string type = frame.value("type", "");
        if (type == "ping") {
            push(R"({"type":"pong"})");
            return;
        }
        if (type != "ack" && type != "status") return;
        auto it = tracks_.find(frame.value("id", ""));
        if (it == tracks_.end()) {
            // Frames for commands of an earlier stage also count here, since the tracks are
            // cleared when a stage starts. This count runs over the whole session.
            ++stray_;
            return;
        }
        Track &t = it->second;
        const auto now = Clock::now();
        if (type == "ack") {
            if (t.acks++ == 0) t.ack_at = now;
            // Repeats are counted too, so two acks for one command can hide a missing one in this
            // total. The total only tells burst() when to stop waiting; problems() then judges the
            // commands one by one.
            ++acks_;
        } else {
            const std::string status = frame.value("status", "");
            if (status == "sending") {
                ++t.sending;
            } else if (status == "sent") {
                if (t.sent++ == 0) t.sent_at = now;
                ++sent_;
            } else {
                ++t.other;
                ++sent_;  // an end all the same
            }
        }
        // Wakes wait_until(), which tests its condition again.
        progress_.cancel();
    }

    std::string queue_command() {
        std::string id = label_ + "-" + std::to_string(++peer_.next_id);
        // The track must exist before the command is pushed, or the answer would count as a stray.
        // The clock starts at queueing, so a latency includes the time spent in outgoing_.
        Track &t = tracks_[id];
        t.queued = Clock::now();
        push(R"({"type":"command","id":")" + id +
             R"(","command":"sms.send","params":{"to":"+15551234567","body":"bench"}})");
        return id;
    }

    // Waits until `done` holds, the session ends or `limit` passes; false unless `done` held.
    template <class Done>
    asio::awaitable<bool> wait_until(Done done, Clock::duration limit) {
        // The deadline is fixed once, so the many wake-ups from received() do not extend it. The
        // condition is tested before the time, so one that holds at the deadline still counts as
        // met.
        const auto deadline = Clock::now() + limit;
        while (!done()) {
            if (ended_ || Clock::now() >= deadline) co_return false;
            progress_.expires_at(deadline);
            co_await progress_.async_wait(k_tuple);
        }
        co_return true;
    }

    // Problems with the exactly-once rule among the current tracks; empty when there are none.
    std::string problems() const {
        std::size_t missing_ack = 0, extra_ack = 0, missing_sent = 0, extra_sent = 0, failed = 0;
        for (const auto &[id, t] : tracks_) {
            if (t.acks == 0) ++missing_ack;
            if (t.acks > 1) ++extra_ack;
            // A command that failed and was not sent appears twice: one such command among three
            // gives "1 never sent, 1 failed".
            if (t.sent == 0) ++missing_sent;
            // A repeated "sending" breaks the rule as a repeated "sent" does, but a missing
            // "sending" is not reported.
            if (t.sent > 1 || t.sending > 1) ++extra_sent;
            if (t.other > 0) ++failed;
        }
        std::string out;
        const auto add = [&](std::size_t n, const char *what) {
            if (n > 0) out += (out.empty() ? "" : ", ") + std::to_string(n) + " " + what;
        };
        add(missing_ack, "without ack");
        add(extra_ack, "acknowledged more than once");
        add(missing_sent, "never sent");
        add(extra_sent, "reported more than once");
        add(failed, "failed");
        add(stray_, "frames for unknown ids");
        return out;
    }

    ProcSample sample() {
        // Without a process id the sample keeps ok false, and burst() leaves out the client's CPU
        // and memory figures.
        if (pid_ <= 0) return {};
        return sample_process(pid_);
    }

    asio::awaitable<int> client_pid() {
        const std::string path = peer_.options.pid_dir + "/" + label_ + ".pid";
        // 3000 tries 10 ms apart give the client about 30 seconds to write its file. A file that
        // is absent or still empty fails the read and is tried again; 0 means that none came or
        // the session ended.
        for (int i = 0; i < 3000 && !ended_; ++i) {
            std::ifstream in(path);
            int pid = 0;
            if (in >> pid && pid > 0) co_return pid;
            co_await pause(std::chrono::milliseconds(10));
        }
        co_return 0;
    }

    asio::awaitable<Json> sequential(int count) {
        tracks_.clear();
        std::vector<double> to_ack, to_sent;
        bool complete = true;
        for (int i = 0; i < count && complete; ++i) {
            const std::string id = queue_command();
            // A failed or rejected command ends the wait as well, so one failure does not stop the
            // series. A timeout does: complete turns false and the loop ends.
            complete = co_await wait_until([&] { return tracks_[id].sent + tracks_[id].other > 0; },
                                           std::chrono::seconds(30));
            const Track &t = tracks_[id];
            if (complete && t.acks > 0) to_ack.push_back(micros(t.ack_at - t.queued));
            if (complete && t.sent > 0) to_sent.push_back(micros(t.sent_at - t.queued));
        }
        // Leaves time for a late duplicate of the last commands to arrive before the tracks are
        // judged.
        co_await pause(std::chrono::milliseconds(100));
        const std::string wrong = complete ? problems() : "did not finish: " + problems();
        co_return Json{{"n", count},
                       {"ack", spread(to_ack)},
                       {"sent", spread(to_sent)},
                       {"exactly_once", wrong.empty()},
                       {"problems", wrong}};
    }

    asio::awaitable<Json> burst(int count) {
        tracks_.clear();
        // The totals must restart with the tracks, or the reports of the stage before would
        // satisfy the wait below too early.
        acks_ = sent_ = 0;
        const ProcSample before = sample();
        const ProcSample peer_before = sample_process(getpid());
        const auto start = Clock::now();
        // There is no co_await in this loop, so write_loop() cannot run until all the commands are
        // queued. The measured time includes building them.
        for (int i = 0; i < count; ++i) queue_command();
        const auto total = static_cast<std::size_t>(count);
        // The limit grows by a millisecond per command: 50,000 commands get 60 + 50 = 110 seconds.
        const bool complete =
            co_await wait_until([&] { return acks_ >= total && sent_ >= total; },
                                std::chrono::seconds(60) + std::chrono::milliseconds(count));
        const auto seconds = std::chrono::duration<double>(Clock::now() - start).count();
        // Sampled before the pause, so that the quiet time does not dilute the figures.
        const ProcSample after = sample();
        const ProcSample peer_after = sample_process(getpid());
        // Late duplicates would show up here.
        co_await pause(std::chrono::milliseconds(200));
        const std::string wrong = complete ? problems() : "did not finish: " + problems();
        Json out{{"n", count},
                 {"seconds", seconds},
                 {"per_second", count / seconds},
                 {"exactly_once", wrong.empty()},
                 {"problems", wrong}};
        // Near 1, the peer itself sets the pace.
        out["peer_busy"] = (peer_after.run_seconds - peer_before.run_seconds) / seconds;
        if (before.ok && after.ok) {
            out["cpu_seconds"] = after.cpu_seconds - before.cpu_seconds;
            // The precision depends on the clock tick: at 100 ticks a second, one tick over 5000
            // commands is 2 microseconds per command, so small bursts give coarse figures.
            out["cpu_us_per_command"] = (after.cpu_seconds - before.cpu_seconds) * 1e6 / count;
            out["hwm_kib"] = after.hwm_kib;
            out["rss_kib"] = after.rss_kib;
        }
        co_return out;
    }

    asio::awaitable<void> run_plan() {
        auto self = shared_from_this();
        // Comes first because the samples below need the process id.
        pid_ = co_await client_pid();
        Json result{{"session", label_}, {"pid", pid_}};
        if (label_ == "idle") {
            // Settle first: the start-up's own work is not idle time.
            co_await pause(std::chrono::seconds(2));
            const ProcSample before = sample();
            co_await pause(std::chrono::seconds(peer_.options.idle_seconds));
            const ProcSample after = sample();
            // "cpu_ms" comes from the scheduler's nanoseconds and "cpu_ms_ticks" from the clock
            // ticks. "ended" tells whether the connection dropped during the quiet, in which case
            // the figures are not those of a connected client.
            result["idle"] = {{"seconds", peer_.options.idle_seconds},
                              {"cpu_ms", (after.run_seconds - before.run_seconds) * 1e3},
                              {"cpu_ms_ticks", (after.cpu_seconds - before.cpu_seconds) * 1e3},
                              {"rss_kib", after.rss_kib},
                              {"ended", ended_}};
        } else {
            result["sequential"] = co_await sequential(peer_.options.sequential);
            Json bursts = Json::array();
            for (int n : peer_.options.bursts) bursts.push_back(co_await burst(n));
            result["bursts"] = std::move(bursts);
            const ProcSample end = sample();
            result["hwm_kib"] = end.hwm_kib;
        }
        emit(result);
        // A session that dropped early still gets here, because its waits return false, so it
        // counts as finished. The stop is what makes io.run() in main return, as the accept loop
        // would otherwise wait for more clients.
        if (++peer_.finished_sessions == peer_.options.sessions.size()) peer_.io->stop();
    }

    // Must stay ahead of the two timers: members are initialised in this order, and the timers
    // take their executor from the stream already moved in here.
    Ws ws_;
    asio::steady_timer wake_;
    asio::steady_timer progress_;
    Peer &peer_;
    std::deque<std::string> outgoing_;
    bool ended_ = false;
    std::string label_;
    int pid_ = 0;
    std::unordered_map<std::string, Track> tracks_;
    std::size_t acks_ = 0;
    std::size_t sent_ = 0;
    std::size_t stray_ = 0;
};

http::response<http::string_body> json_answer(const http::request<http::string_body> &request,
                                              http::status status, const Json &body) {
    http::response<http::string_body> response{status, request.version()};
    response.set(http::field::content_type, "application/json");
    response.keep_alive(request.keep_alive());
    response.body() = body.dump();
    // Sets the Content-Length from the body, so it has to follow the assignment of the body.
    response.prepare_payload();
    return response;
}

http::response<http::string_body> pair(Peer &peer, const http::request<http::string_body> &request) {
    const Json body = Json::parse(request.body(), nullptr, false);
    if (!body.is_object() || body.value("code", "") != peer.options.code)
        return json_answer(request, http::status::bad_request, {{"message", "invalid pairing code"}});
    auto spki = devserver::base64_decode(body.value("public_key", ""));
    if (!spki || !devserver::check_p256_spki(*spki).empty())
        return json_answer(request, http::status::bad_request, {{"message", "bad public_key"}});
    // Reached only with the right code and a usable key, so a refused request leaves the stored
    // key alone. Pairing again replaces the key but keeps the device id, and later hellos are
    // checked against the new key.
    peer.spki = std::move(*spki);
    return json_answer(request, http::status::created,
                       {{"device_id", peer.device_id}, {"account_id", "acc_bench"}});
}

asio::awaitable<void> serve_connection(tcp::socket socket, Peer &peer) {
    beast::tcp_stream stream(std::move(socket));
    // Lives outside the loop because a read may already take in bytes of the next request, while
    // the request object is fresh for each round.
    beast::flat_buffer buffer;
    for (;;) {
        http::request<http::string_body> request;
        auto [ec, n] = co_await http::async_read(stream, buffer, request, k_tuple);
        if (ec) co_return;
        const std::string_view target = request.target();
        if (websocket::is_upgrade(request) && target == "/v1/device/ws") {
            // The stream moves into the session here, so this function cannot read or answer on it
            // again and returns once the session ends.
            auto session = std::make_shared<BenchSession>(Ws(std::move(stream)), peer);
            co_await session->run(std::move(request));
            co_return;
        }
        auto response = target == "/v1/device/pair" && request.method() == http::verb::post
                            ? pair(peer, request)
                            : json_answer(request, http::status::not_found, {{"message", "not found"}});
        auto [wec, m] = co_await http::async_write(stream, response, k_tuple);
        if (wec || !response.keep_alive()) co_return;
    }
}

asio::awaitable<void> serve(tcp::acceptor acceptor, Peer &peer) {
    for (;;) {
        auto [ec, socket] = co_await acceptor.async_accept(k_tuple);
        if (ec == asio::error::operation_aborted) co_return;
        // Another accept error, such as a client that gave up while queued, costs that one
        // connection and not the server.
        if (ec) continue;
        asio::co_spawn(acceptor.get_executor(), serve_connection(std::move(socket), peer), asio::detached);
    }
}

}  // namespace

int main(int argc, char **argv) {
    // A write to a closed pipe or socket then returns an error instead of ending the process.
    std::signal(SIGPIPE, SIG_IGN);
    Peer peer;
    peer.options = parse_options(argc, argv);
    // Runs to its end before the device side opens, so the two measurements do not compete for the
    // processor.
    if (peer.options.echo > 0) emit({{"echo", measure_echo(peer.options.echo)}});

    // Declared after peer, so it is destroyed first: coroutine frames still suspended in it hold
    // references to peer.
    asio::io_context io(1);
    peer.io = &io;
    tcp::acceptor acceptor(io, tcp::endpoint(asio::ip::address_v4::loopback(), 0));
    // The socket already listens at this point, so a client may connect as soon as it has read the
    // port.
    emit({{"listening", acceptor.local_endpoint().port()}});
    // With no sessions no plan would ever run, and it is a plan that stops the io_context, so the
    // server would not end.
    if (peer.options.sessions.empty()) return 0;
    asio::co_spawn(io, serve(std::move(acceptor), peer), asio::detached);
    io.run();
    return 0;
}
