/*
 * Answers requests to the control page and carries out its form posts. A request enters through
 * handle_panel_request, passes the host, origin and key checks in gated, and reaches route, which
 * draws the page, reports the status or hands a post with a valid CSRF token to form_action. The
 * actions work on the shared AppContext and answer with a redirect to "/", so reloading the page
 * does not repeat a post. Failures travel as text in that redirect and show up as the notice on
 * the next page.
 */
#include "desktop/panel_service.hpp"

#include <memory>

#include "client/pair_device.hpp"
#include "config/files.hpp"
#include "desktop/bridge_runs.hpp"
#include "desktop/panel_csrf.hpp"
#include "desktop/panel_document.hpp"
#include "desktop/panel_gates.hpp"
#include "platform/computer_name.hpp"
#include "util/json_writer.hpp"
#include "util/text.hpp"

namespace sorvendale {

namespace {

constexpr std::string_view k_open_from_icon =
    "Open this page from the Sorvendale Bridge icon (or run `sorvendale app`).";

// The policy has to match what the page does: it needs inline styles, inline script (also for the
// unpair form's onsubmit), fetches from its own origin and form posts to itself. Dropping one of
// these stops that part in the browser without an error on this side.
WebResponse with_policy_headers(WebResponse response) {
    response = set_header(std::move(response), "x-frame-options", "DENY");
    response = set_header(std::move(response), "cache-control", "no-store");
    response = set_header(std::move(response), "referrer-policy", "same-origin");
    return set_header(std::move(response), "content-security-policy",
                      "default-src 'none'; style-src 'unsafe-inline'; script-src 'unsafe-inline'; "
                      "connect-src 'self'; img-src 'self' data:; form-action 'self'; base-uri 'none'; "
                      "frame-ancestors 'none'");
}

WebResponse content_response(std::string content_type, std::string body) {
    return set_body(set_header(WebResponse{}, "content-type", std::move(content_type)), std::move(body));
}

// An error such as "pairing timed out" becomes "/?error=pairing+timed+out", which
// control_page_html reads back.
WebResponse done_redirect(const Status &outcome) {
    return redirect_response(outcome ? std::string("/?") : error_location(outcome.error()));
}

asio::awaitable<Status> pair_action(AppContextPtr ctx, const WebRequest &request, Duration limit) {
    const std::string code = form_value(request, "code");
    const std::string name(trim(form_value(request, "name")));
    const std::string driver = form_value(request, "driver");
    const std::string kdeconnect_device(trim(form_value(request, "kdeconnect_device")));

    // Checked before the code is used, so a form left open in another tab cannot replace an
    // existing pairing.
    if (status_snapshot(*ctx).code != status_code(AppStatus::NotPaired)) {
        co_return fail("this computer is already paired; unpair it first");
    }
    if (trim(code).empty()) co_return fail("enter the pairing code from the dashboard");

    PairRequest pairing{ctx->server,       code, name.empty() ? computer_name() : name, driver,
                        kdeconnect_device, "sms"};
    // Two layers: an empty optional means the time limit ran out, while a failed Result inside it
    // means the pairing itself was refused. The outer one has to be tested before it is
    // dereferenced.
    std::optional<Result<PairOutcome>> paired;
    try {
        paired = co_await with_timeout(limit, pair_device(std::move(pairing)));
    } catch (const std::exception &e) {
        // Turned into an ordinary failure so that the message reaches the user through the
        // redirect.
        co_return fail(e.what());
    }
    if (!paired) co_return fail("pairing timed out");
    if (!*paired) co_return paired->failure();
    // Reached only after a successful pairing. The answer reports the pairing; how the run fares
    // is seen through the status.
    co_await start_bridge_run(ctx);
    co_return Status{};
}

Status unpair_action(AppContext &ctx) {
    // The run is stopped before its configuration goes away. If the removal fails, the function
    // returns before setting "not paired", and the user gets the error.
    stop_active_run(ctx);
    if (Status removed = remove_file_if_exists(ctx.config_path); !removed) return removed;
    set_status(ctx, AppStatus::NotPaired,
               "Removed the pairing from this computer. Also remove it under Devices in the dashboard.");
    return {};
}

asio::awaitable<void> retry_action(AppContextPtr ctx) {
    const std::uint8_t code = status_snapshot(*ctx).code;
    // Checked again here because the button may come from a page drawn earlier; in any other state
    // the post is accepted and does nothing.
    if (code == status_code(AppStatus::OtherBridgeRunning) || code == status_code(AppStatus::Failed)) {
        co_await start_bridge_run(ctx);
    }
}

// A path added here also needs its own branch in form_action, where whatever is not matched is
// treated as a retry. A GET to one of these paths ends as not found.
bool is_form_post(const WebRequest &request) {
    if (request.method != "POST") return false;
    const std::string &p = request.path;
    return p == "/pair" || p == "/unpair" || p == "/autostart" || p == "/retry";
}

asio::awaitable<WebResponse> form_action(AppContextPtr ctx, const WebRequest &request, PanelLimits limits) {
    const std::string &path = request.path;
    if (path == "/pair") co_return done_redirect(co_await pair_action(ctx, request, limits.pair_limit));
    if (path == "/unpair") co_return done_redirect(unpair_action(*ctx));
    if (path == "/autostart")
        co_return done_redirect(set_autostart_notify(*ctx, form_value(request, "on") == "1"));
    co_await retry_action(ctx);
    co_return redirect_response("/?");
}

// Steps 4 and 5: the route, and the cookie that a key in "k" brings.
asio::awaitable<WebResponse> route(AppContextPtr ctx, const WebRequest &request, PanelLimits limits,
                                   const std::optional<std::string> &cookie) {
    WebResponse response;
    if (request.method == "GET" && request.path == "/") {
        response = content_response("text/html; charset=utf-8", control_page_html(*ctx, request));
    } else if (request.method == "GET" && request.path == "/status.json") {
        response = content_response("application/json", status_document(status_snapshot(*ctx)));
    } else if (is_form_post(request)) {
        // Compared before form_action runs, so a refused post changes nothing. The page's forms
        // carry a token derived from the same panel key, so no token has to be stored.
        if (!ct_eq(form_value(request, "csrf"), csrf_token(ctx->panel_key))) {
            co_return text_response(403, "forbidden");
        }
        response = co_await form_action(ctx, request, limits);
    } else {
        response = not_found_response();
    }
    // Set only when this request brought the key in "k" and was not a GET of "/", which gated
    // answers itself.
    if (cookie) response = set_cookie_header(std::move(response), *cookie);
    co_return response;
}

// The request is held by reference; it lives in the frame of handle_panel_request, which waits
// until this coroutine and those it calls have finished.
asio::awaitable<WebResponse> gated(AppContextPtr ctx, const WebRequest &request, PanelLimits limits) {
    if (!host_allowed(header_text(request, "host"))) co_return text_response(403, "forbidden host");
    if (!origin_allowed(header_text(request, "origin"))) co_return text_response(403, "forbidden origin");

    const std::string key = pair_value(request.query, "k");
    std::optional<std::string> cookie;
    if (!key.empty() && ct_eq(key, ctx->panel_key)) {
        cookie = panel_cookie_text(key);
        if (request.method == "GET" && request.path == "/") {
            // Takes the key out of the address: GET "/?k=KEY" gets the cookie and a redirect to
            // "/", and the follow-up request is let in by the cookie.
            co_return set_cookie_header(redirect_response("/"), *cookie);
        }
    } else {
        // A missing or wrong "k" is not refused outright; a valid cookie still opens the page.
        const auto sent = panel_cookie_value(request);
        if (!sent || !ct_eq(*sent, ctx->panel_key)) co_return text_response(403, k_open_from_icon);
    }
    co_return co_await route(std::move(ctx), request, limits, cookie);
}

class PanelService final : public WebHandler {
public:
    PanelService(AppContextPtr ctx, PanelLimits limits) : ctx_(std::move(ctx)), limits_(limits) {}
    asio::awaitable<WebResponse> call(WebRequest request) override {
        // Not a coroutine itself: the context and request are passed by value into the one it
        // returns, which therefore does not depend on this handler staying alive.
        return handle_panel_request(ctx_, std::move(request), limits_);
    }

private:
    AppContextPtr ctx_;
    PanelLimits limits_;
};

}  // namespace

WebHandlerPtr panel_service(AppContextPtr ctx, PanelLimits limits) {
    return std::make_shared<PanelService>(std::move(ctx), limits);
}

asio::awaitable<WebResponse> handle_panel_request(AppContextPtr ctx, WebRequest request, PanelLimits limits) {
    // The one place the policy headers are added, so refusals and not-found answers get them as
    // well as the page.
    co_return with_policy_headers(co_await gated(std::move(ctx), request, limits));
}

std::string status_document(const StatusSnapshot &snapshot) {
    std::string doc = "{\"code\":" + std::to_string(snapshot.code);
    // The page's script reads a missing detail as an empty string.
    if (!snapshot.detail.empty()) {
        doc += ",\"detail\":";
        json::append_string(doc, snapshot.detail);
    }
    doc += ",\"state\":";
    json::append_string(doc, status_label(snapshot.code));
    doc += "}\n";
    return doc;
}

std::string control_page_html(AppContext &ctx, const WebRequest &request) {
    // The values are given by position and have to follow the field order of PageInputs. The
    // temporary lasts until rendering is done.
    return render_control_page({status_snapshot(ctx), pair_value(request.query, "error"),
                                csrf_token(ctx.panel_key), ctx.server, computer_name()});
}

}  // namespace sorvendale
