#include "client/session.hpp"

namespace sorvendale {

// Placeholder until the device session is built: every attempt fails at once.
boost::asio::awaitable<SessionEnd> run_session(BridgeStatePtr, const StopToken &) {
    co_return SessionEnd{false, "the device session is not available in this build yet"};
}

}  // namespace sorvendale
