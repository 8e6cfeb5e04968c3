/*
 * Starts a Windows process without a console window and limits the handles it inherits.
 * start_hidden opens the null device, names it and the output handle in a process attribute, and
 * starts the program through the replaceable pointer create_process. The attribute list and the
 * null device have to last until that call returns and are released right after it, while the
 * process handle passes to the caller.
 */
#include <memory>

#include "platform/win_util.hpp"

namespace sorvendale::platform::win {

CreateProcessFn create_process = &CreateProcessW;

std::wstring system_program(std::wstring_view file) {
    wchar_t dir[MAX_PATH + 1];
    const UINT n = GetSystemDirectoryW(dir, MAX_PATH + 1);
    // When the buffer is too small the result is the size needed, above MAX_PATH; then, as on
    // failure, the bare name is returned.
    if (n == 0 || n > MAX_PATH) return std::wstring(file);
    std::wstring path(dir, n);
    if (path.back() != L'\\') path += L'\\';
    return path += file;
}

HANDLE start_hidden(const std::wstring &application, std::wstring line, HANDLE output) {
    HANDLE null_device = open_null_device();
    if (null_device == INVALID_HANDLE_VALUE) return nullptr;
    if (output == nullptr) output = null_device;

    // Only the standard handles go to the child: every other inheritable handle of this process
    // (Asio's sockets are) would otherwise live on in it and in whatever it starts.
    HANDLE inherited[2] = {null_device, output};
    // With output on the null device both slots hold the same handle, so only the first is listed.
    const SIZE_T count = output == null_device ? 1 : 2;
    SIZE_T size = 0;
    // This call is expected to fail: it only reports how many bytes a list of one attribute takes.
    InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    auto storage = std::make_unique<unsigned char[]>(size);
    auto *attributes = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage.get());
    if (!InitializeProcThreadAttributeList(attributes, 1, 0, &size)) {
        const DWORD error = GetLastError();
        CloseHandle(null_device);
        SetLastError(error);
        return nullptr;
    }
    // The list keeps a pointer to `inherited`, not a copy, so the array must live until the
    // process is created.
    BOOL started = UpdateProcThreadAttribute(attributes, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherited,
                                             count * sizeof(HANDLE), nullptr, nullptr);
    STARTUPINFOEXW startup{};
    startup.StartupInfo.cb = sizeof startup;
    startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    startup.StartupInfo.hStdInput = null_device;
    startup.StartupInfo.hStdOutput = output;
    startup.StartupInfo.hStdError = null_device;
    startup.lpAttributeList = attributes;
    PROCESS_INFORMATION process{};
    if (started) {
        // CreateProcessW may write into the command line, hence the private copy in `line`.
        // Inheritance must be TRUE for the handle list to work.
        started = create_process(application.c_str(), line.data(), nullptr, nullptr, TRUE,
                                 CREATE_NO_WINDOW | EXTENDED_STARTUPINFO_PRESENT, nullptr, nullptr,
                                 &startup.StartupInfo, &process);
    }
    // Saved at once, since the cleanup calls may overwrite the last error.
    const DWORD error = GetLastError();
    DeleteProcThreadAttributeList(attributes);
    CloseHandle(null_device);
    if (!started) {
        SetLastError(error);
        return nullptr;
    }
    CloseHandle(process.hThread);
    return process.hProcess;
}

}  // namespace sorvendale::platform::win
