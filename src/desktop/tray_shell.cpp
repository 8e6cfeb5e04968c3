// The tray on the notification area's own interface (Windows).

#include <map>
#include <memory>
#include <optional>

#include "desktop/tray_gui.hpp"
#include "desktop/tray_handler.hpp"
#include "desktop/tray_icons.hpp"
#include "platform/notify_icon.hpp"

namespace sorvendale {
namespace {

using platform::NotifyIconImage;
using platform::NotifyIconLoop;
using platform::NotifyMenuItem;

std::shared_ptr<const NotifyIconImage> tray_icon_image(bool connected) {
    return NotifyIconImage::from_rgba(tray_icon_size, tray_icon_size, tray_icon_pixels(connected));
}

// Translates the identifiers of menu items into positions in the loop's menu. It keeps only a
// reference to the loop, which must outlive it.
class ShellTrayView final : public TrayView {
public:
    ShellTrayView(NotifyIconLoop &loop, std::map<std::string_view, std::size_t> items)
        : loop_(loop), items_(std::move(items)) {}

    void set_status_text(std::string_view text) override {
        loop_.set_item_text(item(tray_status_item_id), text);
    }
    void set_approvals_enabled(bool enabled) override {
        loop_.set_item_enabled(item(action_id(TrayAction::OpenApprovals)), enabled);
    }
    void set_autostart_checked(bool checked) override {
        loop_.set_item_checked(item(action_id(TrayAction::ToggleAutostart)), checked);
    }

    bool build_icon() override {
        auto image = images(false);
        if (!image) return false;
        return loop_.show_icon(std::move(image), "Sorvendale Bridge");
    }
    bool has_icon() const override { return loop_.shown(); }
    void set_icon(bool connected) override { loop_.set_icon(images(connected)); }
    void set_tooltip(std::string_view text) override { loop_.set_tooltip(text); }
    void drop_icon() override { loop_.remove_icon(); }

private:
    static std::string_view action_id(TrayAction action) {
        return tray_menu_table()[static_cast<std::size_t>(action)].id;
    }
    // Throws for an identifier that has no item. The three looked up here are in every layout,
    // while "show-log" may be absent.
    std::size_t item(std::string_view id) const { return items_.at(id); }

    // Each image is made once and kept: the icon is switched on every refresh.
    std::shared_ptr<const NotifyIconImage> images(bool connected) {
        auto &slot = connected ? connected_ : other_;
        // A failed creation leaves the slot empty, so the next call tries again.
        if (!slot) slot = tray_icon_image(connected);
        return slot;
    }

    NotifyIconLoop &loop_;
    std::map<std::string_view, std::size_t> items_;
    std::shared_ptr<const NotifyIconImage> connected_, other_;
};

}  // namespace

// Prepares the menu and the handlers, creates the loop from them, then connects the view to it and
// handles the start event before running. The exit code is 0 when a Quit or the session's end came
// before the loop was entered, otherwise what the loop returns.
std::optional<int> run_gui_tray_loop(TrayModel &model, TrayEvents &events, const std::string &,
                                     const std::function<void()> &session_end) {
    const std::vector<TrayMenuItem> layout = tray_menu_layout(!model.log_path().empty());
    std::vector<NotifyMenuItem> menu;
    std::map<std::string_view, std::size_t> items;
    for (const TrayMenuItem &spec : layout) {
        NotifyMenuItem item;
        item.kind = spec.kind == TrayMenuItem::Kind::Separator ? NotifyMenuItem::Kind::Separator
                    : spec.kind == TrayMenuItem::Kind::Check   ? NotifyMenuItem::Kind::Check
                                                               : NotifyMenuItem::Kind::Text;
        item.text = spec.text;
        item.enabled = spec.enabled;
        // The position is read before the push, and a separator uses one up without getting an
        // entry: "open-control-page" is 2, after the status line at 0 and a separator at 1.
        if (spec.kind != TrayMenuItem::Kind::Separator) items[spec.id] = menu.size();
        menu.push_back(std::move(item));
    }

    // Empty at first, because the handlers capture them by reference and are themselves needed to
    // create the loop. The order also matters at the end: handler and view are destroyed before
    // the loop they refer to.
    std::unique_ptr<NotifyIconLoop> loop;
    std::unique_ptr<ShellTrayView> view;
    std::unique_ptr<TrayHandler> handler;
    bool done = false;
    const TrayProxy proxy = events.proxy();
    const auto leave = [&] {
        // Set first, so that a later wake-up or session end returns at once.
        done = true;
        events.close();
        loop->quit(0);
    };
    const auto drain = [&] {
        if (done) return;
        for (const UserEvent &event : events.take()) {
            if (tray_event_handler(*handler, event) == LoopControl::Exit) return leave();
        }
    };
    NotifyIconLoop::Handlers handlers;
    handlers.woken = drain;
    handlers.chosen = [&](std::size_t index) {
        // One menu item was pushed for each layout entry, so the loop's index fits the layout as
        // well.
        const TrayMenuItem &spec = layout.at(index);
        if (spec.id != tray_status_item_id) forward_menu_event(proxy, std::string(spec.id));
    };
    // Signing out or shutting down: what Quit does, in its order, before the system may end us.
    handlers.session_ending = [&] {
        if (done) return;
        // Calls the handler directly instead of queueing a Quit, so the icon is gone and the
        // channel closed before session_end runs, all within this one call.
        run_tray_action(model, TrayAction::Quit);
        tray_event_handler(*handler, UserEvent::quit());
        leave();
        if (session_end) session_end();
    };
    auto made = NotifyIconLoop::create(std::move(handlers));
    // Nothing has been taken from the channel yet, so the caller's plain loop still finds the
    // queued events.
    if (!made) return std::nullopt;
    loop = std::move(*made);
    loop->set_menu(menu);
    view = std::make_unique<ShellTrayView>(*loop, std::move(items));
    handler = std::make_unique<TrayHandler>(TrayHandler{model, *view, tray_menu_table()});

    // The start event comes first; events sent before it wait in the channel.
    tray_event_handler(*handler, LoopStarted{});
    events.attach(loop->waker());
    // Events queued before the attach called no waker. Draining after it leaves no gap; draining
    // first could strand an event sent in between until the next wake-up.
    drain();
    // A Quit that was already waiting has been handled by the drain, and the loop is then not
    // entered.
    const int code = done ? 0 : loop->run();
    if (!done) events.close();
    view->drop_icon();
    return code;
}

}  // namespace sorvendale
