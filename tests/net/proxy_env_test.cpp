#include <gtest/gtest.h>

#include "net/host_names.hpp"
#include "net/proxy.hpp"
#include "support/net_peers.hpp"
#include "support/sandbox.hpp"

using namespace sorvendale;
using sorvendale::testing::ProxyEnvironment;
using sorvendale::testing::ScopedEnv;

TEST(NoProxyMatch, Table) {
    struct Case {
        const char *host;
        const char *list;
        bool match;
    };
    const Case cases[] = {
        {"example.com", "  Example.COM:8443  ", true},
        {"api.example.com", "  Example.COM:8443  ", true},
        {"myexample.com", "  Example.COM:8443  ", false},
        {"example.com", ".example.com", true},
        {"a.b.example.com", "*.example.com", true},
        {"example.org", "*.example.com", false},
        {"anything", " * ", true},
        {"anything", "*:80", true},
        {"anything", ",", false},
        {"anything", "**", false},
        {"anything", "", false},
        {"b.org", "a.org, b.org", true},
        {"::1", "::1", false},
        {"example.com", ":example.com", false},
        {"example.com", "example.com.", false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.host) + " in [" + c.list + "]");
        EXPECT_EQ(no_proxy_match(c.host, c.list), c.match);
    }
}

TEST(EnvFirst, EmptyFirstGivesWayToSecond) {
    ProxyEnvironment env({{"NO_PROXY", ""}, {"no_proxy", "second"}});
    EXPECT_EQ(env_first({"NO_PROXY", "no_proxy"}), "second");
    ScopedEnv first("NO_PROXY", "first");
    EXPECT_EQ(env_first({"NO_PROXY", "no_proxy"}), "first");
}

TEST(EnvFirst, InvalidUnicodeAndUnsetAreSkipped) {
    ProxyEnvironment env({{"HTTPS_PROXY", "\xff\xfe"}});
    EXPECT_EQ(env_first({"HTTPS_PROXY", "https_proxy"}), std::nullopt);
    ScopedEnv second("https_proxy", "p:1");
    EXPECT_EQ(env_first({"HTTPS_PROXY", "https_proxy"}), "p:1");
}

TEST(ProxyFor, LoopbackTargetsAreAlwaysDirect) {
    ProxyEnvironment env({{"HTTPS_PROXY", "proxy:3128"}, {"HTTP_PROXY", "proxy:3128"}});
    const std::pair<const char *, bool> cases[] = {
        {"https://localhost/", true},           {"https://LOCALHOST/", true},
        {"https://127.5.6.7/", true},           {"https://[::1]/", true},
        {"https://[0:0:0:0:0:0:0:1]/", true},   {"https://127.1/", false},
        {"https://localhost./", false},         {"https://127.0.0.01/", false},
        {"https://[::ffff:127.0.0.1]/", false}, {"http://example.com/", false},
    };
    for (const auto &[url, direct] : cases) {
        SCOPED_TRACE(url);
        EXPECT_EQ(!proxy_for(*parse_url(url)).has_value(), direct);
    }
}

TEST(ProxyFor, VariableBySchemeAndBypassList) {
    ProxyEnvironment env({{"HTTPS_PROXY", ""},
                          {"https_proxy", "secure:1"},
                          {"http_proxy", "plain:2"},
                          {"no_proxy", "internal.example"}});
    EXPECT_EQ(proxy_for(*parse_url("https://a.example/")), "secure:1");
    EXPECT_EQ(proxy_for(*parse_url("wss://a.example/")), "secure:1");
    EXPECT_EQ(proxy_for(*parse_url("http://a.example/")), "plain:2");
    EXPECT_EQ(proxy_for(*parse_url("ws://a.example/")), "plain:2");
    EXPECT_EQ(proxy_for(*parse_url("https://api.Internal.Example/")), std::nullopt);
}

