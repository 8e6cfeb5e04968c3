#pragma once
// A notification-area icon with a popup menu, owned by a hidden window whose message loop runs
// on the calling thread (Windows).

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "util/result.hpp"

namespace sorvendale::platform {

// The tooltip's room in UTF-16 units, its terminating zero not counted.
inline constexpr std::size_t notify_tooltip_units = 127;

// How many units of `text` to keep so that at most `max_units` remain and no surrogate pair is
// split.
std::size_t utf16_cut(std::u16string_view text, std::size_t max_units);

struct NotifyMenuItem {
    enum class Kind : std::uint8_t { Text, Check, Separator };
    Kind kind = Kind::Text;
    std::string text;
    bool enabled = true;
};

// An icon image made from 8-bit RGBA pixels, rows from the top.
class NotifyIconImage {
public:
    struct Handle;
    // None when the system refuses to make it.
    static std::shared_ptr<const NotifyIconImage> from_rgba(int width, int height,
                                                            std::span<const std::uint8_t> rgba);
    explicit NotifyIconImage(std::unique_ptr<Handle> handle);
    ~NotifyIconImage();
    const Handle &handle() const { return *handle_; }
    void *native_handle() const;  // the system's icon handle (an HICON)

private:
    std::unique_ptr<Handle> handle_;
};

// Everything here but `waker()` is for the thread that made the loop.
class NotifyIconLoop {
public:
    struct Handlers {
        std::function<void()> woken;                   // after a wake-up that `waker()` posted
        std::function<void(std::size_t item)> chosen;  // a menu item (its index) was chosen
        // The session ends (sign-out or shut-down); when this returns the process may be ended.
        std::function<void()> session_ending;
    };

    static Result<std::unique_ptr<NotifyIconLoop>> create(Handlers handlers);
    virtual ~NotifyIconLoop() = default;

    // Thread-safe, never blocks: queues one wake-up for the loop; ignored once it is gone.
    virtual std::function<void()> waker() = 0;

    // The menu that a click on the icon opens.
    virtual void set_menu(const std::vector<NotifyMenuItem> &items) = 0;
    virtual void set_item_text(std::size_t item, std::string_view text) = 0;
    virtual void set_item_enabled(std::size_t item, bool enabled) = 0;
    virtual void set_item_checked(std::size_t item, bool checked) = 0;

    // Adds the icon to the notification area; it is added again whenever the area restarts.
    virtual bool show_icon(std::shared_ptr<const NotifyIconImage> image, std::string_view tooltip) = 0;
    virtual bool shown() const = 0;
    virtual bool set_icon(std::shared_ptr<const NotifyIconImage> image) = 0;
    virtual bool set_tooltip(std::string_view tooltip) = 0;  // cut to what the area holds
    virtual void remove_icon() = 0;

    // Runs the message loop until `quit`; gives its exit code.
    virtual int run() = 0;
    virtual void quit(int code) = 0;
};

}  // namespace sorvendale::platform
