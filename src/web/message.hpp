#pragma once
// The request and answer records that handlers of the local HTTP server work with, the
// builders of common answers, and the request accessors.

#include <boost/beast/http/fields.hpp>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "web/form.hpp"

namespace sorvendale {

struct WebRequest {
    // As received: names compare ignoring ASCII case, values of one name in arrival order.
    boost::beast::http::fields headers;
    std::string method;  // exactly as sent
    std::string path;    // without the query, not percent-decoded; empty for an authority target
    FormPairs query;     // parse_form of the part after the first "?"
    std::string body;    // at most 1,048,576 bytes
};

struct WebResponse {
    std::vector<std::pair<std::string, std::string>> headers;  // lower-case names, in order
    std::string body;
    std::uint16_t status = 200;
};

// True when the names differ ignoring ASCII case.
bool header_differs(std::string_view name, std::string_view other);

// Drops every header named `name` (ignoring case), then appends (name, value).
WebResponse set_header(WebResponse response, std::string name, std::string value);
WebResponse set_cookie_header(WebResponse response, std::string value);
WebResponse set_body(WebResponse response, std::string bytes);

// `status`, "content-type" text/plain UTF-8, "x-content-type-options" nosniff, body text + "\n".
WebResponse text_response(std::uint16_t status, std::string_view text);
// 303 with only a "location" header and an empty body.
WebResponse redirect_response(std::string location);
// 404 "404 page not found".
WebResponse not_found_response();

// The first value of the header; empty when absent or when it holds a byte other than tab
// and 0x20-0x7E.
std::string header_text(const WebRequest &request, std::string_view name);

// The field from a form body when the content type starts with
// "application/x-www-form-urlencoded" and the body has it, else from the query; empty when
// neither has it.
std::string form_value(const WebRequest &request, std::string_view name);

}  // namespace sorvendale
