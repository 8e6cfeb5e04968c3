// The control page through real HTTP requests to a served port.

#include <gtest/gtest.h>

#include <boost/asio/steady_timer.hpp>
#include <filesystem>

#include "desktop/panel_csrf.hpp"
#include "desktop/panel_gates.hpp"
#include "desktop/panel_service.hpp"
#include "service/autostart.hpp"
#include "support/desktop_app.hpp"

using namespace sorvendale;
using namespace sorvendale::testing;
using namespace std::chrono_literals;

namespace {

// The key is read from the class itself, so plain TESTs with no fixture can build requests with it
// too. The constants below are initialised from this one in order of declaration, so it has to
// stay above them.
const std::string k_key = AppSandbox::key;
const std::string k_cookie = "Cookie: qlx_panel=" + k_key;
// Compared as a whole string, so a change in the order, spacing or case of the attributes fails
// the tests as surely as a wrong key.
const std::string k_set_cookie = "qlx_panel=" + k_key + "; Path=/; HttpOnly; SameSite=Strict";
// The whole body of a key refusal, final newline included. GatesInOrder uses it to tell this 403
// from the host and origin ones.
const std::string k_open_from_icon =
    "Open this page from the Sorvendale Bridge icon (or run `sorvendale app`).\n";
// The order counts: with_policy appends these names as listed and the tests compare whole vectors,
// so a header sent in another place is a failure.
const std::vector<std::string> k_policy = {"x-frame-options", "cache-control", "referrer-policy",
                                           "content-security-policy"};

// Keeps the order and any repeats of the headers, so a comparison also catches a header sent
// twice. Content-length and connection are left out because they belong to the transport and not
// to the page's own answer.
std::vector<std::string> names_of(const RawAnswer &answer) {
    std::vector<std::string> names;
    for (auto &[name, value] : answer_headers(answer)) {
        if (name != "content-length" && name != "connection") names.push_back(name);  // framing
    }
    return names;
}

// Takes the vector by value and extends that copy. An answer's own headers therefore come first
// and the policy last: {"location"} becomes location, x-frame-options, cache-control,
// referrer-policy, content-security-policy.
std::vector<std::string> with_policy(std::vector<std::string> names) {
    names.insert(names.end(), k_policy.begin(), k_policy.end());
    return names;
}

std::string form_type() { return "Content-Type: application/x-www-form-urlencoded"; }

// Each test gets a fresh sandbox, context and served page. Requests go through the port, while
// set_code and code reach past HTTP into the shared state, so a test can arrange a status and then
// check what a request did to it.
class PanelHttp : public ::testing::Test {
protected:
    // Throws because an ASSERT macro cannot be used in a function that returns a value. The
    // exception fails the running test instead of handing back an empty answer.
    RawAnswer send(const std::string &request) {
        auto answer = http_exchange(server_.port(), request);
        if (!answer) throw std::runtime_error("no answer");
        return *answer;
    }
    // The cookie is only a default: passing {} sends the request without it, which leaves a k
    // field in the target as the sole way past the key gate.
    RawAnswer get(const std::string &target, std::vector<std::string> headers = {k_cookie}) {
        return send(http_request_text("GET", target, headers));
    }
    // A form post with the cookie and the right token.
    RawAnswer post(const std::string &path, const std::string &fields = "") {
        // The token goes first and the fields are appended already form-encoded, so "on=1" gives
        // "csrf=<token>&on=1". Callers must encode special characters themselves.
        std::string body = "csrf=" + csrf_token(k_key);
        if (!fields.empty()) body += "&" + fields;
        return send(http_request_text("POST", path, {k_cookie, form_type()}, body));
    }
    // Writes the state directly and does not touch state_changed. Leaving out the detail clears
    // the one set before. The lock ends with the function, so it is not held during the request
    // that follows.
    void set_code(std::uint8_t code, const std::string &detail = "") {
        auto state = lock_app_state(*ctx_);
        state->code = code;
        state->detail = detail;
    }
    // The lock is a temporary that lasts until the value has been copied out, so callers can mix
    // this freely with requests.
    std::uint8_t code() { return lock_app_state(*ctx_)->code; }

