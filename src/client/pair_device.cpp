#include "client/pair_device.hpp"

#include "client/pairing.hpp"
#include "config/config.hpp"
#include "config/files.hpp"
#include "config/paths.hpp"
#include "driver/driver.hpp"
#include "net/http_client.hpp"
#include "protocol/pem.hpp"
#include "protocol/signing_key.hpp"

namespace sorvendale {

namespace {
constexpr std::size_t k_pair_answer_limit = 65536;
}

boost::asio::awaitable<Result<PairOutcome>> pair_device(PairRequest request) {
    // A bad driver name fails before any key is made or any request is sent.
    auto driver = driver_from_config(request.driver, {});
    if (!driver) co_return driver.failure();

    auto pkcs8 = generate_pkcs8_key();
    if (!pkcs8) co_return pkcs8.failure();
    auto key = signing_key_from_pkcs8(*pkcs8);
    if (!key) co_return key.failure();

    const std::string body = pairing_request_body(normalize_pairing_code(request.code), request.name,
                                                  driver->os, public_key_base64(*key));
    HttpHeaders headers{{"content-type", "application/json"}};
    auto response = co_await http_request("POST", pairing_url(request.server), std::move(headers), body,
                                          k_pair_answer_limit);
    if (!response) co_return response.failure();
    auto paired = read_pair_answer(response->status, response->body);
    if (!paired) co_return paired.failure();

    // Only now, with the server's 201 in hand, is anything written.
    auto path = config_path();
    if (!path) co_return path.failure();
    Config config;
    config.server = std::string(trim_trailing_slashes(request.server));
    config.device_id = paired->device_id;
    config.account_id = paired->account_id;
    config.name = request.name;
    config.private_key_pem = pem_encode("PRIVATE KEY", key->pkcs8());
    config.driver = request.driver;
    config.driver_options =
        pairing_driver_options(request.driver, request.kdeconnect_device, request.service);
    // write_atomic creates the file readable by the owner only: it holds the private key.
    auto written = write_atomic(*path, config_to_json(config));
    if (!written) co_return written.failure();
    co_return PairOutcome{*path, std::move(*paired)};
}

}  // namespace sorvendale
