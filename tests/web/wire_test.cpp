/*
 * Checks the conversion of a parsed wire request into the WebRequest that handlers receive. The
 * target is split into path and query, and the request's headers and body are taken over. The wire
 * request is moved in, so each case builds a new one.
 */
#include "web/wire.hpp"

#include <gtest/gtest.h>

using namespace sorvendale;

TEST(ToWebRequest, MethodPathAndQueryFromTheTarget) {
    const struct {
        const char *method;
        const char *target;
        const char *path;
        FormPairs query;
    } cases[] = {
        {"GET", "/status.json?k=a%20b&k=z", "/status.json", {{"k", "a b"}, {"k", "z"}}},
        {"POST", "/", "/", {}},
        {"get", "/a?", "/a", {}},
        {"GET", "/a?b=1?c=2", "/a", {{"b", "1?c=2"}}},
        {"GET", "/p%20q", "/p%20q", {}},
        {"GET", "http://127.0.0.1:47301", "/", {}},
        {"GET", "http://h/x/y?q=1", "/x/y", {{"q", "1"}}},
        {"GET", "http://h?q=1", "/", {{"q", "1"}}},
        {"CONNECT", "127.0.0.1:443", "", {}},
        {"OPTIONS", "*", "*", {}},
        {"GET", "/a#b?c=1", "/a", {}},
        {"GET", "/a?c=1#f&d=2", "/a", {{"c", "1"}}},
        {"GET", "http://h#f", "/", {}},
    };
    // The fragment is cut off first, so "/a#b?c=1" has no query. A full URL loses scheme and host,
    // and an empty path then becomes "/". The path stays percent-encoded while query pairs are
    // decoded.
    for (const auto &c : cases) {
        WireRequest wire;
        wire.method_string(c.method);
        wire.target(c.target);
        const WebRequest r = to_web_request(std::move(wire));
        EXPECT_EQ(r.method, c.method) << c.target;
        EXPECT_EQ(r.path, c.path) << c.target;
        EXPECT_EQ(r.query, c.query) << c.target;
    }
}

TEST(ToWebRequest, HeadersAndBodyTakenOver) {
    WireRequest wire;
    wire.method_string("POST");
    wire.target("/");
    wire.insert("X-A", "1");
    wire.insert("x-a", "2");
    wire.body() = "payload";
    const WebRequest r = to_web_request(std::move(wire));
    std::vector<std::string> values;
    // Walks all fields of that name, ignoring case, to show that repeated ones survive in the
    // order they arrived.
    for (auto [it, end] = r.headers.equal_range("x-a"); it != end; ++it) values.emplace_back(it->value());
    EXPECT_EQ(values, (std::vector<std::string>{"1", "2"}));
    EXPECT_EQ(r.body, "payload");
}
