/*
 * Holds the limits, path splitting and answer writing that the device and admin connection loops
 * share. Each loop reads a request within the limits, picks an answer by path, and lets
 * write_answer decide whether to go on.
 */
#pragma once
// Reading requests and writing JSON answers, shared by both listeners.

#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <chrono>

#include "registry.hpp"
#include "ws_session.hpp"

namespace devserver {

inline constexpr std::size_t k_body_limit = 1 << 20;
inline constexpr auto k_request_time = std::chrono::seconds(30);

// Without a '?', find gives npos and substr keeps the whole target.
inline std::string_view path_of(std::string_view target) { return target.substr(0, target.find('?')); }

template <class Stream>
asio::awaitable<bool> write_answer(Stream &stream, const http::request<http::string_body> &request,
                                   Answer answer) {
    http::response<http::string_body> response{static_cast<http::status>(answer.status), request.version()};
    response.set(http::field::content_type, "application/json");
    response.keep_alive(request.keep_alive());
    response.body() = to_text(answer.body);
    // Sets the content length from the body, so it must follow it.
    response.prepare_payload();
    auto [ec, n] = co_await http::async_write(stream, response, k_tuple);
    co_return !ec && response.keep_alive();
}

}  // namespace devserver
