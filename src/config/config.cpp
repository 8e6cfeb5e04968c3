/*
 * Converts the pairing record between JSON text and Config and decides whether this computer
 * counts as paired. Reading goes from a size-limited file read through the JSON reader to a check
 * of the texts a session cannot do without; the parser alone does not make that check. Writing
 * assembles the text by hand, which fixes member order and indentation. The output holds the
 * private key, so it needs the same care as the key.
 */
#include "config/config.hpp"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include "config/files.hpp"
#include "platform/file.hpp"
#include "platform/os_error.hpp"
#include "util/json_reader.hpp"
#include "util/json_writer.hpp"

namespace sorvendale {
namespace {

void append_member(std::string &out, std::string_view key, std::string_view value, std::string_view indent) {
    out += indent;
    json::append_string(out, key);
    out += ": ";
    json::append_string(out, value);
}

}  // namespace

// A NotPaired error carries no message of its own, so its advice is supplied here; a Message is
// passed on unchanged.
std::string config_error_text(const ConfigError &error) {
    if (error.kind == ConfigError::Kind::NotPaired) {
        return "this computer is not paired yet: run `sorvendale pair <code>` first";
    }
    return error.message;
}

Result<Config> config_from_json(std::string_view text) {
    Config c;
    const Status read = json::read_whole(text, [&](json::Reader &r) {
        return r.record("struct Config", {
                                             {"server", json::into(c.server)},
                                             {"device_id", json::into(c.device_id)},
                                             {"account_id", json::into(c.account_id)},
                                             {"name", json::into(c.name)},
                                             {"private_key_pem", json::into(c.private_key_pem)},
                                             {"driver", json::into(c.driver)},
                                             {"driver_options", json::into(c.driver_options)},
                                         });
    });
    if (!read) return read.failure();
    return c;
}

std::string config_to_json(const Config &c) {
    std::string out = "{\n";
    // Pointers to the fields avoid copying the key and the other texts; the order of this table is
    // the order in the file.
    const std::pair<std::string_view, const std::string *> texts[] = {
        {"server", &c.server},
        {"device_id", &c.device_id},
        {"account_id", &c.account_id},
        {"name", &c.name},
        {"private_key_pem", &c.private_key_pem},
        {"driver", &c.driver},
    };
    bool first = true;
    for (const auto &[key, value] : texts) {
        if (!first) out += ",\n";
        first = false;
        append_member(out, key, *value, "  ");
    }
    // The texts above are written even when empty, so there is always a member before this one and
    // the leading comma is right.
    if (!c.driver_options.empty()) {
        out += ",\n  \"driver_options\": {\n";
        bool first_option = true;
        // The map iterates in key order, so equal options give equal text whatever order they were
        // added in.
        for (const auto &[key, value] : c.driver_options) {
            if (!first_option) out += ",\n";
            first_option = false;
            append_member(out, key, value, "    ");
        }
        out += "\n  }";
    }
    out += "\n}";
    return out;
}

ConfigResult read_config(const std::string &path) {
    auto content = platform::read_whole_file(path, max_config_file_size);
    if (const auto *failure = std::get_if<platform::ReadFailure>(&content)) {
        // A missing file is the ordinary state before the first pairing, so it leads to the
        // pairing advice and not to an operating system error.
        if (failure->problem == platform::ReadProblem::not_found) return ConfigError::not_paired();
        return ConfigError::with_message(read_failure_text(path, *failure));
    }
    auto config = config_from_json(std::get<std::string>(content));
    if (!config) return ConfigError::with_message(path + ": " + config.error());
    // The fields start out empty, so an absent member and an empty one look alike here. Malformed
    // JSON has already returned above with its position in the file.
    if (config->server.empty() || config->device_id.empty() || config->private_key_pem.empty()) {
        return ConfigError::not_paired();
    }
    return std::move(*config);
}

}  // namespace sorvendale