    // The order of these members matters: the context is made from the sandbox and the server from
    // the context. They are destroyed in reverse, so the server goes before what it uses.
    AppSandbox sandbox_;
    AppContextPtr ctx_ = sandbox_.make_context();
    PanelServer server_{ctx_};
};

// Shows the order host, origin, key, route by sending requests that fail at more than one gate and
// checking which refusal comes back. With Host evil, Origin null and no key the answer is
// "forbidden host"; with only the host put right, a bad origin is named before the missing key;
// and an unknown path without a key gets the key refusal, not a 404.
TEST_F(PanelHttp, GatesInOrder) {
    const std::string wrong_key = std::string(32, 'f');
    const struct {
        std::string name;
        // Goes into the Host line. The empty-host case passes "" here and brings its own bare Host
        // line among the headers, which sets it apart from the missing-host case.
        std::string host;
        std::vector<std::string> headers;
        std::string target;
        int status;
        // A lone "{" stands for any status document, as its text is not the subject here. Every
        // other value is the complete expected body.
        std::string body_start;
        // True only where the key came in through k. A request already let in by its cookie gets
        // no new one, even with a wrong k beside it, while a 404 reached through a right k still
        // sets it.
        bool sets_cookie;
    } cases[] = {
        {"plain host", "127.0.0.1", {k_cookie}, "/status.json", 200, "{", false},
        {"host with port", "127.0.0.1:47301", {k_cookie}, "/status.json", 200, "{", false},
        {"localhost", "localhost", {k_cookie}, "/status.json", 200, "{", false},
        {"localhost with port", "localhost:47301", {k_cookie}, "/status.json", 200, "{", false},
        {"upper-case host", "LOCALHOST:47301", {k_cookie}, "/status.json", 403, "forbidden host\n", false},
        {"IPv6 host", "[::1]:47301", {k_cookie}, "/status.json", 403, "forbidden host\n", false},
        {"two colons", "localhost:1:47301", {k_cookie}, "/status.json", 403, "forbidden host\n", false},
        {"other host", "evil.example:47301", {k_cookie}, "/status.json", 403, "forbidden host\n", false},
        {"empty host", "", {"Host: ", k_cookie}, "/status.json", 403, "forbidden host\n", false},
        {"missing host", "", {k_cookie}, "/status.json", 403, "forbidden host\n", false},
        {"bad host before bad origin",
         "evil",
         {"Origin: null"},
         "/status.json",
         403,
         "forbidden host\n",
         false},
        {"page origin",
         "127.0.0.1",
         {"Origin: http://127.0.0.1:47301", k_cookie},
         "/status.json",
         200,
         "{",
         false},
        {"localhost origin",
         "127.0.0.1",
         {"Origin: http://localhost:47301", k_cookie},
         "/status.json",
         200,
         "{",
         false},
        {"origin with slash",
         "127.0.0.1",
         {"Origin: http://127.0.0.1:47301/", k_cookie},
         "/status.json",
         403,
         "forbidden origin\n",
         false},
        {"origin without port",
         "127.0.0.1",
         {"Origin: http://localhost", k_cookie},
         "/status.json",
         403,
         "forbidden origin\n",
         false},
        {"null origin",
         "127.0.0.1",
         {"Origin: null", k_cookie},
         "/status.json",
         403,
         "forbidden origin\n",
         false},
        {"https origin",
         "127.0.0.1",
         {"Origin: https://127.0.0.1:47301", k_cookie},
         "/status.json",
         403,
         "forbidden origin\n",
         false},
        {"bad origin before the key",
         "127.0.0.1",
         {"Origin: http://evil"},
         "/status.json",
         403,
         "forbidden origin\n",
         false},
        {"unreadable origin passes",
         "127.0.0.1",
         {"Origin: http://\xc3\xa9vil", k_cookie},
         "/status.json",
         200,
         "{",
         false},
        {"no key at all", "127.0.0.1", {}, "/status.json", 403, k_open_from_icon, false},
        {"key in k", "127.0.0.1", {}, "/status.json?k=" + k_key, 200, "{", true},
        {"wrong k", "127.0.0.1", {}, "/status.json?k=" + wrong_key, 403, k_open_from_icon, false},
        {"empty k", "127.0.0.1", {}, "/status.json?k=", 403, k_open_from_icon, false},
        {"k of another length",
         "127.0.0.1",
         {},
         "/status.json?k=" + k_key + "0",
         403,
         k_open_from_icon,
         false},
        {"second k ignored",
         "127.0.0.1",
         {},
         "/status.json?k=" + wrong_key + "&k=" + k_key,
         403,
         k_open_from_icon,
         false},
        {"wrong k, right cookie", "127.0.0.1", {k_cookie}, "/status.json?k=" + wrong_key, 200, "{", false},
        {"quoted cookie",
         "127.0.0.1",
         {"Cookie: qlx_panel=\"" + k_key + "\""},
         "/status.json",
         200,
         "{",
         false},
        {"cookie among others",
         "127.0.0.1",
         {"Cookie: a=b;  qlx_panel=" + k_key + " ; c"},
         "/status.json",
         200,
         "{",
         false},
        {"cookie in a second header",
         "127.0.0.1",
         {"Cookie: a=b", k_cookie},
         "/status.json",
         200,
         "{",
         false},
        {"unreadable header skipped",
         "127.0.0.1",
         {"Cookie: qlx_panel=\xc3\xa9", k_cookie},
         "/status.json",
         200,
         "{",
         false},
        {"first piece decides",
         "127.0.0.1",
         {"Cookie: qlx_panel=" + wrong_key + "; qlx_panel=" + k_key},
         "/status.json",
         403,
         k_open_from_icon,
         false},
        {"first header decides",
         "127.0.0.1",
         {"Cookie: qlx_panel=" + wrong_key, k_cookie},
         "/status.json",
         403,
         k_open_from_icon,
         false},
        {"cookie name in capitals",
         "127.0.0.1",
         {"Cookie: QLX_PANEL=" + k_key},
         "/status.json",
         403,
         k_open_from_icon,
         false},
        {"cookie without value",
         "127.0.0.1",
         {"Cookie: qlx_panel"},
         "/status.json",
         403,
         k_open_from_icon,
         false},
        {"key gate before the route", "127.0.0.1", {}, "/nowhere", 403, k_open_from_icon, false},
        {"404 with the cookie from k",
         "127.0.0.1",
         {},
         "/nowhere?k=" + k_key,
         404,
         "404 page not found\n",
         true},
    };
    // Among the key cases, the first readable qlx_panel value decides, whether a second one sits
    // in the same header or the next. A Cookie header with non-ASCII bytes is passed over, so the
    // good header after it still counts.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const RawAnswer answer = send(http_request_text("GET", c.target, c.headers, "", c.host));
        EXPECT_EQ(answer.status, c.status);
        EXPECT_EQ(answer.body.substr(0, c.body_start.size()), c.body_start);
        // The prefix check above would accept extra text after a refusal, so refusals are compared
        // in full as well.
        if (c.body_start != "{") {
            EXPECT_EQ(answer.body, c.body_start);
        }
        // The nullopt side demands that the header be absent, not merely different, so a refusal
        // that handed out a cookie would fail here.
        EXPECT_EQ(answer_header(answer, "set-cookie"),
                  c.sets_cookie ? std::optional(k_set_cookie) : std::nullopt);
        // Refusals carry the policy headers just as pages do, so whatever adds them has to cover
        // answers that stop at a gate.
        for (const auto &name : k_policy) EXPECT_TRUE(answer_header(answer, name)) << name;
    }
}

