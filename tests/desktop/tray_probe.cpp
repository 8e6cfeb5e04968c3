// Test program: runs the tray loop over a fake model steered through standard input.
//
// Usage: tray_probe [LOG_PATH]
// Input lines: "code N", "autostart 0|1", "autostart-fails TEXT", "menu ID", "refresh", "quit",
// "locale" (answered with "locale LC_NUMERIC-NAME").
// "quit" (and the end of input) cancels the app as Ctrl-C would. Output lines name each call
// the tray makes: "snapshot code=N autostart=B", "open TARGET", "set-autostart B", "quit",
// and at the end "exit N".

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "desktop/tray_loop.hpp"

using namespace sorvendale;

namespace {

void say(const std::string &line) {
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

class ProbeModel final : public TrayModel {
public:
    ProbeModel(std::string log_path, TrayProxy proxy)
        : log_path_(std::move(log_path)), proxy_(std::move(proxy)) {}

    StatusSnapshot snapshot() override {
        std::lock_guard lock(mutex_);
        StatusSnapshot s;
        s.code = code_;
        s.autostart = autostart_;
        s.log_path = log_path_;
        say("snapshot code=" + std::to_string(s.code) + " autostart=" + std::to_string(int(s.autostart)));
        return s;
    }
    std::string control_page_url() override { return "http://127.0.0.1:47301/?k=probe-key"; }
    std::string server() override { return "https://sorvendale.test//"; }
    std::string log_path() override { return log_path_; }
    Status set_autostart(bool on) override {
        Status result;
        {
            std::lock_guard lock(mutex_);
            if (autostart_error_) {
                result = fail(*autostart_error_);
            } else {
                autostart_ = on;
            }
        }
        say("set-autostart " + std::to_string(int(on)));
        proxy_.send(UserEvent::refresh());
        return result;
    }
    void quit() override {
        say("quit");
        proxy_.send(UserEvent::quit());
    }
    void open_url(const std::string &target) override {
        if (!target.empty()) say("open " + target);
    }

    // One input line; false at "quit".
    bool command(const std::string &line) {
        const auto space = line.find(' ');
        const std::string word = line.substr(0, space);
        const std::string arg = space == std::string::npos ? "" : line.substr(space + 1);
        if (word == "quit") {
            proxy_.send(UserEvent::quit());
            return false;
        }
        if (word == "locale") {
            say(std::string("locale ") + std::setlocale(LC_NUMERIC, nullptr));
            return true;
        }
        if (word == "menu") {
            proxy_.send(UserEvent::menu(arg));
            return true;
        }
        {
            std::lock_guard lock(mutex_);
            if (word == "code") code_ = static_cast<std::uint8_t>(std::atoi(arg.c_str()));
            if (word == "autostart") autostart_ = arg == "1";
            if (word == "autostart-fails") autostart_error_ = arg;
        }
        proxy_.send(UserEvent::refresh());
        return true;
    }

private:
    std::mutex mutex_;
    std::uint8_t code_ = 1;
    bool autostart_ = false;
    std::optional<std::string> autostart_error_;
    const std::string log_path_;
    TrayProxy proxy_;
};

}  // namespace

int main(int argc, char **argv) {
    TrayEvents events;
    ProbeModel model(argc > 1 ? argv[1] : "", events.proxy());
    std::thread input([&model] {
        std::string line;
        while (std::getline(std::cin, line)) {
            if (!model.command(line)) return;
        }
        model.command("quit");
    });
    input.detach();
    const int code = run_tray_loop(model, events);
    say("exit " + std::to_string(code));
    std::_Exit(code);
}
