#pragma once
// Shared test fixtures: a temporary directory, scoped environment variables, and running a
// program to completion with its outputs captured.

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace sorvendale::testing {

// A fresh directory under the system temp directory, removed with everything in it at the end.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir &) = delete;
    TempDir &operator=(const TempDir &) = delete;
    const std::filesystem::path &path() const { return path_; }
    std::filesystem::path operator/(const std::string &name) const { return path_ / name; }

private:
    std::filesystem::path path_;
};

// Changes the working directory until the end of the scope.
class ScopedCwd {
public:
    explicit ScopedCwd(const std::filesystem::path &dir) : old_(std::filesystem::current_path()) {
        std::filesystem::current_path(dir);
    }
    ~ScopedCwd() { std::filesystem::current_path(old_); }
    ScopedCwd(const ScopedCwd &) = delete;
    ScopedCwd &operator=(const ScopedCwd &) = delete;

private:
    std::filesystem::path old_;
};

// Sets (or with nullopt unsets) an environment variable until the end of the scope.
class ScopedEnv {
public:
    ScopedEnv(std::string name, std::optional<std::string> value);
    ~ScopedEnv();
    ScopedEnv(const ScopedEnv &) = delete;
    ScopedEnv &operator=(const ScopedEnv &) = delete;

private:
    std::string name_;
    std::optional<std::string> old_;
};

struct ProcessResult {
    int exit_code = -1;  // -1 when killed by a signal or timed out
    std::string out;
    std::string err;
};

struct ProcessOptions {
    // Environment changes over the current environment; nullopt removes a variable.
    std::map<std::string, std::optional<std::string>> env;
    std::string input;  // fed on standard input, then closed
    std::optional<std::filesystem::path> cwd;
    std::chrono::milliseconds timeout{30000};
};

// This process's environment with the changes applied (nullopt removes), as "NAME=value" texts.
std::vector<std::string> environment_with(const std::map<std::string, std::optional<std::string>> &changes);

// Runs `argv` (argv[0] is the program path) to its end.
ProcessResult run_process_sync(const std::vector<std::string> &argv, const ProcessOptions &opts = {});

// Path of a built program of this project ("sorvendale", "SorvendaleBridge").
std::string program_path(const std::string &name);

// Writes an executable shell script.
void write_script(const std::filesystem::path &path, const std::string &body);

std::string read_file(const std::filesystem::path &path);
void write_file(const std::filesystem::path &path, const std::string &content);

}  // namespace sorvendale::testing
