/*
 * Runs write_atomic, create_dirs_reported and the two remove functions against a real POSIX
 * filesystem and reads back content, permission bits and exact error text. A write first fills a
 * sibling named after the target plus ".tmp" and then renames it over the target, so many tests
 * plant something at that name or look for it afterwards. Tests work in their own temporary
 * folder, and the expected error numbers are those of Linux. The size limit test needs a child
 * process, because the limit it sets cannot be raised again.
 */
#include "config/files.hpp"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>

#include "support/sandbox.hpp"

using namespace sorvendale;
using sorvendale::testing::read_file;
using sorvendale::testing::ScopedCwd;
using sorvendale::testing::TempDir;
using sorvendale::testing::write_file;
namespace fs = std::filesystem;

namespace {

// Follows symbolic links, so for a link this is the mode of what it points at. The mask keeps the
// nine permission bits and drops the file type, setuid, setgid and sticky bits. A failed stat is
// recorded as a test failure and leaves the zeroed struct, which gives 0.
unsigned mode_of(const fs::path &path) {
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0);
    return st.st_mode & 0777;
}

// The umask belongs to the whole process, so the value returned by the first call is put back on
// scope exit, also when an ASSERT leaves the test early.
class ScopedUmask {
public:
    explicit ScopedUmask(mode_t mask) : old_(::umask(mask)) {}
    ~ScopedUmask() { ::umask(old_); }

private:
    mode_t old_;
};

TEST(WriteAtomic, CreatesMissingDirectoriesAndAnOwnerOnlyFile) {
    TempDir dir;
    // With mask 0 the kernel strips nothing, so the 0600 and 0700 below can come only from the
    // code under test. Under a umask of 077 a careless request for 0666 would also end as 0600 and
    // go unnoticed.
    ScopedUmask open_umask(0);
    const auto path = dir / "a" / "b" / "config.json";
    ASSERT_TRUE(write_atomic(path, "{\n  \"x\": 1\n}").ok());
    EXPECT_EQ(read_file(path), "{\n  \"x\": 1\n}");
    EXPECT_EQ(mode_of(path), 0600u);
    EXPECT_FALSE(fs::exists(path.string() + ".tmp"));
    EXPECT_EQ(mode_of(dir / "a"), 0700u);
    EXPECT_EQ(mode_of(dir / "a" / "b"), 0700u);
}

// Another user who can write to the folder plants something at the temporary name; the new file
// never goes through it, and whatever it points at stays as it was.
TEST(WriteAtomic, NeverWritesThroughWhatStandsAtTheTemporaryName) {
    ScopedUmask open_umask(0);
    // Each way in would leave a different trace: opening through the dangling link would create
    // the victim's ".new" sibling, while the hard link shares the victim's inode, so truncating it
    // in place would change the profile itself.
    const struct {
        const char *name;
        void (*plant)(const fs::path &temp, const fs::path &victim);
    } cases[] = {
        {"link to a file", [](const fs::path &t, const fs::path &v) { fs::create_symlink(v, t); }},
        {"dangling link",
         [](const fs::path &t, const fs::path &v) { fs::create_symlink(v.string() + ".new", t); }},
        {"hard link", [](const fs::path &t, const fs::path &v) { fs::create_hard_link(v, t); }},
        {"link to a directory",
         [](const fs::path &t, const fs::path &v) { fs::create_directory_symlink(v.parent_path(), t); }},
    };
    for (const auto &c : cases) {
        TempDir dir;
        fs::create_directories(dir / "home");
        const auto victim = dir / "home" / ".profile";
        write_file(victim, "the user's profile\n");
        // Set explicitly because the umask is 0 here; the check of the victim's mode further down
        // needs a known start that differs from 0600.
        fs::permissions(victim, fs::perms(0644));
        // A folder left open to everyone, as one made under umask 000 used to be.
        fs::create_directories(dir / "cfg");
        fs::permissions(dir / "cfg", fs::perms(0777));
        const auto path = dir / "cfg" / "config.json";
        c.plant(path.string() + ".tmp", victim);

        const Status written = write_atomic(path, "private key");
        ASSERT_TRUE(written) << c.name << ": " << written.error();
        // symlink_status looks at the entry itself. Plain status would follow a link that had been
        // renamed into place and report the regular file behind it.
        EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(path))) << c.name;
        EXPECT_EQ(read_file(path), "private key") << c.name;
        EXPECT_EQ(mode_of(path), 0600u) << c.name;
        // A dangling link left behind would count as missing if exists followed it, hence
        // symlink_status again.
        EXPECT_FALSE(fs::exists(fs::symlink_status(path.string() + ".tmp"))) << c.name;
        EXPECT_EQ(read_file(victim), "the user's profile\n") << c.name;
        EXPECT_EQ(mode_of(victim), 0644u) << c.name;
        EXPECT_FALSE(fs::exists(victim.string() + ".new")) << c.name;
        // Only .profile may stand in home, so a count of 1 rules out a file created through the
        // directory link.
        EXPECT_EQ(std::distance(fs::directory_iterator(dir / "home"), fs::directory_iterator()), 1) << c.name;
    }
}

