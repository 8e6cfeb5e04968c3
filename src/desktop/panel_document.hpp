#pragma once
// The control page document: one self-contained HTML page drawn from a status snapshot.

#include <string>
#include <string_view>

#include "desktop/app_status.hpp"

namespace sorvendale {

// "&", "<", ">", the double quote and the apostrophe as character references.
std::string html_escape(std::string_view text);

// One option of the driver list, selected for "kdeconnect". The name is inserted as given.
std::string driver_option_html(std::string_view name);

struct PageInputs {
    StatusSnapshot snapshot;
    std::string error;          // the query field "error"
    std::string csrf;           // csrf_token of the panel key
    std::string server;         // the server URL
    std::string computer_name;  // pre-fills the pairing form
};

// The whole document for GET "/". Every inserted value is escaped.
std::string render_control_page(const PageInputs &in);

}  // namespace sorvendale
