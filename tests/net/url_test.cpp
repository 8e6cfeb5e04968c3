/*
 * Runs parse_url and url_authority over tables of addresses. One table pairs each address with the
 * host, port, path and TLS flag it must give, another pairs refused addresses with the exact error
 * text. SCOPED_TRACE names the address, so a failure points at its row. The authority test goes
 * the other way, from a parsed address back to host and port as text.
 */
#include "net/url.hpp"

#include <gtest/gtest.h>

using namespace sorvendale;

namespace {

struct UrlCase {
    const char *url;
    const char *host;
    int port;
    const char *path;
    bool tls;
};

// A missing port becomes 443 for https and wss, 80 for http and ws. User info ends at the last @,
// so a@b@host gives host, and the port starts at the last colon, so a:b:8080 gives host a:b and
// port 8080. IPv6 hosts lose their brackets, and the fragment stays in the path.
const UrlCase k_parsed[] = {
    {"HTTPS://Example.com", "Example.com", 443, "/", true},
    {"https://user:pw@host:8443/a?b=1", "host", 8443, "/a?b=1", true},
    {"https://h?x", "h", 443, "/?x", true},
    {"https://a@b@host", "host", 443, "/", true},
    {"https://[::1]:47300/x", "::1", 47300, "/x", true},
    {"https://[::1]x", "::1", 443, "/", true},
    {"http://a:b:8080", "a:b", 8080, "/", false},
    {"http://host:+80", "host", 80, "/", false},
    {"http://host:065535", "host", 65535, "/", false},
    {"http://host:0", "host", 0, "/", false},
    {"ws://host/v1/device/ws", "host", 80, "/v1/device/ws", false},
    {"wss://host/p#frag", "host", 443, "/p#frag", true},
    {"http://h/a%20b", "h", 80, "/a%20b", false},
};

struct UrlError {
    const char *url;
    const char *error;
};

// A colon with no digits after it is an error, not a request for the default port. 65536 is one
// past the largest port.
const UrlError k_rejected[] = {
    {"https://[::1", "bad IPv6 address"},
    {"https://[]", "no host in \"https://[]\""},
    {"http://host:", "bad port in \"http://host:\""},
    {"http://host:+", "bad port in \"http://host:+\""},
    {"http://host:-1", "bad port in \"http://host:-1\""},
    {"http://host:65536", "bad port in \"http://host:65536\""},
    {"http://host:8o", "bad port in \"http://host:8o\""},
    {"ftp://x", "server must be http(s), got \"ftp://x\""},
    {"example.com", "server must be http(s), got \"example.com\""},
    {"https://", "no host in \"https://\""},
    {"https://:443", "no host in \"https://:443\""},
    {"x\ty", "server must be http(s), got \"x\\ty\""},
};

}  // namespace

TEST(ParseUrl, Accepted) {
    for (const auto &c : k_parsed) {
        SCOPED_TRACE(c.url);
        const auto r = parse_url(c.url);
        // The checks below read through r, so a refused address has to end the test here.
        ASSERT_TRUE(r.ok()) << r.error();
        EXPECT_EQ(r->host, c.host);
        EXPECT_EQ(r->port, c.port);
        EXPECT_EQ(r->path, c.path);
        EXPECT_EQ(r->tls, c.tls);
    }
}

TEST(ParseUrl, Rejected) {
    for (const auto &c : k_rejected) {
        SCOPED_TRACE(c.url);
        const auto r = parse_url(c.url);
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error(), c.error);
    }
}

// The port is dropped only when it is the default of the address's own scheme: 443 goes after
// https but stays after http. IPv6 hosts get back the brackets that parse_url removed.
TEST(UrlAuthority, DefaultPortLeftOut) {
    const std::pair<const char *, const char *> cases[] = {
        {"https://h:443", "h"},
        {"http://h:443", "h:443"},
        {"wss://[::1]", "[::1]"},
        {"https://example.com:8443/", "example.com:8443"},
        {"http://[::1]:47300", "[::1]:47300"},
        {"http://127.0.0.1:47300/healthz", "127.0.0.1:47300"},
        {"http://h:80", "h"},
    };
    for (const auto &[url, authority] : cases) {
        SCOPED_TRACE(url);
        EXPECT_EQ(url_authority(*parse_url(url)), authority);
    }
}