// One request for each kind of answer, checking the full list of names. Plain-text refusals and
// 404s add x-content-type-options after content-type, and set-cookie follows the answer's own
// header and precedes the policy.
TEST_F(PanelHttp, HeadersComeInTheirOrder) {
    const struct {
        std::string name;
        std::string request;
        int status;
        std::vector<std::string> headers;
    } cases[] = {
        {"refusal", http_request_text("GET", "/", {}, "", "evil"), 403,
         with_policy({"content-type", "x-content-type-options"})},
        {"redirect with cookie", http_request_text("GET", "/?k=" + k_key + "&error=x"), 303,
         with_policy({"location", "set-cookie"})},
        {"page", http_request_text("GET", "/", {k_cookie}), 200, with_policy({"content-type"})},
        {"status with cookie", http_request_text("GET", "/status.json?k=" + k_key), 200,
         with_policy({"content-type", "set-cookie"})},
        {"form redirect", http_request_text("POST", "/retry?csrf=" + csrf_token(k_key), {k_cookie}), 303,
         with_policy({"location"})},
        {"not found", http_request_text("GET", "/index.html", {k_cookie}), 404,
         with_policy({"content-type", "x-content-type-options"})},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const RawAnswer answer = send(c.request);
        EXPECT_EQ(answer.status, c.status);
        EXPECT_EQ(names_of(answer), c.headers);
    }
    // The table compares names only, so the values are checked once here, on the page itself.
    const RawAnswer answer = get("/");
    EXPECT_EQ(answer_header(answer, "x-frame-options"), "DENY");
    EXPECT_EQ(answer_header(answer, "cache-control"), "no-store");
    EXPECT_EQ(answer_header(answer, "referrer-policy"), "same-origin");
    EXPECT_EQ(
        answer_header(answer, "content-security-policy"),
        "default-src 'none'; style-src 'unsafe-inline'; script-src 'unsafe-inline'; connect-src 'self'; "
        "img-src 'self' data:; form-action 'self'; base-uri 'none'; frame-ancestors 'none'");
}