TEST(ProxyFor, NothingSetIsDirect) {
    ProxyEnvironment env;
    EXPECT_EQ(proxy_for(*parse_url("https://example.com/")), std::nullopt);
}

TEST(ProxyAddress, Table) {
    struct Case {
        const char *value;
        const char *host;  // nullptr: an error
        int port;
        const char *error;
    };
    const Case cases[] = {
        {"proxy:3128", "proxy", 3128, nullptr},
        {"https://proxy", "proxy", 443, nullptr},
        {"http://u:p@proxy:8080/ignored", "proxy", 8080, nullptr},
        {"socks5://proxy:1080", nullptr, 0, "server must be http(s), got \"socks5://proxy:1080\""},
        {"socks5://user:secret@proxy:1080", nullptr, 0,
         "server must be http(s), got \"socks5://proxy:1080\""},
        {"user:secret@proxy:x1", nullptr, 0, "bad port in \"http://proxy:x1\""},
        {"http://a@b:pw@proxy:99999/x@y", nullptr, 0, "bad port in \"http://proxy:99999/x@y\""},
        // Credentials that the authority rule alone would leave in the message.
        {"http://bob:se?cret@proxy:3128", nullptr, 0, "bad port in \"http://proxy:3128\""},
        {"http://x://u:p@proxy", nullptr, 0, "bad port in \"http://x://proxy\""},
        {"ftp://u:p@h?q@proxy", nullptr, 0, "server must be http(s), got \"ftp://proxy\""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.value);
        const auto r = proxy_address(c.value);
        if (c.host == nullptr) {
            ASSERT_FALSE(r.ok());
            EXPECT_EQ(r.error(), c.error);
        } else {
            ASSERT_TRUE(r.ok()) << r.error();
            EXPECT_EQ(r->host, c.host);
            EXPECT_EQ(r->port, c.port);
        }
    }
}

TEST(ProxyAuthorization, FromTheRawValue) {
    const std::pair<const char *, std::optional<std::string>> cases[] = {
        {"proxy:3128", std::nullopt},
        {"http://proxy:3128/a@b", std::nullopt},
        {"http://us%40er:p+w@proxy:3128", "Basic dXNAZXI6cCB3"},  // "us@er:p w"
        {"user:pass@proxy", "Basic dXNlcjpwYXNz"},
        {"http://a@b:c@proxy", "Basic YUBiOmM="},  // up to the last "@"
        {"http://x://u:p@proxy", "Basic dTpw"},    // after the last "://"
        {"http://u:%ff@proxy", "Basic dTrvv70="},  // "u:" U+FFFD
    };
    for (const auto &[value, expected] : cases) {
        SCOPED_TRACE(value);
        EXPECT_EQ(proxy_authorization(value), expected);
    }
}

TEST(ServerName, DnsNameElseIpAddress) {
    struct Case {
        const char *host;
        bool valid;
        const char *dns;
        const char *ip;
    };
    const Case cases[] = {
        {"example.com", true, "example.com", ""},
        {"Example.COM.", true, "Example.COM", ""},
        {"ip6-localhost", true, "ip6-localhost", ""},
        {"a_b.example", true, "a_b.example", ""},
        {"127.0.0.1", true, "", "127.0.0.1"},
        {"::1", true, "", "::1"},
        {"bad host", false, "", ""},
        {"-a.example", false, "", ""},
        {"a-.example", false, "", ""},
        {"a..b", false, "", ""},
        {"127.1", false, "", ""},
        {"01.2.3.4", false, "", ""},
        {"fe80::1%lo", false, "", ""},
        {"", false, "", ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.host);
        const auto name = server_name(c.host);
        ASSERT_EQ(name.has_value(), c.valid);
        if (!name) continue;
        EXPECT_EQ(name->dns, c.dns);
        EXPECT_EQ(name->ip, c.ip);
    }
    EXPECT_TRUE(is_dns_name(std::string(63, 'a') + ".b"));
    EXPECT_FALSE(is_dns_name(std::string(64, 'a') + ".b"));
}
