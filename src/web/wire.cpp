/*
 * Converts between library messages and handler records in both directions. Requests are taken
 * apart into a path and a parsed query, with body and headers moved rather than copied. Answers
 * are filtered on the way out, so that a handler's bad status or header entry cannot spoil the
 * message, and their length is set from the actual body.
 */
#include "web/wire.hpp"

#include <algorithm>
#include <string_view>

namespace sorvendale {

namespace http = boost::beast::http;

namespace {

// Views into the string given to split_target, valid only as long as that string.
struct Target {
    std::string_view path;
    std::string_view query;
};

// Origin form "/p?q", absolute form "http://host/p?q" (empty path read as "/"), authority
// form "host:port" (no path), or "*".
Target split_target(std::string_view target) {
    Target parts;
    // A fragment belongs to neither the path nor the query.
    target = target.substr(0, target.find('#'));
    std::string_view rest = target;
    const bool absolute = !target.starts_with('/') && target.find("://") != std::string_view::npos;
    if (absolute) {
        rest.remove_prefix(target.find("://") + 3);
        const std::size_t end = rest.find_first_of("/?");
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end);
    } else if (!target.starts_with('/') && target != "*") {
        return parts;
    }
    const std::size_t q = rest.find('?');
    parts.path = rest.substr(0, q);
    if (q != std::string_view::npos) parts.query = rest.substr(q + 1);
    if (absolute && parts.path.empty()) parts.path = "/";
    return parts;
}

bool is_token_char(unsigned char c) {
    if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) return true;
    return std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
}

bool valid_name(std::string_view name) {
    return !name.empty() && std::all_of(name.begin(), name.end(),
                                        [](char c) { return is_token_char(static_cast<unsigned char>(c)); });
}

bool valid_value(std::string_view value) {
    return std::none_of(value.begin(), value.end(), [](char ch) {
        // Where char is signed, bytes from 0x80 up would be negative and fail the test below
        // without this cast. Refusing CR and LF keeps a value from starting a new header line.
        const auto c = static_cast<unsigned char>(ch);
        return (c < 0x20 && c != '\t') || c == 0x7F;
    });
}

std::string lower_ascii(std::string_view text) {
    std::string out(text);
    for (char &c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

// Answers that carry no body on the wire.
bool bodiless_status(unsigned status) { return status < 200 || status == 204 || status == 304; }

}  // namespace

WebRequest to_web_request(WireRequest wire) {
    WebRequest request;
    request.method = std::string(wire.method_string());
    const Target target = split_target(wire.target());
    request.path = std::string(target.path);
    request.query = parse_form(target.query);
    request.body = std::move(wire.body());
    // Must come after the method and target are copied, because the library stores both inside the
    // header fields moved here.
    request.headers = std::move(wire.base());
    return request;
}

WireResponse to_wire_response(WebResponse response, unsigned version) {
    WireResponse wire;
    wire.version(version);
    const unsigned status = response.status >= 100 && response.status <= 999 ? response.status : 500;
    wire.result(status);
    for (const auto &[name, value] : response.headers) {
        // insert, unlike set, keeps repeated names as separate lines.
        if (valid_name(name) && valid_value(value)) wire.insert(lower_ascii(name), value);
    }
    if (bodiless_status(status)) {
        // Returning early drops any body; prepare_payload would throw on a body with these
        // statuses.
        wire.erase(http::field::content_length);
        return wire;
    }
    wire.body() = std::move(response.body);
    wire.prepare_payload();
    return wire;
}

}  // namespace sorvendale
