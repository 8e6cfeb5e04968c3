/*
 * Keeps an icon with a popup menu in the Windows notification area, driven by a hidden window.
 * Messages reach window_proc, which finds the loop object through the window's user data and
 * passes them to handle; there they turn into handler calls, an opened menu or a re-added icon.
 * The function that waker gives out touches only the shared WakeTarget, so it may run on other
 * threads and outlive the loop. Image and tooltip are stored so that the icon can be added again
 * after a taskbar restart.
 */
#include <windows.h>
// After windows.h:
#include <shellapi.h>

#include <atomic>
#include <cstring>
#include <mutex>

#include "platform/notify_icon.hpp"
#include "platform/os_error.hpp"
#include "platform/win_util.hpp"

namespace sorvendale::platform {

// Has no destructor of its own; ~NotifyIconImage destroys the icon.
struct NotifyIconImage::Handle {
    HICON icon = nullptr;
};

NotifyIconImage::NotifyIconImage(std::unique_ptr<Handle> handle) : handle_(std::move(handle)) {}

void *NotifyIconImage::native_handle() const { return handle_->icon; }

NotifyIconImage::~NotifyIconImage() {
    if (handle_ && handle_->icon) DestroyIcon(handle_->icon);
}

std::shared_ptr<const NotifyIconImage> NotifyIconImage::from_rgba(int width, int height,
                                                                  std::span<const std::uint8_t> rgba) {
    // Four bytes per pixel, so 16 by 16 needs exactly 1024. Widening before the multiplication
    // keeps the product from overflowing int.
    if (width <= 0 || height <= 0 || rgba.size() != std::size_t(width) * std::size_t(height) * 4) return {};
    // A 32-bit top-down DIB in BGRA order; the alpha channel makes the monochrome mask unused.
    BITMAPV5HEADER header{};
    header.bV5Size = sizeof header;
    header.bV5Width = width;
    // A negative height puts the top row first, as in the input.
    header.bV5Height = -height;
    header.bV5Planes = 1;
    header.bV5BitCount = 32;
    header.bV5Compression = BI_BITFIELDS;
    header.bV5RedMask = 0x00FF0000;
    header.bV5GreenMask = 0x0000FF00;
    header.bV5BlueMask = 0x000000FF;
    header.bV5AlphaMask = 0xFF000000;
    void *bits = nullptr;
    HDC screen = GetDC(nullptr);
    // `bits` points into memory that belongs to the bitmap, so it is valid only until
    // DeleteObject.
    HBITMAP color = CreateDIBSection(screen, reinterpret_cast<const BITMAPINFO *>(&header), DIB_RGB_COLORS,
                                     &bits, nullptr, 0);
    ReleaseDC(nullptr, screen);
    if (color == nullptr || bits == nullptr) {
        if (color) DeleteObject(color);
        return {};
    }
    auto *out = static_cast<std::uint8_t *>(bits);
    for (std::size_t i = 0; i < rgba.size(); i += 4) {
        // The masks above put blue in the lowest byte: the input bytes 10 20 30 FF are stored as
        // 30 20 10 FF.
        out[i + 0] = rgba[i + 2];
        out[i + 1] = rgba[i + 1];
        out[i + 2] = rgba[i + 0];
        out[i + 3] = rgba[i + 3];
    }
    HBITMAP mask = CreateBitmap(width, height, 1, 1, nullptr);
    ICONINFO info{};
    info.fIcon = TRUE;
    info.hbmColor = color;
    info.hbmMask = mask;
    HICON icon = mask ? CreateIconIndirect(&info) : nullptr;
    // CreateIconIndirect makes its own copies of both bitmaps, so they are deleted whether or not
    // it succeeded.
    DeleteObject(color);
    if (mask) DeleteObject(mask);
    if (icon == nullptr) return {};
    auto handle = std::make_unique<Handle>();
    handle->icon = icon;
    return std::make_shared<const NotifyIconImage>(std::move(handle));
}

namespace {

constexpr UINT k_icon_message = WM_APP + 1;  // notifications from the notification area
constexpr UINT k_wake_message = WM_APP + 2;  // wake-ups posted by other threads
constexpr UINT k_icon_id = 1;
constexpr wchar_t k_class_name[] = L"SorvendaleBridgeNotifyWindow";

// The window handle as seen by other threads; null once the window is gone.
struct WakeTarget {
    std::mutex mutex;
    HWND window = nullptr;
};

// Built in two steps: the constructor only stores the handlers, and open makes the window. The
// destructor therefore also copes with a loop whose open failed.
class WinNotifyIconLoop final : public NotifyIconLoop {
public:
    explicit WinNotifyIconLoop(Handlers handlers)
        : handlers_(std::move(handlers)), wake_(std::make_shared<WakeTarget>()) {}