TEST_F(PanelHttp, Routes) {
    // Sent without the cookie, so k alone lets it in. The redirect target has no query at all,
    // which takes the key out of the address once the cookie carries it.
    const RawAnswer redirect = get("/?k=" + k_key + "&error=boom", {});
    EXPECT_EQ(redirect.status, 303);
    EXPECT_EQ(answer_header(redirect, "location"), "/") << "the error field is dropped";
    EXPECT_EQ(answer_header(redirect, "set-cookie"), k_set_cookie);
    EXPECT_EQ(redirect.body, "");

    // %3C is decoded to "<" by the server and then escaped for HTML, so "a%3Cb" has to appear as
    // "a&lt;b".
    const RawAnswer page = get("/?error=a%3Cb");
    EXPECT_EQ(page.status, 200);
    EXPECT_EQ(answer_header(page, "content-type"), "text/html; charset=utf-8");
    // The form carries the token derived from the key. That token is what a post has to send back,
    // as FormPostsNeedTheToken checks.
    EXPECT_NE(page.body.find("name=\"csrf\" value=\"" + csrf_token(k_key) + "\""), std::string::npos);
    EXPECT_NE(page.body.find("a&lt;b"), std::string::npos) << "the error is shown, escaped";
    EXPECT_EQ(page.body.find(k_key), std::string::npos) << "the key itself never enters the page";

    const RawAnswer status = get("/status.json");
    EXPECT_EQ(status.status, 200);
    EXPECT_EQ(answer_header(status, "content-type"), "application/json");

    // Routes match the method and the raw path exactly. A trailing slash or a doubled one misses,
    // "/%73tatus.json" is not decoded to "/status.json" first, and lower-case "post" is not POST.
    // The cookie is sent each time, so the 404 comes from the routing and not from the key gate.
    for (const auto &[method, target] : std::vector<std::pair<std::string, std::string>>{
             {"GET", "/pair"},
             {"PUT", "/"},
             {"POST", "/"},
             {"GET", "/status.json/"},
             {"GET", "/index.html"},
             {"GET", "//"},
             {"GET", "/%73tatus.json"},
             {"post", "/retry"},
         }) {
        SCOPED_TRACE(method + " " + target);
        const RawAnswer answer = send(http_request_text(method, target, {k_cookie}));
        EXPECT_EQ(answer.status, 404);
        EXPECT_EQ(answer.body, "404 page not found\n");
        EXPECT_EQ(names_of(answer), with_policy({"content-type", "x-content-type-options"}));
    }
    RawAnswer head;
    // An answer to HEAD has no body, whatever its content-length says, so the raw text is read
    // until the connection closes. It goes into the head field so that names_of can parse it like
    // the others.
    head.head = http_exchange_until_close(server_.port(), http_request_text("HEAD", "/", {k_cookie}));
    // "HTTP/1.1 404 " is 13 characters long, so this compares the version and status and leaves
    // the reason phrase open.
    EXPECT_EQ(head.head.substr(0, 13), "HTTP/1.1 404 ");
    EXPECT_EQ(names_of(head), with_policy({"content-type", "x-content-type-options"}));
}