TEST(WriteAtomic, ReplacesContentAndTightensALeftoverTemporaryFile) {
    TempDir dir;
    const auto path = dir / "config.json";
    // Longer than the new text on purpose: overwriting in place without truncating would leave
    // "new content that is longer".
    write_file(path, "old content that is longer");
    write_file(path.string() + ".tmp", "leftover");
    fs::permissions(path.string() + ".tmp", fs::perms(0644));
    ASSERT_TRUE(write_atomic(path, "new").ok());
    EXPECT_EQ(read_file(path), "new");
    EXPECT_EQ(mode_of(path), 0600u);
    EXPECT_FALSE(fs::exists(path.string() + ".tmp"));
}

TEST(WriteAtomic, BareNameWritesInTheWorkingDirectory) {
    TempDir dir;
    ScopedCwd cwd(dir.path());
    ASSERT_TRUE(write_atomic("panel.key", "0123").ok());
    EXPECT_EQ(read_file(dir / "panel.key"), "0123");
    // The count of 1 shows that neither a temporary file nor a stray directory is left beside the
    // key.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
}

// Every failure below also happens for root: something that is not a directory stands in the way.
TEST(WriteAtomic, FailuresNameThePathOfTheStepThatFailed) {
    TempDir dir;
    write_file(dir / "file", "x");
    fs::create_directories(dir / "target.json.tmp");
    fs::create_directories(dir / "busy.json" / "inside");

    auto r = write_atomic((dir / "file" / "config.json").string(), "x");
    ASSERT_FALSE(r.ok());
    // The error names the parent folder, not config.json, because making that folder is the step
    // that fails. One level deeper the obstacle lies above the folder asked for, so the number
    // changes from 17 to 20.
    EXPECT_EQ(r.error(), (dir / "file").string() + ": File exists (os error 17)");
    r = write_atomic((dir / "file" / "sub" / "config.json").string(), "x");
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), (dir / "file" / "sub").string() + ": Not a directory (os error 20)");

    const std::string temp_taken = (dir / "target.json").string();
    r = write_atomic(temp_taken, "x");
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), temp_taken + ".tmp: Is a directory (os error 21)");
    EXPECT_FALSE(fs::exists(temp_taken));

    const std::string target_is_dir = (dir / "busy.json").string();
    r = write_atomic(target_is_dir, "x");
    ASSERT_FALSE(r.ok());
    // Here the temporary file is written and only the rename fails, so the error carries the
    // target's name without ".tmp".
    EXPECT_EQ(r.error(), target_is_dir + ": Is a directory (os error 21)");
    EXPECT_FALSE(fs::exists(target_is_dir + ".tmp")) << "the temporary file is removed after a failed rename";
    EXPECT_TRUE(fs::is_directory(dir / "busy.json" / "inside"));
}

