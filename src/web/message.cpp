/*
 * Builds HTTP answers and reads fields out of requests. The builders take a response by value and
 * hand it back changed, so calls chain by moving; they add headers through set_header, which
 * replaces an entry of the same name. The readers give an empty string for a missing value, so
 * callers can't tell missing from empty.
 */
#include "web/message.hpp"

#include <algorithm>

#include "util/text.hpp"

namespace sorvendale {

namespace {

char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool is_visible_text(std::string_view value) {
    return std::all_of(value.begin(), value.end(), [](char ch) {
        const auto c = static_cast<unsigned char>(ch);
        return c == '\t' || (c >= 0x20 && c <= 0x7E);
    });
}

}  // namespace

bool header_differs(std::string_view name, std::string_view other) {
    if (name.size() != other.size()) return true;
    for (std::size_t i = 0; i < name.size(); ++i) {
        if (ascii_lower(name[i]) != ascii_lower(other[i])) return true;
    }
    return false;
}

WebResponse set_header(WebResponse response, std::string name, std::string value) {
    // Erasing comes first because the comparison reads `name`, which the next line moves from. A
    // replaced header thus goes to the end of the list.
    std::erase_if(response.headers, [&](const auto &h) { return !header_differs(h.first, name); });
    response.headers.emplace_back(std::move(name), std::move(value));
    return response;
}

WebResponse set_cookie_header(WebResponse response, std::string value) {
    // Replaces an earlier cookie header instead of adding a second.
    return set_header(std::move(response), "set-cookie", std::move(value));
}

WebResponse set_body(WebResponse response, std::string bytes) {
    response.body = std::move(bytes);
    return response;
}

WebResponse text_response(std::uint16_t status, std::string_view text) {
    WebResponse response;
    response.status = status;
    response = set_header(std::move(response), "content-type", "text/plain; charset=utf-8");
    response = set_header(std::move(response), "x-content-type-options", "nosniff");
    std::string body(text);
    body += '\n';
    return set_body(std::move(response), std::move(body));
}

WebResponse redirect_response(std::string location) {
    WebResponse response;
    response.status = 303;
    return set_header(std::move(response), "location", std::move(location));
}

WebResponse not_found_response() { return text_response(404, "404 page not found"); }

std::string header_text(const WebRequest &request, std::string_view name) {
    const auto it = request.headers.find(name);
    if (it == request.headers.end()) return std::string();
    const std::string_view value = it->value();
    if (!is_visible_text(value)) return std::string();
    return std::string(value);
}

std::string form_value(const WebRequest &request, std::string_view name) {
    // This prefix test is case-sensitive, and a content type with refused bytes reads as empty and
    // so leads to the query.
    if (header_text(request, "content-type").starts_with("application/x-www-form-urlencoded")) {
        for (const auto &[n, v] : parse_form(utf8_lossy(request.body))) {
            // The first match wins even with an empty value; the query is then not consulted.
            if (n == name) return v;
        }
    }
    return pair_value(request.query, name);
}

}  // namespace sorvendale
