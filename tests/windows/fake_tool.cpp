// Stands in for a program that sorvendale.exe starts. It appends one line with its arguments,
// each in brackets and as UTF-8, to the file named like itself with ".args" added. Named
// kdeconnect-cli.exe it also answers as KDE Connect's command-line tool does: the device listing
// prints one reachable device id; a send prints nothing.
#include <windows.h>
// CommandLineToArgvW: the splitting that the real tools' runtime does.
#include <shellapi.h>

#include <cstdio>
#include <string>

namespace {

std::string utf8(const wchar_t *text) {
    const int size = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
    if (size <= 1) return {};
    std::string out(static_cast<std::size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), size, nullptr, nullptr);
    out.pop_back();
    return out;
}

std::wstring own_path() {
    std::wstring path(32768, L'\0');
    const DWORD n = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    path.resize(n);
    return path;
}

bool named_kdeconnect_cli(const std::wstring &path) {
    const std::size_t slash = path.find_last_of(L"\\/");
    std::wstring name = path.substr(slash == std::wstring::npos ? 0 : slash + 1);
    for (auto &c : name) c = static_cast<wchar_t>(towlower(c));
    return name == L"kdeconnect-cli.exe";
}

}  // namespace

int main() {
    int argc = 0;
    wchar_t **argv = CommandLineToArgvW(GetCommandLineW(), &argc);
    if (argv == nullptr) return 3;
    std::string line;
    for (int i = 1; i < argc; ++i) line += "[" + utf8(argv[i]) + "]";
    line += "\n";

    const std::wstring self = own_path();
    const std::wstring log = self + L".args";
    FILE *out = _wfopen(log.c_str(), L"ab");
    if (out == nullptr) return 4;
    std::fwrite(line.data(), 1, line.size(), out);
    std::fclose(out);

    if (named_kdeconnect_cli(self) && argc > 1 && std::wstring(argv[1]) == L"--list-available") {
        std::fputs("phone-7\n", stdout);
    }
    LocalFree(argv);
    return 0;
}
