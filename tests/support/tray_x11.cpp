/*
 * Runs real programs for the tray tests and reads back what they do. ChildProcess forks a program,
 * hands its two output pipes to a reader thread, and shares the collected text with the waiting
 * test through one mutex and condition variable. XvfbDisplay starts an X server and waits for its
 * display number, so a constructed object already has a usable name. The X helpers all go through
 * run_x_tool, which adds the display's environment, and then parse the tool's output into window
 * ids, rectangles or pixels.
 */
#include "support/tray_x11.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <stdexcept>


namespace sorvendale::testing {
namespace {

// The result points into the strings of `texts`, so that vector must outlive it and stay
// unchanged. The closing null is the end mark that the exec calls look for.
std::vector<char *> pointers(std::vector<std::string> &texts) {
    std::vector<char *> out;
    out.reserve(texts.size() + 1);
    for (auto &t : texts) out.push_back(t.data());
    out.push_back(nullptr);
    return out;
}

// The negative pid signals the whole process group, which takes in what the child itself started.
// The second kill reaches a child that has not yet run setpgid and so leads no group. The blocking
// waitpid then reaps it, so the pid must not be waited for again.
void stop_group(pid_t pid) {
    ::kill(-pid, SIGKILL);
    ::kill(pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
}

}  // namespace

// The first directory on PATH with a match wins, as in a shell. Without PATH the two usual
// directories are tried.
std::string find_program(const std::string &name) {
    const char *path = std::getenv("PATH");
    std::istringstream dirs(path != nullptr ? path : "/usr/bin:/bin");
    for (std::string dir; std::getline(dirs, dir, ':');) {
        const auto candidate = std::filesystem::path(dir) / name;
        if (::access(candidate.c_str(), X_OK) == 0) return candidate.string();
    }
    return "";
}

// argv[0] has to be a path, since execve does not search PATH. A program that cannot be started
// does not throw here: the child ends with code 127, which wait_exit reports.
ChildProcess::ChildProcess(const std::vector<std::string> &argv, const EnvChanges &env) {
    int in[2], out[2], err[2];
    // Close-on-exec keeps these descriptors out of other programs started meanwhile; a stray copy
    // of a write end would hold back end of file. The copies dup2 makes on 0, 1 and 2 lose the
    // flag and survive the exec.
    if (::pipe2(in, O_CLOEXEC) || ::pipe2(out, O_CLOEXEC) || ::pipe2(err, O_CLOEXEC))
        throw std::runtime_error("pipe failed");
    // All strings are built before the fork. Between fork and exec the child should not allocate,
    // because another thread may have held the allocator's lock at the moment of the fork.
    std::vector<std::string> env_texts = environment_with(env), args = argv;
    auto envp = pointers(env_texts);
    auto argp = pointers(args);
    pid_ = ::fork();
    if (pid_ < 0) throw std::runtime_error("fork failed");
    if (pid_ == 0) {
        ::dup2(in[0], 0);
        ::dup2(out[1], 1);
        ::dup2(err[1], 2);
        ::setpgid(0, 0);
        ::execve(argp[0], argp.data(), envp.data());
        // _exit leaves without running the exit handlers or flushing the stdio buffers copied from
        // the parent.
        _exit(127);
    }
    ::close(in[0]);
    ::close(out[1]);
    ::close(err[1]);
    in_fd_ = in[1];
    ::signal(SIGPIPE, SIG_IGN);
    // The thread takes over both read ends and closes them itself; they are passed by value
    // because the arrays end with the constructor.
    reader_ = std::thread([this, o = out[0], e = err[0]] { read_outputs(o, e); });
}

// A known exit code means the pid has been reaped and may belong to another process, so it is not
// signalled. The join comes last because the reader runs until both outputs reach end of file,
// which killing the child brings about.
ChildProcess::~ChildProcess() {
    if (in_fd_ >= 0) ::close(in_fd_);
    if (!exit_code_) stop_group(pid_);
    reader_.join();
}

void ChildProcess::read_outputs(int out_fd, int err_fd) {
    pollfd fds[2] = {{out_fd, POLLIN, 0}, {err_fd, POLLIN, 0}};
    int open = 2;
    while (open > 0) {
        // There is no timeout, so a failed poll is taken as an interruption and tried again.
        if (::poll(fds, 2, -1) < 0) continue;
        for (auto &p : fds) {
            if (p.fd < 0 || p.revents == 0) continue;
            char buf[4096];
            const ssize_t n = ::read(p.fd, buf, sizeof buf);
            // Zero is end of file and a negative result an error; both finish this stream. poll
            // ignores a negative descriptor, so the other stream goes on alone until `open`
            // reaches 0.
            if (n <= 0) {
                ::close(p.fd);
                p.fd = -1;
                --open;
                continue;
            }
            std::lock_guard lock(mutex_);
            if (p.fd == err_fd) {
                err_.append(buf, std::size_t(n));
                continue;
            }
            partial_.append(buf, std::size_t(n));
            // A read can end in the middle of a line. With "ab\ncd" the line "ab" is stored and
            // "cd" stays in partial_ until its newline arrives.
            for (auto nl = partial_.find('\n'); nl != std::string::npos; nl = partial_.find('\n')) {
                lines_.push_back(partial_.substr(0, nl));
                partial_.erase(0, nl + 1);
            }
            changed_.notify_all();
        }
    }
}

void ChildProcess::write_line(const std::string &line) {
    const std::string text = line + "\n";
    // A short write counts as failure too. With SIGPIPE ignored since the constructor, writing to
    // a child that has gone gives an error here instead of ending the test program.
    if (::write(in_fd_, text.data(), text.size()) != ssize_t(text.size()))
        throw std::runtime_error("cannot write to the child");
}

std::size_t ChildProcess::line_count() const {
    std::lock_guard lock(mutex_);
    return lines_.size();
}

// Take line_count() before an action and pass it as `from` to skip equal lines printed earlier.
// The search restarts from there at each wakeup, and lines that arrived before the call count as
// well.
bool ChildProcess::wait_for_line(const std::string &line, std::chrono::milliseconds timeout,
                                 std::size_t from) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] {
        for (std::size_t i = from; i < lines_.size(); ++i) {
            if (lines_[i] == line) return true;
        }
        return false;
    });
}

