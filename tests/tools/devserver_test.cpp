// The devserver against a device built from the Bridge's own key, pairing and challenge code.

#include "support/devserver.hpp"

#include <gtest/gtest.h>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <functional>
#include <nlohmann/json.hpp>

#include "client/challenge.hpp"
#include "client/pairing.hpp"
#include "client/signing_key.hpp"
#include "support/net_peers.hpp"
#include "support/sandbox.hpp"

namespace sorvendale {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using asio::ip::tcp;
using nlohmann::json;
using testing::DevServer;

struct PairedDevice {
    SigningKey key;
    std::string device_id;
    std::string account_id;
};

SigningKey new_key() { return *signing_key_from_pkcs8(*generate_pkcs8_key()); }

// Normalizes the code as typed, so the tests can pass it in lower case or with a dash.
std::string pair_body(const std::string &typed_code, const SigningKey &key) {
    return pairing_request_body(normalize_pairing_code(typed_code), "test computer", "linux",
                                public_key_base64(key));
}

// The request target of the pairing route under the server's base address.
std::string pair_target(const DevServer &server) {
    // Cutting by length works because the result is expected to begin with the server's address;
    // what is left is the path for the request line.
    return pairing_url(server.url() + "//").substr(server.url().size());
}

// Goes through the client's own reader of pairing answers, so a refusal comes back as the error
// text that reader makes of it.
Result<PairResult> pair_with(const DevServer &server, const std::string &body) {
    auto answer =
        testing::loopback_http(server.port(), "POST", pair_target(server), body, "application/json");
    return read_pair_answer(answer.status, answer.body);
}

// Throws instead of using ASSERT, which GoogleTest allows in functions returning void only. Tests
// that expect success wrap the call in EXPECT_NO_THROW or let the exception fail them.
PairedDevice pair(const DevServer &server, const std::string &typed_code) {
    SigningKey key = new_key();
    auto result = pair_with(server, pair_body(typed_code, key));
    if (!result) throw std::runtime_error(result.error());
    return {key, result->device_id, result->account_id};
}

// A device's side of the session, plain or over TLS.
template <class NextLayer>
class DeviceSocket {
public:
    // `args` follow the runtime in the stream's constructor (the TLS context).
    template <class... Args>
    explicit DeviceSocket(Args &&...args) : ws_(io_, std::forward<Args>(args)...) {}

    websocket::stream<NextLayer> &ws() { return ws_; }

    // Returns one whole message, however many frames it came in. A Close, a dropped connection or
    // a socket error throws system_error, which read_close relies on.
    std::string read_text() {
        beast::flat_buffer buffer;
        ws_.read(buffer);
        return beast::buffers_to_string(buffer.data());
    }
    json read_frame() { return json::parse(read_text()); }
    void send(const std::string &text) {
        ws_.text(true);
        ws_.write(asio::buffer(text));
    }

    // Reads the challenge and answers it as the Bridge does; `tamper` may change the hello.
    void send_hello(const PairedDevice &device, const std::function<void(json &)> &tamper = {}) {
        // A failed ASSERT leaves just this function, without sending a hello; the caller goes on
        // to its next read.
        const json challenge = read_frame();
        ASSERT_EQ(challenge["type"], "challenge");
        const std::string nonce = challenge["nonce"];
        EXPECT_EQ(nonce.size(), 32u);
        json hello = {{"type", "hello"},
                      {"device_id", device.device_id},
                      {"signature", *challenge_signature(device.key, nonce, device.device_id)},
                      {"app_version", "0.4.2"},
                      {"capabilities", {"sms.send"}}};
        // Runs after the correct signature is in place, so a case changes a single field of an
        // otherwise valid hello.
        if (tamper) tamper(hello);
        send(hello.dump());
    }

    // The frame that follows a proper hello.
    json answer_challenge(const PairedDevice &device) {
        send_hello(device);
        return read_frame();
    }

