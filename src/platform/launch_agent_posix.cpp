/*
 * Writes the property list of a launchd agent and reads its ProgramArguments back. The writer
 * checks and escapes the label and the arguments. The reader is no general XML parser: it moves a
 * view forward token by token and expects the element layout that the writer produces. Both give
 * nothing, rather than a partial result, at the first piece they cannot handle.
 */
#include "platform/launch_agent.hpp"
#include "util/text.hpp"

namespace sorvendale::platform {
namespace {

// A carriage return is refused as well: XML parsers turn a raw one into a line feed, which would
// change the argument.
std::optional<std::string> xml_text(std::string_view text) {
    if (!is_valid_utf8(text)) return std::nullopt;
    for (char c : text) {
        // Where char is signed, the bytes of multi-byte UTF-8 are negative and would pass for
        // control characters.
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 && c != '\t' && c != '\n') return std::nullopt;
    }
    return xml_escape(text);
}

// Decodes in a single pass, so a decoded "&" is not read again: "&amp;lt;" gives "&lt;", not "<".
// An "&" that starts none of the five entities, as in a numeric reference, fails the whole text.
std::optional<std::string> xml_unescaped(std::string_view text) {
    static constexpr std::pair<std::string_view, char> entities[] = {
        {"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'}, {"&apos;", '\''}};
    std::string out;
    while (!text.empty()) {
        if (text.front() != '&') {
            out += text.front();
            text.remove_prefix(1);
            continue;
        }
        bool known = false;
        for (const auto &[entity, c] : entities) {
            if (text.starts_with(entity)) {
                out += c;
                text.remove_prefix(entity.size());
                known = true;
                break;
            }
        }
        if (!known) return std::nullopt;
    }
    return out;
}

void skip_space(std::string_view &text) {
    while (!text.empty() &&
           (text.front() == ' ' || text.front() == '\t' || text.front() == '\n' || text.front() == '\r'))
        text.remove_prefix(1);
}

// Drops leading whitespace even when the token does not match, so the caller can try another token
// at the same place.
bool take(std::string_view &text, std::string_view token) {
    skip_space(text);
    if (!text.starts_with(token)) return false;
    text.remove_prefix(token.size());
    return true;
}

}  // namespace

std::optional<std::string> launch_agent_text(const std::string &label, const std::vector<std::string> &argv) {
    const auto label_text = xml_text(label);
    if (!label_text || argv.empty()) return std::nullopt;
    std::string text =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
        "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
        "<plist version=\"1.0\">\n<dict>\n";
    text += "  <key>Label</key>\n  <string>" + *label_text + "</string>\n";
    text += "  <key>ProgramArguments</key>\n  <array>\n";
    for (const std::string &arg : argv) {
        const auto arg_text = xml_text(arg);
        if (!arg_text) return std::nullopt;
        text += "    <string>" + *arg_text + "</string>\n";
    }
    text += "  </array>\n";
    text += "  <key>RunAtLoad</key>\n  <true/>\n";
    text += "</dict>\n</plist>\n";
    return text;
}

std::optional<std::vector<std::string>> launch_agent_arguments(std::string_view text) {
    const auto key = text.find("<key>ProgramArguments</key>");
    if (key == std::string_view::npos) return std::nullopt;
    text.remove_prefix(key + std::string_view("<key>ProgramArguments</key>").size());
    if (!take(text, "<array>")) return std::nullopt;
    std::vector<std::string> argv;
    // Input that ends without "</array>" matches no token and leaves through the "<string>" test
    // below.
    while (!take(text, "</array>")) {
        if (take(text, "<string/>")) {
            argv.emplace_back();
            continue;
        }
        if (!take(text, "<string>")) return std::nullopt;
        // No whitespace is skipped after the opening tag, so spaces at either end of an argument
        // survive.
        const auto end = text.find("</string>");
        if (end == std::string_view::npos) return std::nullopt;
        auto arg = xml_unescaped(text.substr(0, end));
        if (!arg) return std::nullopt;
        argv.push_back(std::move(*arg));
        text.remove_prefix(end + std::string_view("</string>").size());
    }
    if (argv.empty()) return std::nullopt;
    return argv;
}

}  // namespace sorvendale::platform
