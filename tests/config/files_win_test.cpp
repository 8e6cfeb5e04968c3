// The configuration's paths and files on Windows paths and Windows error codes.
#include <windows.h>
// after windows.h
#include <aclapi.h>
#include <gtest/gtest.h>
#include <sddl.h>

#include <algorithm>
#include <filesystem>
#include <ostream>
#include <vector>

#include "config/config.hpp"
#include "config/files.hpp"
#include "config/paths.hpp"
#include "platform/paths.hpp"
#include "support/sandbox.hpp"

using namespace sorvendale;
namespace sandbox = sorvendale::testing;

namespace {
// The wide Win32 calls below need UTF-16, while the tests keep their paths as narrow strings.
std::wstring win_path(const std::string &path) { return platform::to_fs_path(path).wstring(); }
}  // namespace

namespace {

// One access entry in a form that can be compared. Equality covers all four fields, so an
// inherited entry differs from an explicit one with the same SID and rights, because its flags are
// not 0.
struct Ace {
    std::wstring sid;
    BYTE type;
    BYTE flags;
    ACCESS_MASK mask;
    bool operator==(const Ace &) const = default;
};

// GoogleTest finds this by argument-dependent lookup when a comparison fails. The casts to int
// keep the BYTE fields from printing as characters, and std::dec undoes std::hex, which would
// otherwise stay set on the stream.
void PrintTo(const Ace &ace, std::ostream *out) {
    *out << platform::from_fs_path(std::filesystem::path(ace.sid)) << " type " << int(ace.type) << " flags "
         << int(ace.flags) << " mask 0x" << std::hex << ace.mask << std::dec;
}

// Sorting makes two lists comparable whatever order the system returns the entries in.
struct Dacl {
    bool protected_from_inheritance = false;
    std::vector<Ace> aces;  // sorted by SID
};

// The system allocates the text, so it is copied before LocalFree releases it. The "?" returned on
// failure equals no real SID, so a comparison with an expected entry then fails visibly.
std::wstring sid_text(PSID sid) {
    wchar_t *text = nullptr;
    if (!ConvertSidToStringSidW(sid, &text)) return L"?";
    std::wstring out(text);
    LocalFree(text);
    return out;
}

std::wstring current_user_sid() {
    HANDLE token = nullptr;
    EXPECT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token));
    DWORD size = 0;
    // The first call has no buffer and only reports the size needed, because a SID varies in
    // length; the second call fills the buffer.
    GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    std::vector<unsigned char> user(size);
    EXPECT_TRUE(GetTokenInformation(token, TokenUser, user.data(), size, &size));
    CloseHandle(token);
    // The SID pointer leads into the user buffer, so the text has to be made before that buffer
    // goes out of scope.
    return sid_text(reinterpret_cast<TOKEN_USER *>(user.data())->User.Sid);
}

// The file's DACL as the system keeps it.
std::optional<Dacl> read_dacl(const std::string &path) {
    PACL acl = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    const DWORD status =
        GetNamedSecurityInfoW(win_path(path).c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr,
                              nullptr, &acl, nullptr, &descriptor);
    if (status != ERROR_SUCCESS) return std::nullopt;
    Dacl dacl;
    SECURITY_DESCRIPTOR_CONTROL control = 0;
    DWORD revision = 0;
    GetSecurityDescriptorControl(descriptor, &control, &revision);
    dacl.protected_from_inheritance = (control & SE_DACL_PROTECTED) != 0;
    // A file without any DACL yields a null pointer here and so an empty list.
    for (DWORD i = 0; acl != nullptr && i < acl->AceCount; ++i) {
        void *entry = nullptr;
        if (!GetAce(acl, i, &entry)) continue;
        const auto *header = static_cast<ACE_HEADER *>(entry);
        // SidStart is the first word of the SID stored inside the entry itself, so its address
        // serves as the SID pointer.
        const auto *allowed = static_cast<ACCESS_ALLOWED_ACE *>(entry);
        dacl.aces.push_back({sid_text(const_cast<DWORD *>(&allowed->SidStart)), header->AceType,
                             header->AceFlags, allowed->Mask});
    }
    // acl points into the descriptor, so this one release covers both and must come after the
    // loop.
    LocalFree(descriptor);
    std::sort(dacl.aces.begin(), dacl.aces.end(), [](const Ace &a, const Ace &b) { return a.sid < b.sid; });
    return dacl;
}

