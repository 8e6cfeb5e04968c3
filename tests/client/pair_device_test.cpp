// pair_device against a scripted HTTP server on loopback.

#include "client/pair_device.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <nlohmann/json.hpp>

#include "config/config.hpp"
#include "protocol/base64.hpp"
#include "protocol/pem.hpp"
#include "protocol/signing_key.hpp"
#include "support/net_peers.hpp"
#include "support/sandbox.hpp"

namespace sorvendale {
namespace {

using asio::ip::tcp;
using nlohmann::json;
using testing::LoopbackServer;
using testing::TempDir;

// Answers every request with one scripted answer and keeps what it received.
class ScriptedServer {
public:
    // The handler keeps a pointer to this object, so it must stay in place while the server can
    // run.
    ScriptedServer(asio::io_context &io, int status, std::string body, std::string content_type)
        : server_(io,
                  [this, status, body = std::move(body),
                   content_type = std::move(content_type)](tcp::socket socket) -> asio::awaitable<void> {
                      // Counted before anything is read, so even a connection that sends no
                      // request shows up.
                      ++connections_;
                      requests_.push_back(co_await testing::read_http_request(socket));
                      // The odd reason phrase is deliberate input: errors such as "404 Not Found"
                      // must come from the status number, not from the server's words.
                      std::string answer = "HTTP/1.1 " + std::to_string(status) +
                                           " Whatever\r\ncontent-type: " + content_type +
                                           "\r\ncontent-length: " + std::to_string(body.size()) +
                                           "\r\nconnection: close\r\n\r\n" + body;
                      co_await testing::write_all(socket, std::move(answer));
                  }) {}

