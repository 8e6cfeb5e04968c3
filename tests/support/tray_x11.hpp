#pragma once
// Fixtures for the tray tests: a child process steered through its standard input, a private
// Xvfb display, X tools run on it, and screenshots read back as pixels.

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/sandbox.hpp"

namespace sorvendale::testing {

using EnvChanges = std::map<std::string, std::optional<std::string>>;

// The absolute path of a program found on PATH; "" when none.
std::string find_program(const std::string &name);

// Polls `done` every 50 ms until it holds or the time is up; gives its last answer.
template <class F>
bool wait_until(F done, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        if (done()) return true;
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

// A running child with piped standard input; its standard output is split into lines and its
// standard error kept whole, both read in the background. Killed at the end if still running.
class ChildProcess {
public:
    ChildProcess(const std::vector<std::string> &argv, const EnvChanges &env = {});
    ~ChildProcess();
    ChildProcess(const ChildProcess &) = delete;
    ChildProcess &operator=(const ChildProcess &) = delete;

    void write_line(const std::string &line);
    std::size_t line_count() const;
    // Waits for a line equal to `line` among the lines from index `from` on.
    bool wait_for_line(const std::string &line, std::chrono::milliseconds timeout, std::size_t from = 0);
    std::string out() const;
    std::string err() const;
    // The exit code once the child has ended (-1 for a signal); none when the time is up.
    std::optional<int> wait_exit(std::chrono::milliseconds timeout);

private:
    void read_outputs(int out_fd, int err_fd);

    pid_t pid_ = -1;
    int in_fd_ = -1;
    std::optional<int> exit_code_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::string> lines_;
    std::string partial_, err_;
    std::thread reader_;
};

// A private X server (Xvfb) on a display number of its own choosing.
class XvfbDisplay {
public:
    explicit XvfbDisplay(int width = 640, int height = 480);
    ~XvfbDisplay();
    XvfbDisplay(const XvfbDisplay &) = delete;
    XvfbDisplay &operator=(const XvfbDisplay &) = delete;

    const std::string &name() const { return name_; }  // ":N"
    EnvChanges env() const;  // DISPLAY set, every other way to a desktop session removed

private:
    pid_t pid_ = -1;
    std::string name_;
};

// Runs an X tool (found on PATH) on the display to its end.
ProcessResult run_x_tool(const XvfbDisplay &display, const std::vector<std::string> &argv);

// The windows that `xdotool search --onlyvisible FIELD REGEX` finds (FIELD "--name", "--classname"...).
std::vector<std::string> visible_windows(const XvfbDisplay &display, const std::string &field,
                                         const std::string &regex);

struct Rect {
    int x = 0, y = 0, width = 0, height = 0;
};
std::optional<Rect> window_rect(const XvfbDisplay &display, const std::string &window);

// The title of the tray menu's window.
inline constexpr const char *k_tray_menu_title = "^Sorvendale Bridge menu$";

// The app's mapped windows other than its menu: its docked icon, if any.
std::vector<std::string> tray_icon_windows(const XvfbDisplay &display);

// The docked icon's window, once it is mapped inside the tray host within `timeout`.
std::optional<std::string> docked_icon_window(const XvfbDisplay &display, std::chrono::milliseconds timeout);

struct Pixel {
    std::uint8_t r = 0, g = 0, b = 0;
    friend bool operator==(const Pixel &, const Pixel &) = default;
};

struct Image {
    int width = 0, height = 0;
    std::vector<Pixel> pixels;  // rows from the top
    Pixel at(int x, int y) const { return pixels[std::size_t(y) * std::size_t(width) + std::size_t(x)]; }
    Image crop(const Rect &r) const;
    friend bool operator==(const Image &, const Image &) = default;
};

// The whole screen, through ImageMagick's `import -window root`; none when that fails.
std::optional<Image> screenshot(const XvfbDisplay &display);

}  // namespace sorvendale::testing