// Gives a folder (or file) a DACL from SDDL text, as a shared folder would have.
void set_dacl(const std::string &path, const wchar_t *sddl) {
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    // A failing ASSERT returns from this helper only; the calling test records the failure and
    // carries on.
    ASSERT_TRUE(
        ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl, SDDL_REVISION_1, &descriptor, nullptr));
    BOOL present = FALSE, defaulted = FALSE;
    PACL acl = nullptr;
    ASSERT_TRUE(GetSecurityDescriptorDacl(descriptor, &present, &acl, &defaulted));
    // SetNamedSecurityInfoW takes a pointer to non-const text, so it needs a string of its own.
    std::wstring wide = win_path(path);
    const DWORD status = SetNamedSecurityInfoW(wide.data(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION,
                                               nullptr, nullptr, acl, nullptr);
    // Released before the status is checked, so a failed call does not skip it; acl lies in the
    // same memory and is no longer needed.
    LocalFree(descriptor);
    ASSERT_EQ(status, static_cast<DWORD>(ERROR_SUCCESS));
}

TEST(WinConfigPath, UnderAppDataWithBackslashes) {
    // Cleared first because an explicit configuration file would win over APPDATA.
    sandbox::ScopedEnv config("SORVENDALE_CONFIG", std::nullopt);
    {
        // The two escaped bytes are one accented letter in UTF-8, and they must come back
        // unchanged in the resulting path.
        sandbox::ScopedEnv appdata("APPDATA", "Z:\\Users\\\xc3\x89mile\\AppData\\Roaming");
        const auto path = config_path();
        ASSERT_TRUE(path) << path.error();
        EXPECT_EQ(*path, "Z:\\Users\\\xc3\x89mile\\AppData\\Roaming\\sorvendale\\config.json");
    }
    sandbox::ScopedEnv appdata("APPDATA", std::nullopt);
    // Without APPDATA the lookup ends in an error here.
    auto missing = config_path();
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), "%AppData% is not set");

    EXPECT_EQ(sibling_path("Z:\\a b\\sorvendale\\config.json", "panel.key"),
              "Z:\\a b\\sorvendale\\panel.key");
    sandbox::ScopedEnv profile("USERPROFILE", std::nullopt);
    EXPECT_EQ(user_profile_dir().error(), "USERPROFILE is not set");
}

TEST(WinConfigFiles, WriteCreatesDirectoriesAndRemovalToleratesMissing) {
    sandbox::TempDir dir;
    const std::string file = platform::from_fs_path(dir / "AppData" / "sorvendale" / "config.json");
    ASSERT_TRUE(write_atomic(file, "{}\n")) << write_atomic(file, "{}\n").error();
    EXPECT_EQ(sandbox::read_file(platform::to_fs_path(file)), "{}\n");
    EXPECT_FALSE(std::filesystem::exists(platform::to_fs_path(file + ".tmp")));

    EXPECT_TRUE(remove_file_if_exists(file));
    // Missing file, and missing directory (ERROR_FILE_NOT_FOUND and ERROR_PATH_NOT_FOUND).
    for (const auto &path : {file, platform::from_fs_path(dir / "gone" / "config.json")}) {
        const Status removed = remove_file_if_exists(path);
        EXPECT_TRUE(removed) << path << ": " << removed.error();
    }
    const Status reported = remove_file_reported(file);
    ASSERT_FALSE(reported);
    // Only the start and the error number are compared, because the system's message between them
    // depends on the language of Windows. Searching backwards from position 0 can match only at
    // the very start.
    EXPECT_EQ(reported.error().rfind("remove " + file + ": ", 0), 0u) << reported.error();
    EXPECT_NE(reported.error().find(" (os error 2)"), std::string::npos) << reported.error();
}

// Wine's ntdll exports this function and the one in Windows does not, so finding it tells the two
// apart.
bool under_wine() { return GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr; }

// Looks at the SID alone; an entry of any type or with any rights counts.
bool has_ace_for(const Dacl &dacl, const std::wstring &sid) {
    return std::any_of(dacl.aces.begin(), dacl.aces.end(), [&](const Ace &ace) { return ace.sid == sid; });
}

