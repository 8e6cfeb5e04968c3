#pragma once
// Between the HTTP library's messages and the records handlers see.

#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>

#include "web/message.hpp"

namespace sorvendale {

using WireRequest = boost::beast::http::request<boost::beast::http::string_body>;
using WireResponse = boost::beast::http::response<boost::beast::http::string_body>;

// Method, path and query from the request line, headers as received, the body read.
WebRequest to_web_request(WireRequest wire);

// The answer as sent for a request of HTTP version `version` (10 or 11): a status outside
// 100-999 becomes 500, header entries with an invalid name or value are left out, and the
// body goes out with its length set.
WireResponse to_wire_response(WebResponse response, unsigned version);

}  // namespace sorvendale
