/*
 * Builds dashboard links by trimming the server's trailing slashes before appending: "host//" with
 * "/x" gives "host/app/x", and an empty path "host/app".
 */
#include "desktop/app_urls.hpp"

namespace sorvendale {

std::string_view without_trailing_slashes(std::string_view server) {
    while (!server.empty() && server.back() == '/') server.remove_suffix(1);
    return server;
}

std::string dashboard_url(std::string_view server, std::string_view path) {
    std::string url(without_trailing_slashes(server));
    url += "/app";
    url += path;
    return url;
}

}  // namespace sorvendale