// Every case passes the key gate, by cookie or by k, so a 403 here comes from the token check. The
// token may arrive in the query or in a form body; in a text/plain body it is not read, and the
// panel key itself is not accepted in its place.
TEST_F(PanelHttp, FormPostsNeedTheToken) {
    // A successful unpair sets the code to 0, so starting from 5 makes an unpair that slipped
    // through visible in the check of code() below.
    set_code(5, "failed");
    const std::string token = csrf_token(k_key);
    const struct {
        std::string name;
        std::string target;
        std::vector<std::string> headers;
        std::string body;
        int status;
    } cases[] = {
        {"no token", "/autostart", {k_cookie, form_type()}, "on=1", 403},
        {"wrong token", "/autostart", {k_cookie, form_type()}, "on=1&csrf=" + std::string(32, '0'), 403},
        {"token too long", "/autostart", {k_cookie, form_type()}, "on=1&csrf=" + token + "0", 403},
        {"panel key as token", "/autostart", {k_cookie, form_type()}, "on=1&csrf=" + k_key, 403},
        {"body not a form", "/autostart", {k_cookie, "Content-Type: text/plain"}, "on=1&csrf=" + token, 403},
        {"key in k, no token", "/unpair?k=" + k_key, {form_type()}, "", 403},
        {"token in the query", "/autostart?csrf=" + token, {k_cookie}, "", 303},
        {"token in the body", "/autostart", {k_cookie, form_type()}, "on=0&csrf=" + token, 303},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const RawAnswer answer = send(http_request_text("POST", c.target, c.headers, c.body));
        EXPECT_EQ(answer.status, c.status);
        if (c.status == 403) {
            EXPECT_EQ(answer.body, "forbidden\n");
            // A valid k normally earns a cookie, but the case with k and no token shows that a
            // refused post does not hand one out.
            EXPECT_EQ(answer_header(answer, "set-cookie"), std::nullopt);
            EXPECT_EQ(names_of(answer), with_policy({"content-type", "x-content-type-options"}));
        }
    }
    EXPECT_FALSE(autostart_enabled()) << "no refused post changed anything";
    EXPECT_EQ(code(), 5);

    // Key and token both travel in the query, and there is no cookie, content type or body.
    const RawAnswer authorised =
        send(http_request_text("POST", "/autostart?k=" + k_key + "&csrf=" + token, {}));
    EXPECT_EQ(authorised.status, 303) << "a key in k authorises a post without the cookie";
    EXPECT_EQ(answer_header(authorised, "set-cookie"), k_set_cookie);
}

// Fixes the document byte for byte: keys in alphabetical order, detail left out when empty, and a
// newline at the end. Quotes, backslashes and line breaks in the detail are escaped, while the
// ellipsis in "Starting…" is sent as it is.
TEST_F(PanelHttp, StatusDocument) {
    const struct {
        std::uint8_t code;
        std::string detail;
        std::string document;
    } cases[] = {
        {3, "", "{\"code\":3,\"state\":\"Connected\"}\n"},
        {0, "", "{\"code\":0,\"state\":\"Not paired yet\"}\n"},
        {1, "", "{\"code\":1,\"state\":\"Starting\u2026\"}\n"},
        {5, "say \"no\"\nthen\\stop",
         "{\"code\":5,\"detail\":\"say \\\"no\\\"\\nthen\\\\stop\",\"state\":\"Stopped with an error\"}\n"},
        {4, "x", "{\"code\":4,\"detail\":\"x\",\"state\":\"Another Bridge is running on this computer\"}\n"},
    };
    for (const auto &c : cases) {
        set_code(c.code, c.detail);
        const RawAnswer answer = get("/status.json");
        EXPECT_EQ(answer.body, c.document);
    }
}

