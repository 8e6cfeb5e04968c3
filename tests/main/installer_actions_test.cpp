/*
 * Runs the built programs as child processes with the `_installer` command and checks what each
 * action leaves on disk. run_installer points the child's configuration and XDG directories into
 * the caller's TempDir, so steps that share one directory build on each other's results.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "support/sandbox.hpp"

namespace {

namespace fs = std::filesystem;
using namespace sorvendale::testing;

struct Action {
    const char *program;
    const char *action;
};

ProcessResult run_installer(const TempDir &dir, const Action &a) {
    ProcessOptions opts;
    opts.env["SORVENDALE_CONFIG"] = (dir / "cfg" / "config.json").string();
    opts.env["XDG_CONFIG_HOME"] = (dir / "xdg").string();
    return run_process_sync({program_path(a.program), "_installer", a.action}, opts);
}

void expect_silent_success(const ProcessResult &r, const Action &a) {
    EXPECT_EQ(r.exit_code, 0) << a.program << " " << a.action << "\n" << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");
}

TEST(InstallerActions, PathAddAndRemoveTheProgramsDirectory) {
    TempDir dir;
    // canonical resolves symbolic links, so the comparison is with the real directory.
    const std::string bin = fs::canonical(program_path("sorvendale")).parent_path().string();
    const struct {
        Action action;
        std::string path_json;  // the Path value in registry.json
    } steps[] = {
        {{"sorvendale", "path-add"}, "\"text\": \"" + bin + "\""},
        {{"SorvendaleBridge", "path-add"}, "\"text\": \"" + bin + "\""},
        {{"sorvendale", "path-remove"}, "\"text\": \"\""},
    };
    // Order matters: the second path-add meets the entry of the first. The searched text has its
    // closing quote straight after the directory, so a doubled entry would not match.
    for (const auto &s : steps) {
        expect_silent_success(run_installer(dir, s.action), s.action);
        EXPECT_NE(read_file(dir / "cfg" / "registry.json").find(s.path_json), std::string::npos)
            << read_file(dir / "cfg" / "registry.json");
    }
}

TEST(InstallerActions, AutostartStartsTheWindowedProgramBeside) {
    for (const char *program : {"sorvendale", "SorvendaleBridge"}) {
        TempDir dir;
        fs::path entry = dir / "xdg" / "autostart" / "sorvendale-bridge.desktop";
        expect_silent_success(run_installer(dir, {program, "autostart-on"}), {program, "autostart-on"});
        // Whichever program is asked, the entry has to start SorvendaleBridge.
        const std::string windowed = fs::canonical(program_path("SorvendaleBridge")).string();
        EXPECT_NE(read_file(entry).find("\nExec=" + windowed + " --background\n"), std::string::npos)
            << read_file(entry);
        expect_silent_success(run_installer(dir, {program, "autostart-off"}), {program, "autostart-off"});
        EXPECT_FALSE(fs::exists(entry));
        // The entry is already gone here; switching off again must still succeed without output.
        expect_silent_success(run_installer(dir, {program, "autostart-off"}), {program, "autostart-off"});
    }
}

}  // namespace
