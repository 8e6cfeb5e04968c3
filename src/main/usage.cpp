/*
 * Builds the help text printed by `help` and by a start without a command word. usage_text lays
 * the lines out in an array, uses described to pad names up to a column, and joins everything into
 * one string. The server address, the MCP address and the driver list are fetched from their own
 * functions on each call, so they are not spelled out here.
 */
#include "main/usage.hpp"

#include "config/paths.hpp"
#include "driver/driver.hpp"

namespace sorvendale {
namespace {

// A command or driver name with its description starting in column `column`.
std::string described(const std::string &name, std::size_t column, const std::string &description) {
    std::string line = name;
    // Columns count from 1: with column 19, the 9 characters of "  dry-run" get 9 spaces and the
    // description starts at the 19th. A name of 18 characters or more gets no space at all, and
    // the test keeps the unsigned subtraction from wrapping round.
    if (line.size() + 1 < column) line.append(column - 1 - line.size(), ' ');
    return line + description;
}

}  // namespace

std::string usage_text() {
    // Joined directly with /app and /app/devices below, so an address ending in a slash would show
    // two in a row.
    const std::string server = default_server_url();
    // The array takes its size from the entries, so a line can be added without touching the loop;
    // the line count given in the header must then change too.
    const std::string lines[] = {
        "Sorvendale Bridge \u2014 lets your AI agents text from your phone, with your approval.",
        "Keep this computer on and connected to your phone: an iPhone through Messages on a Mac,",
        "or an Android phone through KDE Connect on any computer.",
        "",
        "Usage:",
        "  sorvendale pair <CODE> [--server URL] [--name NAME] [--driver NAME] [--kdeconnect-device ID] "
        "[--messages-service sms|imessage]",
        described("  sorvendale run", 43, "keep this computer connected and deliver texts"),
        described("  sorvendale app [--background]", 43,
                  "run in the background with a tray icon and a control page"),
        described("  sorvendale connect", 43, "how to connect an AI app"),
        "  sorvendale doctor",
        described("  sorvendale test-send <+E164> <text>", 43,
                  "send one message through the driver locally (asks first)"),
        described("  sorvendale service install|uninstall", 44,
                  "start at sign-in (Windows: the tray app; macOS and Linux: a service)"),
        "  sorvendale unpair",
        "  sorvendale version",
        "",
        "Drivers: " + list_drivers(),
        described(
            "  macos-messages", 19,
            "macOS Messages.app with your iPhone (Text Message Forwarding, or iMessage); default on macOS"),
        described(
            "  kdeconnect", 19,
            "KDE Connect with a paired Android phone; default on Windows and Linux, works on macOS too"),
        described("  dry-run", 19, "prints messages instead of sending; for trying things out"),
        "",
        "AI apps connect to " + default_mcp_url() + ". The Sorvendale server keeps their",
        "texts, queues them while this computer or the phone is offline and sends them to",
        "this Bridge, which delivers them. Approvals, history and limits are in the",
        "dashboard at " + server + "/app.",
        "",
        "Get a pairing code at " + server + "/app/devices.",
    };
    std::string text;
    // Adds the line feed to every entry, the last included, so entries carry none of their own and
    // an empty one prints as a blank line.
    for (const auto &line : lines) text += line + "\n";
    return text;
}

}  // namespace sorvendale
