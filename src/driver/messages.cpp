/*
 * Checks and sends through Messages.app by running osascript with one of two fixed AppleScript
 * programs. The configured option is first reduced to "imessage" or "sms", and that word selects
 * both the account inside the script and the advice in the error texts. The ready script answers
 * with a word on standard output, while a failed run comes back as an error text that is searched
 * for known error numbers.
 */
#include "driver/kind_steps.hpp"
#include "util/text.hpp"

namespace sorvendale {
namespace {

// A full path, so the program is not looked up on PATH.
constexpr std::string_view k_osascript = "/usr/bin/osascript";

constexpr std::string_view k_automation_hint =
    "allow Sorvendale Bridge, or the terminal you run it from, to control Messages in System Settings "
    "\xe2\x86\x92 Privacy & Security \xe2\x86\x92 Automation";

// Answers "missing" with no account of the wanted service, "ok" at the first enabled one, and
// "disabled" only when every account found reads as turned off. An account whose enabled property
// cannot be read counts as "ok". messages_check compares these words exactly, so change both
// together.
constexpr std::string_view k_ready_script =
    "on run argv\n"
    "\tset wantService to item 1 of argv\n"
    "\ttell application \"Messages\"\n"
    "\t\tif wantService is \"imessage\" then\n"
    "\t\t\tset found to every account whose service type = iMessage\n"
    "\t\telse\n"
    "\t\t\tset found to every account whose service type = SMS\n"
    "\t\tend if\n"
    "\t\tif (count of found) is 0 then return \"missing\"\n"
    "\t\trepeat with theAccount in found\n"
    "\t\t\ttry\n"
    "\t\t\t\tif enabled of theAccount then return \"ok\"\n"
    "\t\t\ton error\n"
    "\t\t\t\treturn \"ok\"\n"
    "\t\t\tend try\n"
    "\t\tend repeat\n"
    "\t\treturn \"disabled\"\n"
    "\tend tell\n"
    "end run";

// The number and the text arrive as argv items, not as script source, so quotes or backslashes in
// a text need no escaping. The item order must match the argument list in messages_send. There is
// no test for a missing account here: the script then fails, and the error goes to
// messages_error_text.
constexpr std::string_view k_send_script =
    "on run argv\n"
    "\tset theNumber to item 1 of argv\n"
    "\tset theText to item 2 of argv\n"
    "\tset wantService to item 3 of argv\n"
    "\ttell application \"Messages\"\n"
    "\t\tif wantService is \"imessage\" then\n"
    "\t\t\tset theAccount to first account whose service type = iMessage\n"
    "\t\telse\n"
    "\t\t\tset theAccount to first account whose service type = SMS\n"
    "\t\tend if\n"
    "\t\tset theTarget to participant theNumber of theAccount\n"
    "\t\tsend theText to theTarget\n"
    "\tend tell\n"
    "end run";

// For an account that exists but is off; messages_account_hint covers the case of no account at
// all.
std::string disabled_text(std::string_view service) {
    if (service == "imessage") {
        return "the iMessage account in Messages.app is turned off: turn it on in Messages \xe2\x86\x92 "
               "Settings \xe2\x86\x92 iMessage on this Mac";
    }
    return "the SMS account in Messages.app is turned off: on your iPhone turn on Text Message Forwarding "
           "for this Mac again";
}

bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        // Only A to Z are folded, without the locale: 'M' becomes 'm', so "iMessage" equals
        // "imessage", while bytes outside that range must match exactly.
        if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
        if (x != y) return false;
    }
    return true;
}

}  // namespace

std::string_view messages_ready_script() { return k_ready_script; }
std::string_view messages_send_script() { return k_send_script; }

std::string messages_automation_hint() { return std::string(k_automation_hint); }

// The lower-case result matters, since the hint functions compare it exactly; an empty or unknown
// option gives "sms".
std::string messages_service(std::string_view option) {
    return equals_ignoring_ascii_case(option, "imessage") ? "imessage" : "sms";
}

bool not_macos(std::string_view os) { return os != "macos"; }

std::string messages_account_hint(std::string_view service) {
    if (service == "imessage") {
        return "no iMessage account in Messages.app: open Messages on this Mac and sign in with your Apple "
               "Account (Messages \xe2\x86\x92 Settings \xe2\x86\x92 iMessage)";
    }
    return "no SMS account in Messages.app: on your iPhone turn on Settings \xe2\x86\x92 Apps \xe2\x86\x92 "
           "Messages \xe2\x86\x92 Text Message Forwarding (Settings \xe2\x86\x92 Messages on iOS 17 and "
           "older) "
           "for this Mac, and sign in to Messages on the Mac with the same Apple Account";
}

// Matches the number anywhere in the text and keeps the original error at the end, so the details
// from osascript are not lost behind the advice.
std::string messages_error_text(std::string_view service, std::string_view error) {
    const std::string e(error);
    if (e.find("-1743") != std::string::npos) {
        return "macOS does not let Sorvendale Bridge control Messages (" + messages_automation_hint() +
               "): " + e;
    }
    if (e.find("-1728") != std::string::npos) return messages_account_hint(service) + ": " + e;
    return "cannot talk to Messages.app: " + e;
}

boost::asio::awaitable<Status> messages_check(Driver driver) {
    const std::string service = messages_service(driver.option);
    // What follows the script becomes its argv, so the service is item 1 here but item 3 in the
    // send script.
    std::vector<std::string> args{"-e", std::string(k_ready_script), service};
    auto run = co_await driver.runner->run_program(std::string(k_osascript), std::move(args));
    if (!run) co_return fail(messages_error_text(service, run.error()));
    const std::string answer = utf8_lossy(*run);
    // Trimmed because osascript ends its output with a line break, which would defeat the
    // comparisons below. The word is a view into the answer, which must outlive it.
    const std::string_view word = trim(answer);
    if (word == "missing") co_return fail(messages_account_hint(service));
    if (word == "disabled") co_return fail(disabled_text(service));
    co_return Status{};
}

boost::asio::awaitable<Status> messages_send(Driver driver, std::string recipient, std::string body) {
    const std::string service = messages_service(driver.option);
    std::vector<std::string> args{"-e", std::string(k_send_script), std::move(recipient), std::move(body),
                                  service};
    auto run = co_await driver.runner->run_program(std::string(k_osascript), std::move(args));
    if (!run) co_return fail(messages_error_text(service, run.error()));
    co_return Status{};
}

}  // namespace sorvendale
