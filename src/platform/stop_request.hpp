#pragma once
// Requests from the user or the system that this program stop.

#include <boost/asio/awaitable.hpp>

namespace sorvendale::platform {

// Completes at the next request to stop: on POSIX systems SIGINT (Ctrl-C), SIGTERM or SIGHUP; on
// Windows Ctrl-C in the console, the console window being closed, sign-out or shutdown. From the
// first call on, these requests no longer end the process by themselves, for the rest of its
// life: a second one while the program is stopping leaves the stop orderly. (Windows still ends
// the process a few seconds after a close, sign-out or shutdown; until then the program has time
// to stop on its own.) Throws when listening cannot be set up.
boost::asio::awaitable<void> next_stop_request();

}  // namespace sorvendale::platform
