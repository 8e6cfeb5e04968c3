#pragma once
// Reading certificates from PEM text, files and directories; DER out, unreadable input skipped.

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace sorvendale {

// Every "CERTIFICATE" block that parses, as DER.
std::vector<std::string> pem_certificates(std::string_view pem);

// The certificates of a PEM file; none when it cannot be read.
std::vector<std::string> pem_certificates_in_file(const std::filesystem::path &file);

// The certificates of every readable file directly inside the directory.
std::vector<std::string> pem_certificates_in_dir(const std::filesystem::path &dir);

}  // namespace sorvendale
