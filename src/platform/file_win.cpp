/*
 * Replaces, reads and removes files on Windows. replace_through_temp builds an OwnerOnlySecurity,
 * creates the temporary file with it, then writes, flushes, closes and renames, reporting the step
 * that failed. read_whole_file checks type and size on the open handle, so the checks and the
 * reading concern the same file. Paths come in as UTF-8 and are widened for the Win32 calls.
 */
#include <windows.h>

#include <filesystem>
#include <vector>

#include "platform/file.hpp"
#include "platform/os_error.hpp"
#include "platform/paths.hpp"
#include "platform/win_util.hpp"

namespace sorvendale::platform {
namespace {

// A security descriptor whose DACL grants full control to the current user, SYSTEM and the
// Administrators group and nobody else; protected, so nothing is inherited from the folder
// (which may be shared).
class OwnerOnlySecurity {
public:
    // The error, or nothing once `attributes()` may be used.
    std::error_code build() {
        HANDLE token = nullptr;
        if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return last_os_error();
        DWORD size = 0;
        // This call is expected to fail: it only reports the buffer size needed.
        GetTokenInformation(token, TokenUser, nullptr, 0, &size);
        user_.resize(size);
        const BOOL got = GetTokenInformation(token, TokenUser, user_.data(), size, &size);
        // Saved before CloseHandle can overwrite it; it has meaning only when `got` is false.
        const auto token_error = last_os_error();
        CloseHandle(token);
        if (!got) return token_error;
        // The SID lies inside user_, so that buffer must not be resized from here on.
        PSID user = reinterpret_cast<TOKEN_USER *>(user_.data())->User.Sid;

        DWORD system_size = sizeof system_;
        DWORD admins_size = sizeof admins_;
        if (!CreateWellKnownSid(WinLocalSystemSid, nullptr, system_, &system_size) ||
            !CreateWellKnownSid(WinBuiltinAdministratorsSid, nullptr, admins_, &admins_size))
            return last_os_error();

        std::vector<PSID> sids{user};
        // When the process runs as SYSTEM the user's SID equals system_, and the second entry is
        // left out.
        for (PSID sid : {PSID(system_), PSID(admins_)})
            if (!EqualSid(sid, user)) sids.push_back(sid);
        DWORD acl_size = sizeof(ACL);
        // ACCESS_ALLOWED_ACE ends in a DWORD that is already the start of the SID, so it is
        // subtracted: a 28-byte SID takes 12 - 4 + 28 = 36 bytes.
        for (PSID sid : sids) acl_size += sizeof(ACCESS_ALLOWED_ACE) - sizeof(DWORD) + GetLengthSid(sid);
        acl_.resize(acl_size);
        auto *acl = reinterpret_cast<ACL *>(acl_.data());
        if (!InitializeAcl(acl, acl_size, ACL_REVISION)) return last_os_error();
        for (PSID sid : sids)
            if (!AddAccessAllowedAce(acl, ACL_REVISION, FILE_ALL_ACCESS, sid)) return last_os_error();
        if (!InitializeSecurityDescriptor(&descriptor_, SECURITY_DESCRIPTOR_REVISION) ||
            !SetSecurityDescriptorDacl(&descriptor_, TRUE, acl, FALSE) ||
            !SetSecurityDescriptorControl(&descriptor_, SE_DACL_PROTECTED, SE_DACL_PROTECTED))
            return last_os_error();
        attributes_ = {sizeof attributes_, &descriptor_, FALSE};
        return {};
    }