    // The order matters. The icon is removed while the window that identifies it exists, and the
    // wake target is cleared before that window goes. With the user data at zero, messages sent by
    // DestroyWindow go to DefWindowProcW instead of an object being destroyed.
    ~WinNotifyIconLoop() override {
        remove_icon();
        if (menu_) DestroyMenu(menu_);
        {
            std::lock_guard lock(wake_->mutex);
            wake_->window = nullptr;
        }
        if (window_) {
            SetWindowLongPtrW(window_, GWLP_USERDATA, 0);
            DestroyWindow(window_);
        }
    }

    Status open() {
        taskbar_created_ = RegisterWindowMessageW(L"TaskbarCreated");
        HINSTANCE instance = GetModuleHandleW(nullptr);
        WNDCLASSEXW cls{};
        cls.cbSize = sizeof cls;
        cls.lpfnWndProc = &WinNotifyIconLoop::window_proc;
        cls.hInstance = instance;
        cls.lpszClassName = k_class_name;
        // The class stays registered, so a later loop in the same process finds it there and uses
        // it.
        if (!RegisterClassExW(&cls) && GetLastError() != ERROR_CLASS_ALREADY_EXISTS)
            return fail("notification window class: " + os_error_text(last_os_error()));
        // A top-level window, never shown: only those receive "TaskbarCreated" and the
        // end-of-session messages.
        window_ = CreateWindowExW(0, k_class_name, L"Sorvendale Bridge", WS_OVERLAPPED, 0, 0, 0, 0, nullptr,
                                  nullptr, instance, nullptr);
        if (window_ == nullptr) return fail("notification window: " + os_error_text(last_os_error()));
        // Messages sent during CreateWindowExW arrive before this and get the default handling.
        SetWindowLongPtrW(window_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
        std::lock_guard lock(wake_->mutex);
        wake_->window = window_;
        return {};
    }

    std::function<void()> waker() override {
        return [target = wake_] {
            // Held across the post, so the destructor cannot destroy the window between the test
            // and PostMessageW.
            std::lock_guard lock(target->mutex);
            if (target->window) PostMessageW(target->window, k_wake_message, 0, 0);
        };
    }

    // Command ids follow the position in `items`, separators counted: for Text, Separator, Text
    // the two entries get 1 and 3, and `chosen` reports 0 and 2. Check items start unmarked until
    // set_item_checked.
    void set_menu(const std::vector<NotifyMenuItem> &items) override {
        if (menu_) DestroyMenu(menu_);
        menu_ = CreatePopupMenu();
        if (menu_ == nullptr) return;
        for (std::size_t i = 0; i < items.size(); ++i) {
            const NotifyMenuItem &item = items[i];
            if (item.kind == NotifyMenuItem::Kind::Separator) {
                AppendMenuW(menu_, MF_SEPARATOR, 0, nullptr);
                continue;
            }
            const std::wstring text = win::widen(item.text);
            AppendMenuW(menu_, MF_STRING | (item.enabled ? MF_ENABLED : MF_GRAYED), command_of(i),
                        text.c_str());
        }
    }

    void set_item_text(std::size_t item, std::string_view text) override {
        if (!menu_) return;
        std::wstring wide = win::widen(text);
        MENUITEMINFOW info{};
        info.cbSize = sizeof info;
        info.fMask = MIIM_STRING;
        info.dwTypeData = wide.data();
        // FALSE looks the item up by command id, not by position.
        SetMenuItemInfoW(menu_, command_of(item), FALSE, &info);
    }

    void set_item_enabled(std::size_t item, bool enabled) override {
        if (menu_) EnableMenuItem(menu_, command_of(item), MF_BYCOMMAND | (enabled ? MF_ENABLED : MF_GRAYED));
    }

    void set_item_checked(std::size_t item, bool checked) override {
        if (menu_)
            CheckMenuItem(menu_, command_of(item), MF_BYCOMMAND | (checked ? MF_CHECKED : MF_UNCHECKED));
    }

    bool show_icon(std::shared_ptr<const NotifyIconImage> image, std::string_view tooltip) override {
        if (!image) return false;
        image_ = std::move(image);
        tooltip_ = fit_tooltip(tooltip);
        wanted_ = true;
        // Without a notification area yet (early at sign-in) the icon comes with "TaskbarCreated".
        add_icon();
        return true;
    }

    // Tells what was asked for, not what the shell displays: it is also true while there is no
    // notification area.
    bool shown() const override { return wanted_; }

    bool set_icon(std::shared_ptr<const NotifyIconImage> image) override {
        if (!wanted_) return false;
        // Stored before the shell is asked, so that a later add_icon brings the new image even if
        // this change fails.
        image_ = std::move(image);
        if (!image_) return false;
        NOTIFYICONDATAW data = icon_data();
        data.uFlags = NIF_ICON;
        data.hIcon = image_->handle().icon;
        return Shell_NotifyIconW(NIM_MODIFY, &data) != FALSE;
    }

    bool set_tooltip(std::string_view tooltip) override {
        if (!wanted_) return false;
        tooltip_ = fit_tooltip(tooltip);
        NOTIFYICONDATAW data = icon_data();
        data.uFlags = NIF_TIP | NIF_SHOWTIP;
        copy_tooltip(data);
        return Shell_NotifyIconW(NIM_MODIFY, &data) != FALSE;
    }

    void remove_icon() override {
        if (!wanted_) return;
        wanted_ = false;
        NOTIFYICONDATAW data = icon_data();
        Shell_NotifyIconW(NIM_DELETE, &data);
        // Released only after NIM_DELETE, because this may be the last owner of the icon handle.
        image_.reset();
    }

    int run() override {
        MSG msg;
        for (;;) {
            // The null window takes in every message of this thread. The result is 0 for WM_QUIT,
            // whose wParam carries the code given to quit, and -1 on failure.
            const BOOL got = GetMessageW(&msg, nullptr, 0, 0);
            if (got == 0) return static_cast<int>(msg.wParam);
            if (got == -1) return 1;
            TranslateMessage(&msg);
            DispatchMessageW(&msg);
        }
    }

    // Acts on the calling thread's queue, so it works only from the loop's thread. Messages
    // already posted are still handled before run returns.
    void quit(int code) override { PostQuitMessage(code); }

private:
    // Counted from one because TrackPopupMenuEx returns 0 when nothing was chosen; open_menu takes
    // the one off again.
    static UINT_PTR command_of(std::size_t item) { return UINT_PTR(item) + 1; }

    static std::wstring fit_tooltip(std::string_view text) {
        std::wstring wide = win::widen(text);
        const std::u16string_view units(reinterpret_cast<const char16_t *>(wide.data()), wide.size());
        // A text of 130 units is cut to 127, or to 126 if the 127th is a high surrogate.
        wide.resize(utf16_cut(units, notify_tooltip_units));
        return wide;
    }

    // Window and id together identify the icon to the shell, so adding, changing and deleting all
    // start from here.
    NOTIFYICONDATAW icon_data() const {
        NOTIFYICONDATAW data{};
        data.cbSize = sizeof data;
        data.hWnd = window_;
        data.uID = k_icon_id;
        return data;
    }

    void copy_tooltip(NOTIFYICONDATAW &data) const {
        static_assert(sizeof data.szTip / sizeof data.szTip[0] == notify_tooltip_units + 1);
        // Copies the terminating zero too: at most 128 units, as fit_tooltip leaves no more than
        // 127.
        std::memcpy(data.szTip, tooltip_.c_str(), (tooltip_.size() + 1) * sizeof(wchar_t));
    }

    bool add_icon() {
        NOTIFYICONDATAW data = icon_data();
        data.uFlags = NIF_MESSAGE | NIF_ICON | NIF_TIP | NIF_SHOWTIP;
        data.uCallbackMessage = k_icon_message;
        data.hIcon = image_ ? image_->handle().icon : nullptr;
        copy_tooltip(data);
        if (!Shell_NotifyIconW(NIM_ADD, &data)) return false;
        // Needed after each NIM_ADD, since handle decodes the version 4 layout of the icon's
        // messages.
        data.uVersion = NOTIFYICON_VERSION_4;
        Shell_NotifyIconW(NIM_SETVERSION, &data);
        return true;
    }

    // The documented way: the window in the foreground while the menu is open, and a message
    // posted after it so that a click elsewhere closes it.
    void open_menu(int x, int y) {
        if (!menu_) return;
        SetForegroundWindow(window_);
        const UINT align = GetSystemMetrics(SM_MENUDROPALIGNMENT) ? TPM_RIGHTALIGN : TPM_LEFTALIGN;
        // Returns once the menu closes. Until then the menu's own message loop keeps dispatching,
        // so handle can be entered again, for example by a wake-up. TPM_RETURNCMD gives the choice
        // as the result instead of a WM_COMMAND message.
        const BOOL command =
            TrackPopupMenuEx(menu_, align | TPM_BOTTOMALIGN | TPM_RIGHTBUTTON | TPM_RETURNCMD | TPM_NONOTIFY,
                             x, y, window_, nullptr);
        PostMessageW(window_, WM_NULL, 0, 0);
        if (command > 0 && handlers_.chosen) handlers_.chosen(std::size_t(command) - 1);
    }

    LRESULT handle(UINT message, WPARAM wparam, LPARAM lparam) {
        if (message == k_wake_message) {
            if (handlers_.woken) handlers_.woken();
            return 0;
        }
        if (message == k_icon_message) {
            // Version 4: the event in the low word, the anchor point in wparam.
            const UINT event = LOWORD(lparam);
            // The coordinates go through short because they are negative on a monitor left of or
            // above the primary one: the word 0xFFF6 means -10.
            if (event == NIN_SELECT || event == WM_CONTEXTMENU)
                open_menu(static_cast<short>(LOWORD(wparam)), static_cast<short>(HIWORD(wparam)));
            return 0;
        }
        // The number is assigned at run time, so it cannot be a case label. Without the zero test,
        // a failed registration would match WM_NULL, which open_menu posts.
        if (message == taskbar_created_ && taskbar_created_ != 0) {
            if (wanted_) add_icon();
            return 0;
        }
        switch (message) {
            case WM_QUERYENDSESSION:
                return TRUE;
            case WM_ENDSESSION:
                // wparam is zero when the session does not end after all.
                if (wparam && handlers_.session_ending) handlers_.session_ending();
                return 0;
            case WM_CLOSE:
                return 0;  // only Quit ends the loop
            default:
                return DefWindowProcW(window_, message, wparam, lparam);
        }
    }

    static LRESULT CALLBACK window_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
        // Windows calls a plain function, so the object has to be recovered from the window.
        auto *self = reinterpret_cast<WinNotifyIconLoop *>(GetWindowLongPtrW(window, GWLP_USERDATA));
        if (self == nullptr) return DefWindowProcW(window, message, wparam, lparam);
        return self->handle(message, wparam, lparam);
    }

    Handlers handlers_;
    std::shared_ptr<WakeTarget> wake_;
    HWND window_ = nullptr;
    HMENU menu_ = nullptr;
    UINT taskbar_created_ = 0;
    bool wanted_ = false;  // the icon is meant to be in the notification area
    std::shared_ptr<const NotifyIconImage> image_;
    std::wstring tooltip_;
};

}  // namespace

Result<std::unique_ptr<NotifyIconLoop>> NotifyIconLoop::create(Handlers handlers) {
    auto loop = std::make_unique<WinNotifyIconLoop>(std::move(handlers));
    if (Status opened = loop->open(); !opened) return opened.failure();
    return std::unique_ptr<NotifyIconLoop>(std::move(loop));
}

}  // namespace sorvendale::platform
