#include "desktop/app_tray.hpp"

#include <boost/asio/experimental/awaitable_operators.hpp>

namespace sorvendale {

StatusSnapshot AppTrayModel::snapshot() { return status_snapshot(*ctx_); }
std::string AppTrayModel::control_page_url() { return sorvendale::control_page_url(*ctx_); }
std::string AppTrayModel::server() { return ctx_->server; }
std::string AppTrayModel::log_path() { return ctx_->log_path; }
Status AppTrayModel::set_autostart(bool on) { return set_autostart_notify(*ctx_, on); }
void AppTrayModel::quit() { ctx_->shutdown.cancel(); }
void AppTrayModel::open_url(const std::string &target) { open_url_opt(target); }

namespace {

boost::asio::awaitable<void> forward_changes(TrayProxy proxy, AppContextPtr ctx, ChangeReceiver changes) {
    using namespace boost::asio::experimental::awaitable_operators;
    for (;;) {
        auto woke = co_await (changes.changed() || ctx->shutdown.cancelled());
        if (woke.index() != 0 || !std::get<0>(woke)) break;
        proxy.send(UserEvent::refresh());
    }
    proxy.send(UserEvent::quit());
}

}  // namespace

// Not a coroutine itself: the subscription is made by the caller, before the tray's loop takes
// its first snapshot, so that no change falls between the two.
boost::asio::awaitable<void> forward_state_changes(TrayProxy proxy, AppContextPtr ctx) {
    ChangeReceiver changes = ctx->state_changed.subscribe();
    return forward_changes(std::move(proxy), std::move(ctx), std::move(changes));
}

}  // namespace sorvendale
