/*
 * Tests the helpers that build responses and read requests, with no server running. Response
 * helpers take a response and return the changed one, so calls can be nested, and header lists are
 * compared in order and with exact spelling. Request helpers give an empty string when they find
 * nothing usable, so a caller cannot tell an absent field from an empty or rejected one.
 */
#include "web/message.hpp"

#include <gtest/gtest.h>

using namespace sorvendale;

namespace {

using Headers = std::vector<std::pair<std::string, std::string>>;

WebResponse with_headers(Headers headers) {
    WebResponse r;
    r.headers = std::move(headers);
    return r;
}

}  // namespace

// Replacing removes each entry whose name matches without regard to case, then appends the new one
// at the end in the caller's spelling. Setting "X-a" to 5 on x-a, x-b, x-A, x-c thus leaves x-b,
// x-c, X-a. A longer name such as x-ab is not a match.
TEST(SetHeader, ReplacesIgnoringCaseAndAppends) {
    const struct {
        Headers before;
        const char *name;
        const char *value;
        Headers after;
    } cases[] = {
        {{}, "x-a", "1", {{"x-a", "1"}}},
        {{{"X-A", "old"}, {"x-b", "2"}}, "x-a", "new", {{"x-b", "2"}, {"x-a", "new"}}},
        {{{"x-a", "1"}, {"x-b", "2"}, {"x-A", "3"}, {"x-c", "4"}},
         "X-a",
         "5",
         {{"x-b", "2"}, {"x-c", "4"}, {"X-a", "5"}}},
        {{{"x-ab", "1"}}, "x-a", "2", {{"x-ab", "1"}, {"x-a", "2"}}},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(set_header(with_headers(c.before), c.name, c.value).headers, c.after) << c.name;
    }
}

TEST(SetHeader, CookieAndBody) {
    WebResponse r = set_cookie_header(with_headers({{"Set-Cookie", "old=1"}}), "s=2; HttpOnly");
    r = set_body(set_body(std::move(r), "first"), "second");
    EXPECT_EQ(r.headers, (Headers{{"set-cookie", "s=2; HttpOnly"}}));
    EXPECT_EQ(r.body, "second");
}

TEST(HeaderDiffers, Cases) {
    EXPECT_FALSE(header_differs("Content-Type", "content-type"));
    EXPECT_FALSE(header_differs("", ""));
    EXPECT_TRUE(header_differs("x-a", "x-b"));
    EXPECT_TRUE(header_differs("x-a", "x-ab"));
    EXPECT_TRUE(header_differs("\xC4", "\xE4"));  // only ASCII letters fold
}

TEST(Builders, TextRedirectNotFound) {
    const WebResponse text = text_response(403, "forbidden");
    EXPECT_EQ(text.status, 403);
    EXPECT_EQ(text.headers, (Headers{{"content-type", "text/plain; charset=utf-8"},
                                     {"x-content-type-options", "nosniff"}}));
    EXPECT_EQ(text.body, "forbidden\n");

    const WebResponse redirect = redirect_response("/?done=1");
    EXPECT_EQ(redirect.status, 303);
    EXPECT_EQ(redirect.headers, (Headers{{"location", "/?done=1"}}));
    EXPECT_EQ(redirect.body, "");

    const WebResponse missing = not_found_response();
    EXPECT_EQ(missing.status, 404);
    // Compares with the 403 answer's headers, so both builders must keep sending the same content
    // type and nosniff fields.
    EXPECT_EQ(missing.headers, text.headers);
    EXPECT_EQ(missing.body, "404 page not found\n");
}

// With a repeated field the first value wins. A value holding a DEL or a non-ASCII byte reads as
// empty as a whole, while a tab is accepted.
TEST(HeaderText, Cases) {
    WebRequest r;
    r.headers.insert("X-Twice", "first");
    r.headers.insert("x-twice", "second");
    r.headers.insert("x-high", "caf\xC3\xA9");
    r.headers.insert("x-tab", "a\tb");
    r.headers.insert("x-del", "a\x7F");
    r.headers.insert("x-empty", "");
    const struct {
        const char *name;
        const char *expected;
    } cases[] = {
        {"x-twice", "first"}, {"X-TWICE", "first"}, {"x-high", ""}, {"x-tab", "a\tb"},
        {"x-del", ""},        {"x-empty", ""},      {"absent", ""},
    };
    for (const auto &c : cases) EXPECT_EQ(header_text(r, c.name), c.expected) << c.name;
}

// A name found in a form body wins over the query even when its value is empty: "f=&f=2" gives ""
// and not "query". The query is used when the body lacks the name or the content type does not
// match. Parameters after the type are allowed, but the type itself is compared with case, so
// "Application/..." falls back to the query.
TEST(FormValue, BodyOrQuery) {
    const struct {
        const char *content_type;  // nullptr: no header
        const char *body;
        const char *query;
        const char *name;
        const char *expected;
    } cases[] = {
        {"application/x-www-form-urlencoded; charset=UTF-8", "f=body", "f=query", "f", "body"},
        {"Application/x-www-form-urlencoded", "f=body", "f=query", "f", "query"},
        {"application/x-www-form-urlencoded", "f=body", "", "f", "body"},
        {"application/x-www-form-urlencoded", "g=1", "f=query", "f", "query"},
        {"application/x-www-form-urlencoded", "f=&f=2", "f=query", "f", ""},
        {"application/x-www-form-urlencoded", "f=caf\xC3\xA9+%C3%A9", "", "f", "caf\xC3\xA9 \xC3\xA9"},
        {"application/x-www-form-urlencoded", "f=\xFF", "", "f", "\xEF\xBF\xBD"},
        {"text/plain", "f=body", "", "f", ""},
        {nullptr, "f=body", "f=query", "f", "query"},
        {"application/x-www-form-urlencoded", "", "", "f", ""},
    };
    for (const auto &c : cases) {
        WebRequest r;
        if (c.content_type) r.headers.insert("content-type", c.content_type);
        r.body = c.body;
        r.query = parse_form(c.query);
        EXPECT_EQ(form_value(r, c.name), c.expected)
            << (c.content_type ? c.content_type : "(none)") << " " << c.body;
    }
}
