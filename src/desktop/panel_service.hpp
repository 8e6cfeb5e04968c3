#pragma once
// The control page on 127.0.0.1:47301: its four gates, its routes and its form actions.

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <string>

#include "desktop/app_context.hpp"
#include "util/runtime.hpp"
#include "web/message.hpp"
#include "web/server.hpp"

namespace sorvendale {

struct PanelLimits {
    Duration pair_limit = std::chrono::seconds(30);  // the pairing form's whole exchange
};

// The control page's handler; each call holds a reference to the context.
WebHandlerPtr panel_service(AppContextPtr ctx, PanelLimits limits = {});

// Host, origin, key (query field "k" or the qlx_panel cookie) and, for the four form posts, the
// CSRF token; then the route. Never fails: every outcome is an answer carrying the policy headers.
asio::awaitable<WebResponse> handle_panel_request(AppContextPtr ctx, WebRequest request,
                                                  PanelLimits limits = {});

// {"code":N,"detail":"...","state":"..."} compact, "detail" only when not empty, and a line feed.
std::string status_document(const StatusSnapshot &snapshot);

// The document of GET "/".
std::string control_page_html(AppContext &ctx, const WebRequest &request);

}  // namespace sorvendale
