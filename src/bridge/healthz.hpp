#pragma once
// The health endpoint of a running bridge: tells other copies on this computer that a Bridge
// runs here.

#include <string_view>

#include "web/message.hpp"
#include "web/server.hpp"

namespace sorvendale {

// GET "/healthz": 200 {"ok":true} as application/json; anything else 404.
WebResponse healthz_response(std::string_view method, std::string_view path);

// The handler serving healthz_response.
WebHandlerPtr healthz_service();

}  // namespace sorvendale
