#pragma once
// The events other threads send into the tray's main-thread loop, and the proxy that sends them.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace sorvendale {

struct UserEvent {
    enum class Kind : std::uint8_t {
        Refresh,  // the app state changed: redraw the tray
        Menu,     // a menu item was clicked
        Quit,     // the app is stopping: remove the icon and leave the loop
    };
    Kind kind = Kind::Refresh;
    std::string menu_id;  // the clicked item's identifier, for Menu

    static UserEvent refresh() { return {Kind::Refresh, {}}; }
    static UserEvent menu(std::string id) { return {Kind::Menu, std::move(id)}; }
    static UserEvent quit() { return {Kind::Quit, {}}; }
};

namespace detail {
struct TrayChannel;
}

// Copyable, usable from any thread. A send once the loop is gone is ignored.
class TrayProxy {
public:
    void send(UserEvent event) const;

private:
    friend class TrayEvents;
    explicit TrayProxy(std::shared_ptr<detail::TrayChannel> channel) : channel_(std::move(channel)) {}
    std::shared_ptr<detail::TrayChannel> channel_;
};

// The menu's click handler: forwards the clicked item's identifier as a Menu event.
void forward_menu_event(const TrayProxy &proxy, std::string item_id);

// The loop's side of the channel. Made on the main thread before the loop runs, so that proxies
// can be handed out first; events sent before the loop starts wait for it.
class TrayEvents {
public:
    TrayEvents();
    ~TrayEvents();
    TrayEvents(const TrayEvents &) = delete;
    TrayEvents &operator=(const TrayEvents &) = delete;

    TrayProxy proxy() const;

    // Loop side, main thread only.
    // `wake` is called (under the channel's lock, from the sending thread) for the first event
    // queued after each `take`; it must only post a wake-up into the loop.
    void attach(std::function<void()> wake);
    std::vector<UserEvent> take();       // everything queued, oldest first
    std::vector<UserEvent> wait_take();  // as take, waiting until there is something
    void close();                        // detaches the loop; later sends are ignored

private:
    std::shared_ptr<detail::TrayChannel> channel_;
};

}  // namespace sorvendale
