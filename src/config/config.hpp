#pragma once
// The pairing record kept in config.json, how it is read, and its pretty written form.

#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "util/result.hpp"

namespace sorvendale {

// Fields in declaration order, which is also the order of the members in the file.
struct Config {
    std::string server;
    std::string device_id;
    std::string account_id;
    std::string name;
    std::string private_key_pem;
    std::string driver;
    std::map<std::string, std::string> driver_options;

    bool operator==(const Config &) const = default;
};

// Why read_config gave no Config.
struct ConfigError {
    enum class Kind { NotPaired, Message };
    Kind kind = Kind::NotPaired;
    std::string message;  // the whole text of a Message

    static ConfigError not_paired() { return {}; }
    static ConfigError with_message(std::string text) { return {Kind::Message, std::move(text)}; }
};

std::string config_error_text(const ConfigError &error);

// A Config, or the ConfigError of reading it.
class [[nodiscard]] ConfigResult {
public:
    ConfigResult(Config config) : v_(std::move(config)) {}
    ConfigResult(ConfigError error) : v_(std::move(error)) {}

    bool ok() const { return v_.index() == 0; }
    explicit operator bool() const { return ok(); }
    Config &operator*() { return std::get<0>(v_); }
    const Config &operator*() const { return std::get<0>(v_); }
    Config *operator->() { return &std::get<0>(v_); }
    const Config *operator->() const { return &std::get<0>(v_); }
    const ConfigError &error() const { return std::get<1>(v_); }

private:
    std::variant<Config, ConfigError> v_;
};

// The JSON text of a Config by the file's rules (no check of the required texts); the error is
// the JSON reader's message with line and column.
Result<Config> config_from_json(std::string_view text);

// The pretty form written to config.json: 2-space members, 4-space options in key order,
// driver_options left out when empty, no line break after the closing brace.
std::string config_to_json(const Config &config);

// Reads the file: NotPaired when it does not exist or lacks server, device_id or
// private_key_pem; any other failure is a Message starting with the path.
ConfigResult read_config(const std::string &path);

struct LoadedConfig {
    Config config;
    std::string path;
};

// read_config on config_path(); errors as texts.
Result<LoadedConfig> load_config();

}  // namespace sorvendale
