/*
 * Joins an argument list into one line and splits such a line again. The splitting is lenient by
 * itself; its result is then written once more with run_command_line and accepted only if that
 * gives the identical line, so the writer alone defines the form.
 */
#include "platform/run_command_line.hpp"

#include <algorithm>

namespace sorvendale::platform {

std::string run_command_line(const std::vector<std::string> &argv) {
    std::string line;
    for (std::size_t i = 0; i < argv.size(); ++i) {
        if (i > 0) line += ' ';
        if (i == 0 || argv[i].find_first_of(" \t") != std::string::npos) {
            line += '"' + argv[i] + '"';
        } else {
            line += argv[i];
        }
    }
    return line;
}

std::optional<std::vector<std::string>> split_run_command_line(std::string_view line) {
    std::vector<std::string> argv;
    std::size_t pos = 0;
    while (pos < line.size()) {
        std::size_t end;
        if (line[pos] == '"') {
            end = line.find('"', pos + 1);
            if (end == std::string_view::npos) return std::nullopt;
            argv.emplace_back(line.substr(pos + 1, end - pos - 1));
            ++end;
        } else {
            // For the last argument the search gives npos, which min turns into the end of the
            // line.
            end = std::min(line.find_first_of(" \t", pos), line.size());
            // An empty bare argument is only a second blank.
            if (end == pos) return std::nullopt;
            argv.emplace_back(line.substr(pos, end - pos));
        }
        // Steps over one character without checking that it is a space: in "a"xb the x is dropped
        // here, and the comparison at the end refuses the line.
        pos = end < line.size() ? end + 1 : end;
    }
    // Anything the writer would not have written (extra blanks, stray quotes) is refused.
    if (argv.empty() || run_command_line(argv) != line) return std::nullopt;
    return argv;
}

}  // namespace sorvendale::platform
