#pragma once
// The per-kind steps behind check_ready and send_text (the os check comes first in the caller).

#include "driver/driver.hpp"

namespace sorvendale {

boost::asio::awaitable<Status> messages_check(Driver driver);
boost::asio::awaitable<Status> messages_send(Driver driver, std::string recipient, std::string body);
boost::asio::awaitable<Status> kdeconnect_check(Driver driver);
boost::asio::awaitable<Status> kdeconnect_send(Driver driver, std::string recipient, std::string body);

}  // namespace sorvendale
