/*
 * Words an error code for use inside a message, showing the number only for Boost's system
 * category.
 */
#include "net/io_error.hpp"

namespace sorvendale {

std::string io_error_text(const boost::system::error_code &ec) {
    if (ec.category() == boost::system::system_category()) {
        return ec.message() + " (os error " + std::to_string(ec.value()) + ")";
    }
    return ec.message();
}

}  // namespace sorvendale
