#include "platform/detached_process.hpp"

namespace sorvendale {
namespace {

void append_argument(std::string &line, const std::string &arg) {
    if (!arg.empty() && arg.find_first_of(" \t\n\v\"") == std::string::npos) {
        line += arg;
        return;
    }
    line += '"';
    std::size_t backslashes = 0;
    for (char c : arg) {
        if (c == '\\') {
            ++backslashes;
            continue;
        }
        // Backslashes count only before a double quote.
        line.append(c == '"' ? backslashes * 2 + 1 : backslashes, '\\');
        backslashes = 0;
        line += c;
    }
    line.append(backslashes * 2, '\\');
    line += '"';
}

}  // namespace

std::string windows_command_line(const std::string &program, const std::vector<std::string> &args) {
    // A Windows path holds no double quote, and the program name is read up to the next one.
    std::string line = "\"" + program + "\"";
    for (const std::string &arg : args) {
        line += ' ';
        append_argument(line, arg);
    }
    return line;
}

}  // namespace sorvendale