// The state is checked before the fields: under codes 1 to 5 even a complete form is turned away,
// and the code stays as it was. Only with code 0 does the missing pairing code become the
// complaint.
TEST_F(PanelHttp, PairRefusesWhilePairedOrWithoutACode) {
    for (std::uint8_t c = 1; c <= 5; ++c) {
        set_code(c);
        const RawAnswer answer = post("/pair", "code=ABCD-1234&name=desk&driver=dry-run");
        EXPECT_EQ(answer.status, 303);
        EXPECT_EQ(answer_header(answer, "location"),
                  "/?error=this+computer+is+already+paired%3B+unpair+it+first");
        EXPECT_EQ(code(), c);
    }
    set_code(0);
    // "+%09+" decodes to space, tab, space, so a code made only of white space counts as missing,
    // like an empty or absent one.
    for (const std::string fields : {"code=+%09+&driver=dry-run", "driver=dry-run", "code="}) {
        const RawAnswer answer = post("/pair", fields);
        EXPECT_EQ(answer_header(answer, "location"), "/?error=enter+the+pairing+code+from+the+dashboard");
    }
    // No post above got as far as storing a pairing.
    EXPECT_FALSE(std::filesystem::exists(sandbox_.config_file()));
}

// Only the exact value "1" switches autostart on. "on=+1" decodes to " 1" and is not trimmed, so
// it means off, as does a missing field. The "on=1" rows between the others make sure each off
// case has something to switch off.
TEST_F(PanelHttp, AutostartFollowsTheOnField) {
    const struct {
        std::string fields;
        bool on;
    } cases[] = {{"on=1", true}, {"on=0", false}, {"on=1", true}, {"on=yes", false},
                 {"on=1", true}, {"", false},     {"on=1", true}, {"on=+1", false}};
    // Read before the loop so that only the posts are counted. Each one must raise the counter by
    // exactly one, which is how other parts learn that the setting changed.
    std::uint64_t notified = ctx_->state_changed.value();
    for (const auto &c : cases) {
        SCOPED_TRACE(c.fields);
        const RawAnswer answer = post("/autostart", c.fields);
        // A form that succeeds redirects to "/?" with an empty query, and a failed one to
        // "/?error=" plus the message, so the location tells the two apart.
        EXPECT_EQ(answer_header(answer, "location"), "/?");
        EXPECT_EQ(autostart_enabled(), c.on);
        EXPECT_EQ(ctx_->state_changed.value(), ++notified);
    }
    // A plain file takes the place of the directory, so nothing can be created beneath it and
    // saving the setting has to fail.
    std::filesystem::remove_all(sandbox_.dir() / "xdg");
    write_file(sandbox_.dir() / "xdg", "");  // nowhere to write the value
    const RawAnswer failed = post("/autostart", "on=1");
    const std::string location = answer_header(failed, "location").value_or("");
    // rfind with position 0 can only match at the start, so this is a starts-with test. The prefix
    // is 8 characters long, so a longer location means there is a message after it.
    EXPECT_EQ(location.rfind("/?error=", 0), 0u) << location;
    EXPECT_GT(location.size(), 8u);
}

// Goes through unpair three times: with a run active and a config file present, with the file
// already gone, and with a file that cannot be removed.
TEST_F(PanelHttp, UnpairStopsTheRunAndRemovesThePairing) {
    const std::string removed =
        "Removed the pairing from this computer. Also remove it under Devices in the dashboard.";
    sandbox_.write_paired_config();
    // A child of the shutdown token stands in for a running connection. The test keeps its own
    // handle, so it can still see the cancellation after the state has let go of the run.
    const StopToken run = ctx_->shutdown.child();
    {
        // The block ends the lock before the post. The handler changes this same state, so holding
        // the lock across the request could leave both sides waiting.
        auto state = lock_app_state(*ctx_);
        state->code = 3;
        state->active_run = ActiveRun{Driver{}, nullptr, run, 1};
    }
    RawAnswer answer = post("/unpair");
    EXPECT_EQ(answer_header(answer, "location"), "/?");
    // Clearing active_run would not be enough, because whoever does the work watches the token.
    EXPECT_TRUE(run.is_cancelled());
    EXPECT_FALSE(std::filesystem::exists(sandbox_.config_file()));
    {
        auto state = lock_app_state(*ctx_);
        EXPECT_FALSE(state->active_run);
        EXPECT_EQ(state->code, 0);
        EXPECT_EQ(state->detail, removed);
    }

    set_code(5, "x");
    answer = post("/unpair");
    EXPECT_EQ(answer_header(answer, "location"), "/?") << "a missing config.json is no failure";
    EXPECT_EQ(code(), 0);
    EXPECT_EQ(lock_app_state(*ctx_)->detail, removed);

    set_code(5, "x");
    // A directory with something in it now stands where config.json belongs. A plain remove fails
    // on a directory that is not empty, so this gives a real removal error, unlike the missing
    // file above.
    std::filesystem::create_directories(std::filesystem::path(sandbox_.config_file()) / "inside");
    answer = post("/unpair");
    const std::string location = answer_header(answer, "location").value_or("");
    EXPECT_EQ(location.rfind("/?error=", 0), 0u) << location;
    EXPECT_EQ(code(), 5) << "the status stays when the file cannot be removed";
}

