#include "platform/std_streams.hpp"

namespace sorvendale::platform {

// Standard handles are not reused numbers here, and there is no SIGPIPE.
void prepare_std_streams() {}

}  // namespace sorvendale::platform
