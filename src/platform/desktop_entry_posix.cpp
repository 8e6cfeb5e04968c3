/*
 * Writes and reads the Exec line of XDG desktop entries, which carries two layers of escaping: the
 * Exec quoting around arguments and, over it, the string escapes of the file. desktop_exec_value
 * applies both in one pass, and parse_desktop_exec undoes them one after the other, string escapes
 * first. autostart_entry_text copies its Exec value as given, so it must be escaped already;
 * desktop_entry_exec returns the value still escaped, ready for parse_desktop_exec.
 */
#include "platform/desktop_entry.hpp"

namespace sorvendale::platform {
namespace {

// Characters that make the Exec rules ask for a quoted argument.
constexpr std::string_view k_reserved = " \t\n\"'\\><~|&;$*?#()`";

// The escapes of a string value of a desktop file (one level under the Exec quoting).
void append_string_escaped(std::string &out, char c) {
    switch (c) {
        case '\\':
            out += "\\\\";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\t':
            out += "\\t";
            break;
        case '\r':
            out += "\\r";
            break;
        default:
            out += c;
    }
}

// Reverses append_string_escaped and also reads \s as a space. A single backslash at the very end
// is kept.
std::string unescape_string(std::string_view value) {
    std::string out;
    for (std::size_t i = 0; i < value.size(); ++i) {
        if (value[i] != '\\') {
            out += value[i];
            continue;
        }
        if (++i == value.size()) {
            out += '\\';
            break;
        }
        switch (value[i]) {
            case 's':
                out += ' ';
                break;
            case 'n':
                out += '\n';
                break;
            case 't':
                out += '\t';
                break;
            case 'r':
                out += '\r';
                break;
            case '\\':
                out += '\\';
                break;
            default:  // not an escape of the format: kept as written, as most readers do
                out += '\\';
                out += value[i];
        }
    }
    return out;
}

}  // namespace

std::optional<std::string> desktop_exec_value(const std::vector<std::string> &argv) {
    std::string out;
    for (const std::string &arg : argv) {
        // Even an empty first argument leaves two quotes in `out`, so the separator is not missed
        // after it.
        if (!out.empty()) out += ' ';
        for (unsigned char c : arg)
            if ((c < 0x20 && c != '\t' && c != '\n' && c != '\r') || c == 0x7f) return std::nullopt;
        // An empty argument has to be quoted or it would vanish between the spaces. The carriage
        // return is tested apart because k_reserved does not hold it.
        bool quoted = arg.empty() || arg.find_first_of(k_reserved) != std::string::npos ||
                      arg.find('\r') != std::string::npos;
        if (quoted) out += '"';
        for (char c : arg) {
            // The backslash of the Exec quoting is itself string-escaped, so it takes two
            // characters in the file: $ becomes \\$ and one backslash becomes four.
            if (quoted && (c == '"' || c == '`' || c == '$' || c == '\\')) append_string_escaped(out, '\\');
            // A percent sign starts a field code in an Exec value, so a literal one is doubled:
            // 100% is written as 100%%.
            if (c == '%') out += '%';
            append_string_escaped(out, c);
        }
        if (quoted) out += '"';
    }
    return out;
}

std::optional<std::vector<std::string>> parse_desktop_exec(std::string_view value) {
    const std::string s = unescape_string(value);
    std::vector<std::string> argv;
    std::size_t i = 0;
    while (i < s.size()) {
        if (s[i] == ' ') {
            ++i;
            continue;
        }
        std::string arg;
        bool quoted = s[i] == '"';
        if (quoted) ++i;
        for (; i < s.size(); ++i) {
            char c = s[i];
            if (quoted && c == '"') break;
            if (!quoted && c == ' ') break;
            // Inside quotes a backslash makes the next character literal, so an escaped quote does
            // not end the argument. With nothing after the backslash the value is broken.
            if (quoted && c == '\\') {
                if (++i == s.size()) return std::nullopt;
                c = s[i];
            } else if (c == '%' && i + 1 < s.size() && s[i + 1] == '%') {
                // Two percent signs stand for one; a single one, as in the field code %u, stays as
                // written.
                ++i;
            }
            arg += c;
        }
        if (quoted) {
            // The loop ran to the end without meeting the closing quote.
            if (i == s.size()) return std::nullopt;
            ++i;
            // A closing quote must end the argument: "a"b is refused, not joined to ab.
            if (i < s.size() && s[i] != ' ') return std::nullopt;
        }
        argv.push_back(std::move(arg));
    }
    // An empty value, or one of spaces only, names no program.
    if (argv.empty()) return std::nullopt;
    return argv;
}

std::string autostart_entry_text(const std::string &name, const std::string &exec_value) {
    std::string text = "[Desktop Entry]\nType=Application\nName=";
    for (char c : name) append_string_escaped(text, c);
    text += "\nExec=" + exec_value + "\n";
    text += "X-GNOME-Autostart-enabled=true\n";
    return text;
}

std::optional<std::string> desktop_entry_exec(std::string_view file_text) {
    bool in_entry = false;
    std::size_t pos = 0;
    while (pos < file_text.size()) {
        std::size_t end = file_text.find('\n', pos);
        if (end == std::string_view::npos) end = file_text.size();
        std::string_view line = file_text.substr(pos, end - pos);
        // After a last line without a line feed this lands one past the size, which ends the loop.
        pos = end + 1;
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (line.empty() || line.front() == '#') continue;
        if (line.front() == '[') {
            // Any other group header switches matching off, so the Exec of a [Desktop Action ...]
            // group is not taken for the entry's own.
            in_entry = line == "[Desktop Entry]";
            continue;
        }
        if (!in_entry) continue;
        std::size_t eq = line.find('=');
        if (eq == std::string_view::npos) continue;
        std::string_view key = line.substr(0, eq);
        while (!key.empty() && key.back() == ' ') key.remove_suffix(1);
        if (key != "Exec") continue;
        std::string_view value = line.substr(eq + 1);
        while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
        return std::string(value);
    }
    return std::nullopt;
}

}  // namespace sorvendale::platform