// In codes 1 to 3 a retry leaves code and detail alone yet answers with the same redirect as one
// that acts, so the test has to look at the state to tell them apart.
TEST_F(PanelHttp, RetryOnlyInStatesFourAndFive) {
    for (std::uint8_t c : {1, 2, 3}) {
        set_code(c, "kept");
        const RawAnswer answer = post("/retry");
        EXPECT_EQ(answer_header(answer, "location"), "/?");
        EXPECT_EQ(code(), c);
        EXPECT_EQ(lock_app_state(*ctx_)->detail, "kept");
    }
    set_code(5, "failed");  // not paired: the retry finds no configuration
    const RawAnswer answer = post("/retry");
    EXPECT_EQ(answer_header(answer, "location"), "/?");
    EXPECT_EQ(code(), 0);
}

// The delays are far apart on purpose: the panel gives up after 300 ms while the server would
// answer after 20 s. Finishing within 10 s can therefore only mean that the wait was cut short,
// even on a slow machine.
TEST(PanelPairing, AbandonedAfterItsTimeLimit) {
    // A server that takes its time: the pairing request is abandoned when the limit passes.
    LoopbackWebServer slow(
        [](WebRequest) -> asio::awaitable<WebResponse> {
            asio::steady_timer timer(co_await asio::this_coro::executor, 20s);
            co_await timer.async_wait(asio::use_awaitable);
            co_return text_response(500, "late");
        },
        ServerLimits{10s, 100ms});
    AppSandbox sandbox;
    auto ctx = sandbox.make_context(slow.url(""));
    // Pairing is refused in every other code, so without this the request might never leave the
    // panel.
    lock_app_state(*ctx)->code = 0;
    PanelServer panel(ctx, PanelLimits{300ms});
    const auto started = std::chrono::steady_clock::now();
    const auto answer =
        http_exchange(panel.port(), http_request_text("POST", "/pair?csrf=" + csrf_token(k_key),
                                                      {k_cookie, form_type()}, "code=ABCD&driver=dry-run"));
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer_header(*answer, "location"), "/?error=pairing+timed+out");
    EXPECT_LT(std::chrono::steady_clock::now() - started, 10s) << "the server's 20 s were waited out";
    // Rules out a panel that reported a timeout without having contacted the server.
    EXPECT_TRUE(slow.wait_calls(1, 5s)) << "the request had reached the server";
    EXPECT_FALSE(std::filesystem::exists(sandbox.config_file()));
}

// Works on bytes, not characters: "é" is the two bytes C3 A9 and becomes %C3%A9. A space turns
// into "+", so a real "+" has to become %2B to stay distinct. Letters and "-", ".", "_" and "~"
// pass unchanged.
TEST(PanelGates, ErrorLocationFormEncodesEveryByte) {
    EXPECT_EQ(error_location("this computer is already paired; unpair it first"),
              "/?error=this+computer+is+already+paired%3B+unpair+it+first");
    EXPECT_EQ(error_location("a-b.c_d~e+f/\xc3\xa9\n%"), "/?error=a-b.c_d~e%2Bf%2F%C3%A9%0A%25");
    EXPECT_EQ(error_location(""), "/?error=");
}

// The last case has a zero byte in the middle. A comparison that stopped there, as C string
// functions do, would see "a" twice and call the two equal, so the whole length has to be
// compared.
TEST(PanelGates, CtEq) {
    EXPECT_TRUE(ct_eq("", ""));
    EXPECT_TRUE(ct_eq("abc", "abc"));
    EXPECT_FALSE(ct_eq("abc", "abd"));
    EXPECT_FALSE(ct_eq("abc", "ab"));
    EXPECT_FALSE(ct_eq(std::string("a\0b", 3), std::string("a\0c", 3)));
}

}  // namespace
