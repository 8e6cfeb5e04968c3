/*
 * Finds the running program's path, in its final form where that can be had and as first found
 * otherwise.
 */
#include "platform/program_file.hpp"
#include "service/autostart.hpp"

namespace sorvendale {

Result<std::string> exe_path() {
    Result<std::string> file = platform::running_program_file();
    if (!file) return file.failure();
    return without_verbatim_prefix(platform::final_path_of(*file).value_or(*file));
}

std::string without_verbatim_prefix(const std::string &path) {
    static const std::string prefix = "\\\\?\\";
    // "\\?\C:\a.exe" becomes "C:\a.exe", but "\\?\UNC\host\a.exe" stays whole, as "UNC\host\a.exe"
    // would be a relative path.
    if (path.compare(0, prefix.size(), prefix) == 0 && path.compare(prefix.size(), 3, "UNC") != 0)
        return path.substr(prefix.size());
    return path;
}

}  // namespace sorvendale