    std::string base() const { return "http://127.0.0.1:" + std::to_string(server_.port()); }
    int connections() const { return connections_; }
    const std::vector<std::string> &requests() const { return requests_; }

private:
    int connections_ = 0;
    std::vector<std::string> requests_;
    // Declared last, so the counters its handler writes to are built before it and destroyed after
    // it.
    LoopbackServer server_;
};

// Points the configuration path into a temporary directory while a test runs. The members build on
// each other in this order. The conf directory does not exist at first, so pairing has to create
// it unless a test does.
struct Sandbox {
    TempDir dir;
    std::filesystem::path config = dir / "conf" / "config.json";
    testing::ScopedEnv env{"SORVENDALE_CONFIG", config.string()};
    testing::ProxyEnvironment no_proxy;
};

// The code is in lower case with a dash and the name holds a non-ASCII letter and quotes, to
// exercise the clean-up of the one and the JSON escaping of the other.
PairRequest request_for(const std::string &server, const std::string &driver = "dry-run") {
    return PairRequest{server, "k7q2-m9xd", "Büro \"PC\"", driver, "", "sms"};
}

// Client and server share one io_context, so running the pairing also lets the server accept and
// answer.
Result<PairOutcome> pair(asio::io_context &io, PairRequest request) {
    return testing::run_task(io, pair_device(std::move(request)));
}

// Skips the 4 bytes of the blank line that ends the headers; the request must contain one.
std::string body_of(const std::string &request) { return request.substr(request.find("\r\n\r\n") + 4); }

TEST(PairDevice, WritesTheConfigurationAfterA201) {
    Sandbox box;
    asio::io_context io;
    ScriptedServer server(io, 201, R"({"device_id":"dev_1","account_id":"acc_1"})", "application/json");

    auto r = pair(io, request_for(server.base() + "///"));
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(r->config_path, box.config.string());
    EXPECT_EQ(r->result, (PairResult{"dev_1", "acc_1"}));

    ASSERT_EQ(server.requests().size(), 1u);
    const std::string &sent = server.requests()[0];
    EXPECT_EQ(sent.rfind("POST /v1/device/pair HTTP/1.1\r\n", 0), 0u) << sent;
    EXPECT_NE(sent.find("\r\ncontent-type: application/json\r\n"), std::string::npos) << sent;
    const json body = json::parse(body_of(sent));
    // Sent as "k7q2-m9xd": the dash is dropped and the letters are put in upper case.
    EXPECT_EQ(body["code"], "K7Q2M9XD");
    EXPECT_EQ(body["name"], "Büro \"PC\"");
    EXPECT_EQ(body["kind"], "bridge");
    EXPECT_EQ(body["platform"], "linux");
    EXPECT_EQ(body["capabilities"], json::array({"sms.send"}));

    const std::string file = testing::read_file(box.config);
    auto config = config_from_json(file);
    ASSERT_TRUE(config.ok()) << config.error();
    // Writing the parsed configuration again must give the same bytes, so the file holds nothing
    // the parser would ignore.
    EXPECT_EQ(file, config_to_json(*config));
    // The three slashes added to the address are not stored.
    EXPECT_EQ(config->server, server.base());
    EXPECT_EQ(config->device_id, "dev_1");
    EXPECT_EQ(config->account_id, "acc_1");
    EXPECT_EQ(config->name, "Büro \"PC\"");
    EXPECT_EQ(config->driver, "dry-run");
    EXPECT_TRUE(config->driver_options.empty());
    // An empty option map is left out of the file altogether, not written as an empty object.
    EXPECT_EQ(file.find("driver_options"), std::string::npos);

    // The stored key is the one whose public half went to the server.
    EXPECT_EQ(config->private_key_pem.size(), 241u);
    auto der = pem_decode(config->private_key_pem, "PRIVATE KEY");
    ASSERT_TRUE(der.ok());
    auto key = signing_key_from_pkcs8(*der);
    ASSERT_TRUE(key.ok());
    EXPECT_EQ(body["public_key"], public_key_base64(*key));

    struct stat st {};
    ASSERT_EQ(::stat(box.config.c_str(), &st), 0);
    // The mask removes the file type bits. The file holds the private key, so only its owner may
    // read or write it.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(PairDevice, SendsToExactlyOneSlashBeforeTheRoute) {
    const struct {
        std::string suffix, target;
    } cases[] = {
        {"", "/v1/device/pair"},
        {"/", "/v1/device/pair"},
        {"//", "/v1/device/pair"},
        {"/base", "/base/v1/device/pair"},
        {"/base///", "/base/v1/device/pair"},
    };
    for (const auto &c : cases) {
        Sandbox box;
        asio::io_context io;
        ScriptedServer server(io, 201, R"({"device_id":"d"})", "application/json");
        auto r = pair(io, request_for(server.base() + c.suffix));
        ASSERT_TRUE(r.ok()) << c.suffix << ": " << r.error();
        ASSERT_EQ(server.requests().size(), 1u);
        EXPECT_EQ(server.requests()[0].rfind("POST " + c.target + " HTTP/1.1\r\n", 0), 0u) << c.suffix;
        auto config = config_from_json(testing::read_file(box.config));
        ASSERT_TRUE(config.ok());
        // The route "/v1/device/pair" has 15 characters; taking them off "/base/v1/device/pair"
        // leaves "/base", the part that is stored with the server.
        EXPECT_EQ(config->server, server.base() + c.target.substr(0, c.target.size() - 15)) << c.suffix;
        // The answer had no account_id, which is allowed and stored as empty.
        EXPECT_EQ(config->account_id, "");
    }
}

TEST(PairDevice, FailsWithoutWritingUnlessTheServerAnswers201) {
    // Any status but 201 fails, even 200 with a usable body. The server's message is shown if it
    // is a non-empty JSON text, otherwise the status line. With 201 the body itself must parse and
    // hold a device_id that is not empty.
    const struct {
        int status;
        std::string body, content_type, error;
    } cases[] = {
        {400, R"({"message":"invalid pairing code"})", "application/json",
         "pairing failed: invalid pairing code"},
        {404, "<html><body>404</body></html>", "text/html", "pairing failed: 404 Not Found"},
        {500, R"({"message":""})", "application/json", "pairing failed: 500 Internal Server Error"},
        {200, R"({"device_id":"d","account_id":"a"})", "application/json", "pairing failed: 200 OK"},
        {201, "{}", "application/json", "pairing failed: missing field `device_id` at line 1 column 2"},
        {201, R"({"device_id":"d"} x)", "application/json",
         "pairing failed: trailing characters at line 1 column 19"},
        {201, R"({"device_id":"","account_id":"a"})", "application/json",
         "pairing failed: the server's answer holds an empty `device_id`"},
    };
    for (const auto &c : cases) {
        Sandbox box;
        std::filesystem::create_directories(box.config.parent_path());
        // This is not even valid JSON, so finding it unchanged shows that a failed pairing left
        // the file alone.
        testing::write_file(box.config, "kept");
        asio::io_context io;
        ScriptedServer server(io, c.status, c.body, c.content_type);
        auto r = pair(io, request_for(server.base()));
        ASSERT_FALSE(r.ok()) << c.status;
        EXPECT_EQ(r.error(), c.error) << c.status;
        // A failure is not retried.
        EXPECT_EQ(server.requests().size(), 1u);
        EXPECT_EQ(testing::read_file(box.config), "kept") << c.status;
        // No half-finished temporary file may stay beside the configuration either.
        EXPECT_FALSE(std::filesystem::exists(box.config.string() + ".tmp"));
    }
}

TEST(PairDevice, KeepsTheDriverOptionsByTheirRules) {
    // device is kept for every driver here, but only when it is not empty. service is kept only
    // for macos-messages, and there even when it is empty.
    const struct {
        std::string driver, device, service;
        std::map<std::string, std::string> options;
    } cases[] = {
        {"dry-run", "phone-1", "sms", {{"device", "phone-1"}}},
        {"kdeconnect", "", "sms", {}},
        {"kdeconnect", "phone-1", "imessage", {{"device", "phone-1"}}},
        {"macos-messages", "", "", {{"service", ""}}},
        {"macos-messages", "phone-1", "imessage", {{"device", "phone-1"}, {"service", "imessage"}}},
    };
    for (const auto &c : cases) {
        Sandbox box;
        asio::io_context io;
        // The answer may also be an array, with the device id first and the account id second.
        ScriptedServer server(io, 201, R"(["d1","a1"])", "application/json");
        auto r = pair(io, PairRequest{server.base(), "CODE", "pc", c.driver, c.device, c.service});
        ASSERT_TRUE(r.ok()) << c.driver << ": " << r.error();
        auto config = config_from_json(testing::read_file(box.config));
        ASSERT_TRUE(config.ok());
        EXPECT_EQ(config->driver, c.driver);
        EXPECT_EQ(config->driver_options, c.options) << c.driver << " " << c.device;
    }
}

TEST(PairDevice, ChecksTheDriverNameBeforeAnyTraffic) {
    Sandbox box;
    asio::io_context io;
    ScriptedServer server(io, 201, R"({"device_id":"d"})", "application/json");
    // Driver names are case-sensitive, so this spelling is unknown although "kdeconnect" exists.
    auto r = pair(io, request_for(server.base(), "KDEConnect"));
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(),
              "unknown driver \"KDEConnect\" (choose one of: dry-run, kdeconnect, macos-messages)");
    // Has to come before the count is read, since a connection is counted only inside the server's
    // handler.
    io.poll();
    EXPECT_EQ(server.connections(), 0);
    EXPECT_FALSE(std::filesystem::exists(box.config));
}

TEST(PairDevice, ReplacesAnEarlierConfigurationWhole) {
    Sandbox box;
    std::filesystem::create_directories(box.config.parent_path());
    // Holds old values and a key that pairing does not write; neither may be carried over into the
    // new file.
    testing::write_file(box.config,
                        R"({"server":"http://old","device_id":"old","private_key_pem":"x","extra":1})");
    asio::io_context io;
    ScriptedServer server(io, 201, R"({"device_id":"new"})", "application/json");
    auto r = pair(io, request_for(server.base()));
    ASSERT_TRUE(r.ok()) << r.error();
    const std::string file = testing::read_file(box.config);
    EXPECT_EQ(file.find("old"), std::string::npos) << file;
    EXPECT_EQ(file.find("extra"), std::string::npos) << file;
}

}  // namespace
}  // namespace sorvendale
