/*
 * Redirects the process-wide log to a file in a temporary directory for an object's lifetime, and
 * reads that file afresh for each query, so later calls also see later lines.
 */
#include "support/log_capture.hpp"

#include <cstdio>
#include <sstream>
#include <stdexcept>

#include "util/log.hpp"

namespace sorvendale::testing {

LogCapture::LogCapture() {
    std::FILE *file = std::fopen((dir_ / "log").c_str(), "a");
    // Thrown before either log setting changes, so a failed construction leaves logging as it was.
    if (file == nullptr) throw std::runtime_error("cannot open the log capture file");
    set_log_file(file);
    set_log_quiet(true);
}

LogCapture::~LogCapture() {
    set_log_quiet(false);
    // Detaches the log before dir_, a member, is destroyed after this body.
    set_log_file(nullptr);
}

std::vector<std::string> LogCapture::messages() const {
    std::istringstream lines(read_file(dir_ / "log"));
    std::vector<std::string> out;
    std::string line;
    // "YYYY-MM-DDTHH:MM:SSZ " is 21 characters.
    while (std::getline(lines, line)) out.push_back(line.size() > 21 ? line.substr(21) : std::string());
    return out;
}

std::vector<std::string> LogCapture::messages_starting(std::string_view prefix) const {
    std::vector<std::string> out;
    for (auto &m : messages())
        if (m.rfind(prefix, 0) == 0) out.push_back(std::move(m));
    return out;
}

}  // namespace sorvendale::testing
