#pragma once
// What the tray reads and steers: implemented over the app's shared record, faked in tests.

#include <string>

#include "desktop/app_status.hpp"
#include "util/result.hpp"

namespace sorvendale {

// Every call comes from the main thread (the tray's event loop).
class TrayModel {
public:
    virtual ~TrayModel() = default;
    virtual StatusSnapshot snapshot() = 0;
    virtual std::string control_page_url() = 0;
    virtual std::string server() = 0;
    virtual std::string log_path() = 0;  // "" when no log file is open
    // Switches start at sign-in and then signals a state change whatever the outcome.
    virtual Status set_autostart(bool on) = 0;
    // Cancels the app's stop token; never waits.
    virtual void quit() = 0;
    // Opens a URL or file with the shell's handler; an empty text does nothing, failures are ignored.
    virtual void open_url(const std::string &target) = 0;
};

}  // namespace sorvendale
