/*
 * Answers the health check: the handler passes a request's method and path to healthz_response and
 * returns what that builds.
 */
#include "bridge/healthz.hpp"

#include <memory>

namespace sorvendale {

WebResponse healthz_response(std::string_view method, std::string_view path) {
    // Both comparisons are exact: "get" or "/healthz/" gets the 404 too.
    if (method != "GET" || path != "/healthz") return not_found_response();
    WebResponse response;
    response.status = 200;
    response = set_header(std::move(response), "content-type", "application/json");
    return set_body(std::move(response), R"({"ok":true})");
}

namespace {

class HealthzHandler final : public WebHandler {
public:
    asio::awaitable<WebResponse> call(WebRequest request) override {
        co_return healthz_response(request.method, request.path);
    }
};

}  // namespace

WebHandlerPtr healthz_service() { return std::make_shared<HealthzHandler>(); }

}  // namespace sorvendale
