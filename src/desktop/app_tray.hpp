#pragma once
// The tray's side of the app: its model over the app's shared record, and the task that turns
// state changes into events for the tray's loop.

#include <boost/asio/awaitable.hpp>

#include "desktop/app_context.hpp"
#include "desktop/tray_events.hpp"
#include "desktop/tray_model.hpp"

namespace sorvendale {

class AppTrayModel final : public TrayModel {
public:
    explicit AppTrayModel(AppContextPtr ctx) : ctx_(std::move(ctx)) {}
    StatusSnapshot snapshot() override;
    std::string control_page_url() override;
    std::string server() override;
    std::string log_path() override;
    Status set_autostart(bool on) override;
    void quit() override;
    void open_url(const std::string &target) override;

private:
    AppContextPtr ctx_;
};

// On the worker's runtime: a Refresh for each change of the state signal (several changes
// folding into one), then a Quit once `shutdown` is cancelled or the signal is gone.
boost::asio::awaitable<void> forward_state_changes(TrayProxy proxy, AppContextPtr ctx);

}  // namespace sorvendale