    // Reads until the server's Close; gives its code (0 without one) and reason.
    std::pair<int, std::string> read_close() {
        // Messages before the Close are read and dropped; the exception is the way out of the
        // loop. Any error other than `closed` means the connection ended without a proper Close
        // and fails the test.
        try {
            for (;;) read_text();
        } catch (const boost::system::system_error &e) {
            EXPECT_EQ(e.code(), websocket::error::closed) << e.code().message();
        }
        return {static_cast<int>(ws_.reason().code), std::string(ws_.reason().reason.c_str())};
    }

private:
    // Declared before ws_ because members are built in this order and the stream is constructed
    // from the context; it is also destroyed after the stream.
    asio::io_context io_;
    websocket::stream<NextLayer> ws_;
};

class PlainDevice : public DeviceSocket<tcp::socket> {
public:
    // Opens TCP, sets the socket's options and then does the WebSocket handshake, so the options
    // hold for the handshake as well. The session is not ready yet: the challenge still has to be
    // answered.
    explicit PlainDevice(const DevServer &server) {
        ws().next_layer().connect({asio::ip::make_address("127.0.0.1"), server.port()});
        testing::set_socket_timeouts(ws().next_layer().native_handle());
        ws().handshake("127.0.0.1:" + std::to_string(server.port()), "/v1/device/ws");
    }
};

// Follows one device through the whole exchange: pairing, challenge, a command to the device, its
// statuses back, and pings both ways. At each stage the admin endpoints are checked against what
// the socket saw.
TEST(DevServer, CarriesATextFromPairingToTheDeviceAndItsStatusBack) {
    DevServer server({"--code", "K7Q2M9XD"});
    ASSERT_TRUE(server.wait_for_output("pairing code K7Q2M9XD"));

    SigningKey key = new_key();
    // The server was given K7Q2M9XD, so pairing succeeds only if the lower-case form with a dash
    // counts as the same code.
    const std::string body = pair_body("k7q2-m9xd", key);
    auto paired = pair_with(server, body);
    ASSERT_TRUE(paired.ok()) << paired.error();
    // rfind with position 0 looks at the start alone, so 0 means "begins with".
    EXPECT_EQ(paired->device_id.rfind("dev_", 0), 0u);
    EXPECT_EQ(paired->account_id.rfind("acct_", 0), 0u);
    const PairedDevice device{key, paired->device_id, paired->account_id};

    const json pairing = server.admin_get("/admin/pairings").json()["pairings"][0];
    // Compared as text, not as parsed JSON: the server has to keep the body exactly as it was
    // sent.
    EXPECT_EQ(pairing["body"], body);
    EXPECT_EQ(pairing["content_type"], "application/json");
    EXPECT_EQ(pairing["status"], 201);

    PlainDevice socket(server);
    EXPECT_EQ(socket.answer_challenge(device), json({{"type", "ready"}}));
    const json listed = server.device(device.device_id);
    EXPECT_EQ(listed["connected"], true);
    EXPECT_EQ(listed["name"], "test computer");
    EXPECT_EQ(listed["public_key"], public_key_base64(key));
    EXPECT_EQ(server.wait_for_frames(device.device_id, "hello", 1)[0]["verified"], true);
    // The WebSocket upgrade request is logged too, as the first entry of the device, ahead of its
    // hello.
    const json opened = server.admin_get("/admin/frames?device=" + device.device_id).json()["frames"][0];
    EXPECT_EQ(opened["kind"], "open");
    EXPECT_EQ(opened["target"], "/v1/device/ws");
    // Headers are kept as a list of pairs in the order sent. A braced pair of plain strings makes
    // a JSON array here, not an object.
    EXPECT_EQ(opened["headers"][0], json({"Host", "127.0.0.1:" + std::to_string(server.port())}));

    auto sent =
        server.admin_post("/admin/send", {{"to", "+15551234567"}, {"body", "hi there"}, {"id", "c1"}});
    ASSERT_EQ(sent.status, 200) << sent.body;
    EXPECT_EQ(sent.json()["sent"], true);
    // The raw text is compared, which fixes the order of the members and the absence of spaces;
    // comparing parsed JSON would let both change unnoticed.
    EXPECT_EQ(
        socket.read_text(),
        R"({"type":"command","id":"c1","command":"sms.send","params":{"to":"+15551234567","body":"hi there"}})");

    socket.send(R"({"type":"ack","id":"c1"})");
    socket.send(R"({"type":"status","id":"c1","status":"sending"})");
    socket.send(R"({"type":"status","id":"c1","status":"sent"})");
    // The ack is of another type, so the two frames counted here are "sending" at index 0 and
    // "sent" at index 1.
    const json statuses = server.wait_for_frames(device.device_id, "status", 2);
    ASSERT_EQ(statuses.size(), 2u);
    EXPECT_EQ(statuses[1]["frame"]["status"], "sent");
    EXPECT_TRUE(
        server.wait_for_output("<- " + device.device_id + R"( {"type":"status","id":"c1","status":"sent"})"));
    // No wait is needed for the ack: it went over the same socket before the statuses, and the
    // line for the last status has already appeared.
    EXPECT_NE(server.output().find("<- " + device.device_id + R"( {"type":"ack","id":"c1"})"),
              std::string::npos);

    // These pings are JSON messages, not WebSocket control frames, which the library would handle
    // without read_text showing them.
    socket.send(R"({"type":"ping"})");
    EXPECT_EQ(socket.read_text(), R"({"type":"pong"})");
    ASSERT_EQ(server.admin_post("/admin/ping").status, 200);
    EXPECT_EQ(socket.read_text(), R"({"type":"ping"})");
}

// Pins the exact error text for each kind of refusal. PASS1 is used up first to make the reuse
// case; PASS2 appears in the malformed requests and must still work afterwards.
TEST(DevServer, AnswersPairingWithTheErrorFormsTheBridgeReads) {
    DevServer server({"--code", "PASS1", "--code", "PASS2"});
    ASSERT_NO_THROW(pair(server, "pass1"));
    const SigningKey key = new_key();
    // The two bad keys fail at different steps. "AAA" has three characters, and padded Base64
    // comes in groups of four; "AAAA" is well formed but decodes to 3 bytes where 91 are required.
    const struct {
        const char *name;
        std::string body;
        std::string error;
    } cases[] = {
        {"reused code", pair_body("PASS1", key), "pairing failed: pairing code already used"},
        {"unknown code", pair_body("NOPE", key), "pairing failed: invalid pairing code"},
        {"not JSON", "code=GOOD2", "pairing failed: the body must be a JSON object"},
        {"no key", R"({"code":"PASS2"})", "pairing failed: public_key is required"},
        {"key not Base64", R"({"code":"PASS2","public_key":"AAA"})",
         "pairing failed: public_key is not standard Base64 with padding"},
        {"key of another form", R"({"code":"PASS2","public_key":"AAAA"})",
         "pairing failed: public_key must be the 91-byte SubjectPublicKeyInfo of a P-256 key"},
    };
    for (const auto &c : cases) {
        auto r = pair_with(server, c.body);
        // Has to stop the test, since the error text below exists for a failed result only.
        ASSERT_FALSE(r.ok()) << c.name;
        EXPECT_EQ(r.error(), c.error) << c.name;
    }
    // None of the refusals used up the second code.
    EXPECT_NO_THROW(pair(server, "pass2"));
    // A known route with the wrong method gives 405, an unknown path 404.
    EXPECT_EQ(testing::loopback_http(server.port(), "GET", "/v1/device/pair").status, 405);
    EXPECT_EQ(testing::loopback_http(server.port(), "GET", "/elsewhere").status, 404);
}

// Covers both uses of the endpoint: without a body the server makes up a code, with one it takes
// the code given. Each code is then used to pair, which shows that it was registered and not just
// returned.
TEST(DevServer, IssuesFreshCodesFromTheAdminEndpoint) {
    DevServer server;
    auto issued = server.admin_post("/admin/codes");
    ASSERT_EQ(issued.status, 201);
    const std::string code = issued.json()["code"];
    EXPECT_EQ(code.size(), 8u);
    // Normalizing leaves the issued code as it is, so it is already in the form in which codes are
    // compared.
    EXPECT_EQ(normalize_pairing_code(code), code);
    EXPECT_NO_THROW(pair(server, code));
    EXPECT_EQ(server.admin_post("/admin/codes", {{"code", "ZZ9"}}).json()["code"], "ZZ9");
    // "zz-9" and the registered "ZZ9" must match once case and dash are set aside.
    EXPECT_NO_THROW(pair(server, "zz-9"));
}

// Each case alters one field of a valid hello on a fresh connection and expects a Close with code
// 1008 and the given reason. The device is properly paired, so the altered field alone causes the
// refusal.
TEST(DevServer, ClosesASessionWhoseHelloDoesNotVerify) {
    DevServer server({"--code", "C1"});
    const PairedDevice device = pair(server, "C1");
    const SigningKey other = new_key();
    // "x" cannot be the nonce of the challenge, for send_hello expects 32 characters there.
    // "MEUCIQ" has six characters, which is not a whole number of Base64 groups.
    const struct {
        const char *name;
        std::function<void(json &)> tamper;
        std::string reason;
    } cases[] = {
        {"another nonce signed",
         [&](json &h) { h["signature"] = *challenge_signature(device.key, "x", device.device_id); },
         "invalid signature"},
        {"another key", [&](json &h) { h["signature"] = *challenge_signature(other, "x", device.device_id); },
         "invalid signature"},
        {"signature not Base64", [](json &h) { h["signature"] = "MEUCIQ"; }, "invalid signature"},
        {"no signature", [](json &h) { h.erase("signature"); }, "invalid signature"},
        {"unknown device", [](json &h) { h["device_id"] = "dev_unknown"; }, "unknown device"},
    };
    for (const auto &c : cases) {
        PlainDevice socket(server);
        socket.send_hello(device, c.tamper);
        EXPECT_EQ(socket.read_close(), std::make_pair(1008, c.reason)) << c.name;
    }
    // Not asked for by the paired device's id, because one case says hello as dev_unknown. All
    // five hellos must be logged, each marked as not verified.
    const json hellos = server.wait_for_frames("", "hello", std::size(cases));
    ASSERT_EQ(hellos.size(), std::size(cases));
    for (const auto &h : hellos) EXPECT_EQ(h["verified"], false);
    EXPECT_EQ(server.device(device.device_id)["connected"], false);
}

// Queues two commands while no session exists, one sent as JSON and one as a form, then connects.
// They must arrive after "ready" and in the order in which they were queued.
TEST(DevServer, KeepsCommandsForADeviceUntilItIsReady) {
    DevServer server({"--code", "C1"});
    const PairedDevice device = pair(server, "C1");
    auto kept = server.admin_post("/admin/send", {{"to", "+15551234567"},
                                                  {"body", "later"},
                                                  {"id", "k1"},
                                                  {"approval", "device"},
                                                  {"expires_at", 1700000000}});
    ASSERT_EQ(kept.status, 200) << kept.body;
    // The request succeeds with status 200 although nothing has gone out; `sent` tells delivery
    // from keeping.
    EXPECT_EQ(kept.json()["sent"], false);
    EXPECT_EQ(server.device(device.device_id)["pending"], 1);
    // A form works as well as JSON.
    auto form =
        testing::loopback_http(server.admin_port(), "POST", "/admin/send",
                               "to=%2B15551234567&body=two+words&id=k2", "application/x-www-form-urlencoded");
    ASSERT_EQ(form.status, 200) << form.body;

    PlainDevice socket(server);
    EXPECT_EQ(socket.answer_challenge(device), json({{"type", "ready"}}));
    // `approval` and `expires_at` belong beside `params`, not inside it, and survive the time in
    // the queue.
    EXPECT_EQ(
        socket.read_text(),
        R"({"type":"command","id":"k1","command":"sms.send",)"
        R"("params":{"to":"+15551234567","body":"later"},"approval":"device","expires_at":1700000000})");
    // In form encoding "+" stands for a space and "%2B" for a plus sign, so "two+words" arrives as
    // "two words".
    EXPECT_EQ(socket.read_frame()["params"]["body"], "two words");
    EXPECT_EQ(server.device(device.device_id)["pending"], 0);
}

// Ends four sessions in four ways: a Close with code and reason, a bare Close, a drop without
// Close, and a Close from the device. The log must then hold one matching entry for each, in that
// order.
TEST(DevServer, SendsWhatTheAdminAsksAndNotesHowSessionsEnd) {
    DevServer server({"--code", "C1"});
    const PairedDevice device = pair(server, "C1");
    {
        // Each block has a socket of its own, destroyed at the closing brace, so the sessions
        // follow one another and their log entries keep the order checked below.
        PlainDevice socket(server);
        socket.answer_challenge(device);
        ASSERT_EQ(server.admin_post("/admin/error", {{"code", "busy"}}).status, 200);
        EXPECT_EQ(socket.read_text(), R"({"type":"error","code":"busy"})");
        ASSERT_EQ(server.admin_post("/admin/raw", {{"text", R"({"type":"ready"})"}, {"binary", true}}).status,
                  200);
        EXPECT_EQ(socket.read_text(), R"({"type":"ready"})");
        // Tells the kind of the message just read, so it has to be checked before the next read.
        EXPECT_TRUE(socket.ws().got_binary());
        // 65537 is 64 KiB plus one byte, more than the 16-bit length field of a WebSocket frame
        // can express (65535 at most).
        const std::string big(65537, 'x');
        ASSERT_EQ(server.admin_post("/admin/raw", {{"text", big}}).status, 200);
        EXPECT_EQ(socket.read_text(), big);
        ASSERT_EQ(server.admin_post("/admin/close", {{"code", 4000}, {"reason", "bye"}}).status, 200);
        EXPECT_EQ(socket.read_close(), std::make_pair(4000, std::string("bye")));
    }
    {
        PlainDevice socket(server);
        socket.answer_challenge(device);
        ASSERT_EQ(server.admin_post("/admin/close").status, 200);
        // A Close without a code leaves Beast's reason at 0, its value for none.
        EXPECT_EQ(socket.read_close(), std::make_pair(0, std::string()));
    }
    {
        PlainDevice socket(server);
        socket.answer_challenge(device);
        ASSERT_EQ(server.admin_post("/admin/drop").status, 200);
        try {
            socket.read_text();
            ADD_FAILURE() << "read after drop succeeded";
        } catch (const boost::system::system_error &e) {
            // `closed` would mean that a Close frame came first. A drop has to show as some other
            // error, such as end of stream or a reset.
            EXPECT_NE(e.code(), websocket::error::closed) << e.code().message();
        }
    }
    {
        PlainDevice socket(server);
        socket.answer_challenge(device);
        // A default close_reason sends a Close without code or text. The call also waits for the
        // server's Close in reply.
        socket.ws().close(websocket::close_reason());
    }
    const json ends = server.admin_get("/admin/frames?device=" + device.device_id).json()["frames"];
    std::vector<json> closes;
    // Copied, not referenced, because keys are erased from it. Sequence, session and device id are
    // taken out so that the rest can be compared with fixed objects.
    for (auto e : ends) {
        if (e["kind"] == "text" || e["kind"] == "open") continue;
        for (const char *key : {"seq", "session", "device_id"}) e.erase(key);
        closes.push_back(e);
    }
    // One entry for each block above. The whole log is printed on a mismatch, and the stop keeps
    // the indexes below in range.
    ASSERT_EQ(closes.size(), 4u) << ends.dump();
    EXPECT_EQ(closes[0], json({{"kind", "close"}, {"by", "server"}, {"code", 4000}, {"reason", "bye"}}));
    // The log writes null for a missing code, where read_close gave 0 for the same Close.
    EXPECT_EQ(closes[1], json({{"kind", "close"}, {"by", "server"}, {"code", nullptr}, {"reason", ""}}));
    EXPECT_EQ(closes[2], json({{"kind", "end"}, {"reason", "dropped by the server"}}));
    EXPECT_EQ(closes[3], json({{"kind", "close"}, {"by", "device"}, {"code", nullptr}, {"reason", ""}}));

    // All sessions are over by now, so a ping finds no device to go to and gives 409. An unknown
    // device id gives 404, a send without a body 400 and an unknown admin path 404.
    EXPECT_EQ(server.admin_post("/admin/ping").status, 409);
    EXPECT_EQ(server.admin_post("/admin/ping", {{"device", "dev_nope"}}).status, 404);
    EXPECT_EQ(server.admin_post("/admin/send", {{"to", "+15551234567"}}).status, 400);
    EXPECT_EQ(server.admin_get("/admin/nothing").status, 404);
}

// The same error must reach the device in both situations: at once when it is revoked during a
// session, and after its hello when it connects again later.
TEST(DevServer, TellsARevokedDeviceSo) {
    DevServer server({"--code", "C1"});
    const PairedDevice device = pair(server, "C1");
    const std::string revoked =
        R"({"type":"error","code":"device_revoked","message":"this device was removed"})";
    {
        PlainDevice socket(server);
        socket.answer_challenge(device);
        ASSERT_EQ(server.admin_post("/admin/revoke", {{"device", device.device_id}}).status, 200);
        EXPECT_EQ(socket.read_text(), revoked);
    }
    PlainDevice socket(server);
    // The server still sends its challenge to a revoked device, for send_hello reads one first;
    // the refusal takes the place of "ready".
    socket.send_hello(device);
    EXPECT_EQ(socket.read_text(), revoked);
    EXPECT_EQ(server.device(device.device_id)["revoked"], true);
}

// Repeats the pairing and the challenge over TLS with a certificate made for this run. The HTTP
// request is built by hand here, since it has to go through an encrypted stream.
TEST(DevServer, ServesPairingAndSessionsOverTls) {
    testing::TempDir dir;
    const std::string cert = (dir / "cert.pem").string(), key_file = (dir / "key.pem").string();
    // Two forms of the same paths: the peer form goes to openssl and the devserver, while this
    // process loads the certificate through the plain one.
    const std::string peer_cert = testing::peer_path(cert), peer_key = testing::peer_path(key_file);
    auto made = testing::run_peer_program({"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt",
                                           "ec_paramgen_curve:prime256v1", "-nodes", "-keyout", peer_key,
                                           "-out", peer_cert, "-days", "1", "-subj", "/CN=127.0.0.1",
                                           "-addext", "subjectAltName=IP:127.0.0.1"});
    ASSERT_EQ(made.exit_code, 0) << made.err;
    DevServer server({"--code", "C1", "--tls-cert", peer_cert, "--tls-key", peer_key});
    EXPECT_EQ(server.url().rfind("https://", 0), 0u);

    asio::io_context io;
    asio::ssl::context tls(asio::ssl::context::tls_client);
    // The certificate is self-signed, so it is its own trust root; with verify_peer set, the
    // handshake fails for a server presenting a certificate that does not lead to it.
    tls.load_verify_file(cert);
    tls.set_verify_mode(asio::ssl::verify_peer);
    // Shared by the pairing request and the device session. TLS needs the TCP connection first,
    // and the HTTP or WebSocket traffic can start only after this returns.
    const auto connect = [&](beast::ssl_stream<tcp::socket> &stream) {
        stream.next_layer().connect({asio::ip::make_address("127.0.0.1"), server.port()});
        testing::set_socket_timeouts(stream.next_layer().native_handle());
        stream.handshake(asio::ssl::stream_base::client);
    };

    const SigningKey key = new_key();
    beast::ssl_stream<tcp::socket> stream(io, tls);
    connect(stream);
    // 11 is Beast's way of writing HTTP/1.1.
    http::request<http::string_body> request{http::verb::post, pair_target(server), 11};
    request.set(http::field::host, "127.0.0.1");
    request.set(http::field::content_type, "application/json");
    request.body() = pair_body("c1", key);
    // Sets Content-Length from the body, so it has to come after the body is assigned.
    request.prepare_payload();
    http::write(stream, request);
    beast::flat_buffer buffer;
    http::response<http::string_body> response;
    http::read(stream, buffer, response);
    auto paired = read_pair_answer(static_cast<int>(response.result_int()), response.body());
    ASSERT_TRUE(paired.ok()) << paired.error();

    // Uses the io_context inside DeviceSocket, not `io`; the TLS context is passed on to the
    // stream's constructor after it and must outlive the socket.
    DeviceSocket<beast::ssl_stream<tcp::socket>> socket(tls);
    connect(socket.ws().next_layer());
    socket.ws().handshake("127.0.0.1", "/v1/device/ws");
    // The key paired over the first TLS connection is proved on the second, so the pairing is not
    // tied to a connection.
    EXPECT_EQ(socket.answer_challenge({key, paired->device_id, paired->account_id}),
              json({{"type", "ready"}}));
}

}  // namespace
}  // namespace sorvendale