// A configuration folder that everyone may use (and whose entries new files inherit) does not
// expose the files written there: their DACL is their own. Wine keeps no descriptor of its own
// for a file: it turns the one given at creation into Unix permission bits and reads back what
// they grant (the user and SYSTEM; Everyone only when others have access), never Administrators
// nor the protection flag, so those two are checked on Windows only.
TEST(WinConfigFiles, WrittenFilesAreOwnerOnly) {
    sandbox::TempDir dir;
    const std::string folder = platform::from_fs_path(dir / "Shared");
    std::filesystem::create_directories(platform::to_fs_path(folder));
    // Both entries grant full access, to Everyone (WD) and to the built-in Users group (BU). OICI
    // passes them on to new files and subfolders, so a file created here without a descriptor of
    // its own would be open to both.
    set_dacl(folder, L"D:(A;OICI;FA;;;WD)(A;OICI;FA;;;BU)");
    const auto shared = read_dacl(folder);
    ASSERT_TRUE(shared);
    // Makes sure the folder really is open; otherwise the checks below could pass without proving
    // anything.
    ASSERT_TRUE(has_ace_for(*shared, L"S-1-1-0")) << "the folder is open to everyone";

    const bool wine = under_wine();
    // S-1-5-18 is the SYSTEM account. Flags of 0 require explicit entries, so one inherited from
    // the folder fails the comparison even with the same rights.
    std::vector<Ace> expected = {
        {L"S-1-5-18", ACCESS_ALLOWED_ACE_TYPE, 0, FILE_ALL_ACCESS},
        {current_user_sid(), ACCESS_ALLOWED_ACE_TYPE, 0, FILE_ALL_ACCESS},
    };
    if (!wine) expected.push_back({L"S-1-5-32-544", ACCESS_ALLOWED_ACE_TYPE, 0, FILE_ALL_ACCESS});
    // Same order as in read_dacl, because the vectors are compared element by element and the
    // user's SID differs between machines.
    std::sort(expected.begin(), expected.end(), [](const Ace &a, const Ace &b) { return a.sid < b.sid; });

    for (const char *name : {"config.json", "panel.key"}) {
        const std::string file = folder + "\\" + name;
        // A leftover temporary file open to everyone is not reused; writing twice replaces.
        sandbox::write_file(platform::to_fs_path(file + ".tmp"), "leftover");
        set_dacl(file + ".tmp", L"D:P(A;;FA;;;WD)");
        ASSERT_TRUE(has_ace_for(*read_dacl(file + ".tmp"), L"S-1-1-0"));
        // The first write meets the planted temporary file, the second an existing target; both
        // must end with the same DACL.
        for (const char *content : {"first", "second"}) {
            const Status written = write_atomic(file, content);
            ASSERT_TRUE(written) << name << ": " << written.error();
            EXPECT_EQ(sandbox::read_file(platform::to_fs_path(file)), content);
            EXPECT_FALSE(std::filesystem::exists(platform::to_fs_path(file + ".tmp")));
            const auto dacl = read_dacl(file);
            ASSERT_TRUE(dacl) << name;
            EXPECT_EQ(dacl->aces, expected) << name << " after writing " << content;
            if (!wine) {
                EXPECT_TRUE(dacl->protected_from_inheritance) << name;
            }
        }
    }
}

TEST(WinConfigFiles, ReadsOnlyRegularFilesUpToOneMebibyte) {
    sandbox::TempDir dir;
    const std::string large = platform::from_fs_path(dir / "large.json");
    // 1024 * 1024 + 1 = 1048577, the smallest size above the limit.
    sandbox::write_file(platform::to_fs_path(large), std::string(1048577, ' '));
    const struct {
        std::string path;
        std::string message;
    } cases[] = {
        {"NUL", "NUL: not a regular file"},
        {large, large + ": larger than 1 MiB"},
    };
    // NUL can be opened like a file but is a device, so it must be turned down for its kind, not
    // its size.
    for (const auto &c : cases) {
        const auto r = read_config(c.path);
        ASSERT_FALSE(r.ok()) << c.path;
        EXPECT_EQ(config_error_text(r.error()), c.message);
    }
}

}  // namespace