// Writes under a file size limit, which makes the write itself fail (also for root). Standard
// error is a file under the same limit, so the outcome travels in the exit code.
void write_beyond_size_limit(const std::string &path) {
    // The default action of SIGXFSZ ends the process; once it is ignored, the write returns an
    // error that write_atomic can report.
    std::signal(SIGXFSZ, SIG_IGN);
    const rlimit limit{4, 4};
    ::setrlimit(RLIMIT_FSIZE, &limit);
    auto r = write_atomic(path, "far more than four bytes");
    // Exit code 0 stands for the expected error, 2 for a write that succeeded and 3 for another
    // error.
    std::exit(r.ok() ? 2 : r.error() == "File too large (os error 27)" ? 0 : 3);
}

TEST(WriteAtomicDeathTest, FailedWriteLeavesTheTemporaryFileAndTheTargetUntouched) {
    TempDir dir;
    const std::string path = (dir / "config.json").string();
    write_file(path, "previous");
    // The statement runs in a child process, so the size limit and the ignored signal do not reach
    // the tests that follow.
    EXPECT_EXIT(write_beyond_size_limit(path), ::testing::ExitedWithCode(0), "");
    EXPECT_EQ(read_file(path), "previous");
    // The first four bytes of the text fit under the limit. They stay in the temporary file,
    // unlike after a failed rename, and the target keeps its old content because no rename took
    // place.
    EXPECT_EQ(read_file(path + ".tmp"), "far ");
}

TEST(CreateDirsReported, MakesEveryMissingLevel) {
    TempDir dir;
    const auto deep = dir / "one" / "two" / "three";
    ASSERT_TRUE(create_dirs_reported(deep).ok());
    EXPECT_TRUE(fs::is_directory(deep));
    EXPECT_TRUE(create_dirs_reported(deep).ok()) << "an existing directory is fine";
    // An empty path, which is the parent of a bare file name, counts as nothing to create, and the
    // root already exists.
    EXPECT_TRUE(create_dirs_reported("").ok());
    EXPECT_TRUE(create_dirs_reported("/").ok());
}

TEST(CreateDirsReported, ReportsTheDirectoryAskedFor) {
    TempDir dir;
    write_file(dir / "file", "x");
    const struct {
        fs::path dir;
        const char *error;
    } cases[] = {
        {dir / "file", "File exists (os error 17)"},
        {dir / "file" / "sub", "Not a directory (os error 20)"},
        {dir / "file" / "sub" / "deeper", "Not a directory (os error 20)"},
    };
    // The message begins with the full path passed in, even for "deeper", where the obstacle
    // stands two levels further up.
    for (const auto &c : cases) {
        auto r = create_dirs_reported(c.dir);
        ASSERT_FALSE(r.ok()) << c.dir;
        EXPECT_EQ(r.error(), c.dir.string() + ": " + c.error);
    }
}

TEST(RemoveFile, IfExistsAcceptsAMissingFile) {
    TempDir dir;
    const auto path = dir / "config.json";
    write_file(path, "x");
    EXPECT_TRUE(remove_file_if_exists(path).ok());
    EXPECT_FALSE(fs::exists(path));
    EXPECT_TRUE(remove_file_if_exists(path).ok());
    EXPECT_TRUE(remove_file_if_exists(dir / "no" / "such" / "dir").ok());

    fs::create_directories(dir / "a_dir");
    auto r = remove_file_if_exists(dir / "a_dir");
    ASSERT_FALSE(r.ok());
    // This function gives the bare system error without a path, whereas remove_file_reported puts
    // "remove" and the path in front.
    EXPECT_EQ(r.error(), "Is a directory (os error 21)");
    EXPECT_TRUE(fs::is_directory(dir / "a_dir"));
}

TEST(RemoveFile, ReportedFailsForAMissingFile) {
    TempDir dir;
    const auto path = dir / "unit.service";
    write_file(path, "x");
    EXPECT_TRUE(remove_file_reported(path).ok());
    auto r = remove_file_reported(path);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "remove " + path.string() + ": No such file or directory (os error 2)");
}

}  // namespace