    SECURITY_ATTRIBUTES *attributes() { return &attributes_; }

private:
    std::vector<unsigned char> user_;
    // Raw bytes that are used as a SID, hence the explicit alignment.
    alignas(void *) unsigned char system_[SECURITY_MAX_SID_SIZE];
    alignas(void *) unsigned char admins_[SECURITY_MAX_SID_SIZE];
    std::vector<unsigned char> acl_;
    // The descriptor points into acl_ and attributes_ points at the descriptor, so the object must
    // stay in place and alive until CreateFileW has used them.
    SECURITY_DESCRIPTOR descriptor_{};
    SECURITY_ATTRIBUTES attributes_{};
};

}  // namespace

// The temporary file carries its own descriptor, which the rename keeps.
std::optional<ReplaceFailure> replace_through_temp(const std::string &temp, const std::string &target,
                                                   const std::string &, std::string_view bytes) {
    const std::wstring wtemp = win::widen(temp);
    OwnerOnlySecurity security;
    if (const auto error = security.build()) return ReplaceFailure{ReplaceStep::create, error};
    // A stale temporary file goes first; CREATE_NEW then never reuses one that appears meanwhile.
    if (!DeleteFileW(wtemp.c_str())) {
        const DWORD err = GetLastError();
        // A missing folder passes here too; CreateFileW then reports it.
        if (err != ERROR_FILE_NOT_FOUND && err != ERROR_PATH_NOT_FOUND)
            return ReplaceFailure{ReplaceStep::create,
                                  std::error_code(static_cast<int>(err), std::system_category())};
    }
    // The share mode of 0 keeps others from opening the file while it is being written.
    HANDLE file = CreateFileW(wtemp.c_str(), GENERIC_WRITE, 0, security.attributes(), CREATE_NEW,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return ReplaceFailure{ReplaceStep::create, last_os_error()};
    while (!bytes.empty()) {
        // WriteFile takes a 32-bit length, so larger content goes out in pieces: 3 GiB takes at
        // least three calls. The view advances by what was really written.
        const DWORD chunk = bytes.size() > 0x40000000 ? 0x40000000 : static_cast<DWORD>(bytes.size());
        DWORD written = 0;
        if (!WriteFile(file, bytes.data(), chunk, &written, nullptr)) {
            const auto error = last_os_error();
            CloseHandle(file);
            return ReplaceFailure{ReplaceStep::write, error};
        }
        bytes.remove_prefix(written);
    }
    if (!FlushFileBuffers(file)) {
        const auto error = last_os_error();
        CloseHandle(file);
        return ReplaceFailure{ReplaceStep::write, error};
    }
    // The handle shares nothing, so it must be closed before the file can be renamed.
    if (!CloseHandle(file)) return ReplaceFailure{ReplaceStep::write, last_os_error()};
    // MOVEFILE_WRITE_THROUGH makes the call wait until the move is done on disk; this stands in
    // for a directory flush, so the directory argument goes unused.
    if (!MoveFileExW(wtemp.c_str(), win::widen(target).c_str(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        const auto error = last_os_error();
        DeleteFileW(wtemp.c_str());
        return ReplaceFailure{ReplaceStep::rename, error};
    }
    return std::nullopt;
}

std::error_code remove_file(const std::string &path) {
    if (!DeleteFileW(win::widen(path).c_str())) return last_os_error();
    return {};
}

std::error_code make_private_dir(const std::string &path) {
    std::error_code ec;
    // A directory that already exists is no error here: create_directory then leaves `ec` clear.
    std::filesystem::create_directory(to_fs_path(path), ec);
    return ec;
}

std::variant<std::string, ReadFailure> read_whole_file(const std::string &path, std::size_t limit) {
    // Full sharing lets other programs go on writing, renaming or deleting the file meanwhile.
    HANDLE file = CreateFileW(win::widen(path).c_str(), GENERIC_READ,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        const DWORD err = GetLastError();
        const bool missing = err == ERROR_FILE_NOT_FOUND || err == ERROR_PATH_NOT_FOUND;
        return ReadFailure{missing ? ReadProblem::not_found : ReadProblem::os_error,
                           std::error_code(static_cast<int>(err), std::system_category())};
    }
    // Failures after the open leave through here, so that the handle is closed; `error` is
    // evaluated before CloseHandle runs.
    const auto fail = [file](ReadProblem problem, std::error_code error = {}) {
        CloseHandle(file);
        return ReadFailure{problem, error};
    };
    // A pipe or a device (NUL, CON) is never read: it might never end.
    if (GetFileType(file) != FILE_TYPE_DISK) return fail(ReadProblem::not_regular);
    BY_HANDLE_FILE_INFORMATION info{};
    if (!GetFileInformationByHandle(file, &info)) return fail(ReadProblem::os_error, last_os_error());
    if (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) return fail(ReadProblem::not_regular);
    // The size comes in two 32-bit halves: high 1 and low 0 mean 4294967296 bytes.
    const unsigned long long size =
        (static_cast<unsigned long long>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
    if (size > limit) return fail(ReadProblem::too_large);
    std::string data;
    char buf[8192];
    for (;;) {
        DWORD n = 0;
        if (!ReadFile(file, buf, sizeof buf, &n, nullptr))
            return fail(ReadProblem::os_error, last_os_error());
        if (n == 0) break;
        // Checked again because the file may have grown since its size was read. With a limit of
        // 10000 and 8192 bytes held, a further 2000 are refused before they are appended.
        if (data.size() + n > limit) return fail(ReadProblem::too_large);
        data.append(buf, n);
    }
    CloseHandle(file);
    return data;
}

}  // namespace sorvendale::platform
