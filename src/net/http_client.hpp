#pragma once
// One HTTP/1.1 request and its answer on a fresh connection (pairing, the health probe).

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "net/open_stream.hpp"
#include "util/result.hpp"
#include "util/runtime.hpp"

namespace sorvendale {

struct HttpResponse {
    std::uint16_t status = 0;
    std::string body;
};

// Added after "host" and "user-agent", in order; names are sent as written (lower case).
using HttpHeaders = std::vector<std::pair<std::string, std::string>>;

inline constexpr Duration k_answer_head_limit = std::chrono::seconds(60);

struct HttpOptions {
    Duration answer_head_limit = k_answer_head_limit;  // counted from sending the request
    ConnectOptions connect;
};

// "sorvendale-bridge/0.4.2"
std::string user_agent();

// Sends one request and gives the answer's status and body; every status is a success. A body
// longer than `max_body` fails with "length limit exceeded". No overall time limit: the
// connection's limits and the answer head's, nothing for the body. The connection is closed
// when the call returns.
asio::awaitable<Result<HttpResponse>> http_request(std::string method, std::string url, HttpHeaders headers,
                                                   std::string body, std::size_t max_body,
                                                   HttpOptions options = {});

}  // namespace sorvendale
