#pragma once
// The text of an I/O error inside a message.

#include <boost/system/error_code.hpp>
#include <string>

namespace sorvendale {

// An operating-system error reads "<message> (os error <n>)"; any other error its message.
std::string io_error_text(const boost::system::error_code &ec);

}  // namespace sorvendale