std::string ChildProcess::out() const {
    std::lock_guard lock(mutex_);
    std::string all;
    for (const auto &l : lines_) all += l + "\n";
    return all + partial_;
}

std::string ChildProcess::err() const {
    std::lock_guard lock(mutex_);
    return err_;
}

std::optional<int> ChildProcess::wait_exit(std::chrono::milliseconds timeout) {
    // waitpid hands out a status once, so the first result is kept and later calls answer from it.
    if (exit_code_) return exit_code_;
    wait_until(
        [&] {
            int status = 0;
            if (::waitpid(pid_, &status, WNOHANG) != pid_) return false;
            exit_code_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            return true;
        },
        timeout);
    return exit_code_;
}

XvfbDisplay::XvfbDisplay(int width, int height) {
    const std::string xvfb = find_program("Xvfb");
    if (xvfb.empty()) throw std::runtime_error("Xvfb is not installed");
    int ready[2];
    if (::pipe2(ready, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    // Xvfb gets the pipe's descriptor number as text; the number stays the same across fork and
    // exec. By default the screen argument becomes "640x480x24".
    std::vector<std::string> args = {
        xvfb,        "-displayfd", std::to_string(ready[1]),
        "-screen",   "0",          std::to_string(width) + "x" + std::to_string(height) + "x24",
        "-nolisten", "tcp",        "-noreset"};
    auto argp = pointers(args);
    pid_ = ::fork();
    if (pid_ < 0) throw std::runtime_error("fork failed");
    if (pid_ == 0) {
        ::fcntl(ready[1], F_SETFD, 0);  // the one descriptor Xvfb writes its display number to
        const int null = ::open("/dev/null", O_RDWR);
        ::dup2(null, 0);
        ::dup2(null, 1);
        ::dup2(null, 2);
        ::setpgid(0, 0);
        ::execv(argp[0], argp.data());
        _exit(127);
    }
    ::close(ready[1]);
    std::string number;
    // The number comes byte by byte up to a newline, with up to 15 seconds for each byte. The
    // parent has closed its write end, so an Xvfb that exits early gives end of file and `number`
    // stays empty.
    pollfd p{ready[0], POLLIN, 0};
    char c = 0;
    while (::poll(&p, 1, 15000) > 0 && ::read(ready[0], &c, 1) == 1 && c != '\n') number += c;
    ::close(ready[0]);
    if (number.empty()) {
        stop_group(pid_);
        throw std::runtime_error("Xvfb did not start");
    }
    name_ = ":" + number;
}

// SIGTERM gives the server up to 3 seconds to end by itself. When `ended` is true the polling has
// already reaped it, so stop_group runs in the other case only.
XvfbDisplay::~XvfbDisplay() {
    ::kill(pid_, SIGTERM);
    int status = 0;
    const bool ended = wait_until([&] { return ::waitpid(pid_, &status, WNOHANG) == pid_; },
                                  std::chrono::milliseconds(3000));
    if (!ended) stop_group(pid_);
}

EnvChanges XvfbDisplay::env() const {
    return {
        {"DISPLAY", name_},
        {"WAYLAND_DISPLAY", std::nullopt},
        {"XDG_SESSION_TYPE", std::nullopt},
        {"QT_QPA_PLATFORM", std::nullopt},
        // No D-Bus tray host: icons go to the X11 tray.
        {"DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/sorvendale-test-bus"},
    };
}

ProcessResult run_x_tool(const XvfbDisplay &display, const std::vector<std::string> &argv) {
    std::vector<std::string> args = argv;
    // args[0] becomes the full path. A tool that is not installed leaves "" there.
    args[0] = find_program(argv[0]);
    ProcessOptions opts;
    opts.env = display.env();
    opts.timeout = std::chrono::milliseconds(15000);
    return run_process_sync(args, opts);
}

std::vector<std::string> visible_windows(const XvfbDisplay &display, const std::string &field,
                                         const std::string &regex) {
    const auto r = run_x_tool(display, {"xdotool", "search", "--onlyvisible", field, regex});
    std::vector<std::string> ids;
    std::istringstream lines(r.out);
    for (std::string id; std::getline(lines, id);) {
        if (!id.empty()) ids.push_back(id);
    }
    return ids;
}

std::optional<Rect> window_rect(const XvfbDisplay &display, const std::string &window) {
    const auto r = run_x_tool(display, {"xwininfo", "-id", window});
    if (r.exit_code != 0) return std::nullopt;
    Rect rect;
    // Counts the labels seen, so that output lacking one of the four gives no rectangle instead of
    // one with a zero in it. A line with "Width: 22" sets width to 22, as atoi skips the blanks.
    int found = 0;
    const std::pair<const char *, int *> fields[] = {{"Absolute upper-left X:", &rect.x},
                                                     {"Absolute upper-left Y:", &rect.y},
                                                     {"Width:", &rect.width},
                                                     {"Height:", &rect.height}};
    std::istringstream lines(r.out);
    for (std::string line; std::getline(lines, line);) {
        for (const auto &[label, field] : fields) {
            const auto at = line.find(label);
            if (at == std::string::npos) continue;
            *field = std::atoi(line.c_str() + at + std::strlen(label));
            ++found;
        }
    }
    if (found != 4) return std::nullopt;
    return rect;
}

// The result has the size of `r` even where it reaches past the image; pixels outside are black.
// With x = -1 and width 2, the first column is black and the second is column 0.
Image Image::crop(const Rect &r) const {
    Image out;
    out.width = r.width;
    out.height = r.height;
    for (int y = r.y; y < r.y + r.height; ++y) {
        for (int x = r.x; x < r.x + r.width; ++x) {
            const bool inside = x >= 0 && y >= 0 && x < width && y < height;
            out.pixels.push_back(inside ? at(x, y) : Pixel{});
        }
    }
    return out;
}

std::optional<Image> screenshot(const XvfbDisplay &display) {
    const auto r = run_x_tool(display, {"import", "-window", "root", "-depth", "8", "ppm:-"});
    if (r.exit_code != 0) return std::nullopt;
    // Binary PPM: "P6", width, height, maximum value, one white-space byte, then RGB rows.
    std::size_t at = 0;
    // Reads the next decimal number and leaves `at` on the byte after it. Without digits it gives
    // 0, which fails the check for 255 below.
    auto number = [&]() -> long {
        while (at < r.out.size() && std::isspace(static_cast<unsigned char>(r.out[at]))) ++at;
        long n = 0;
        while (at < r.out.size() && std::isdigit(static_cast<unsigned char>(r.out[at])))
            n = n * 10 + (r.out[at++] - '0');
        return n;
    };
    if (r.out.compare(0, 2, "P6") != 0) return std::nullopt;
    at = 2;
    Image image;
    image.width = int(number());
    image.height = int(number());
    if (number() != 255) return std::nullopt;
    // Exactly one byte is skipped: the pixel data may itself begin with a byte that looks like
    // white space.
    ++at;
    const std::size_t count = std::size_t(image.width) * std::size_t(image.height);
    // Three bytes for each pixel must be there, 12 for a 2 by 2 image, before the loop indexes
    // them.
    if (r.out.size() < at + count * 3) return std::nullopt;
    for (std::size_t i = 0; i < count; ++i, at += 3) {
        image.pixels.push_back(
            {std::uint8_t(r.out[at]), std::uint8_t(r.out[at + 1]), std::uint8_t(r.out[at + 2])});
    }
    return image;
}

}  // namespace sorvendale::testing
