#include "net/upgrade_stream.hpp"

#include <string_view>

namespace sorvendale {
namespace {

// Longer heads are left to the HTTP parser, which refuses them.
constexpr std::size_t k_watched_head = 16384;

// The status of a status line "HTTP/x.y NNN ...", or 0 when the line has another form.
unsigned status_of(std::string_view head) {
    const std::string_view line = head.substr(0, head.find("\r\n"));
    if (!line.starts_with("HTTP/")) return 0;
    const std::size_t space = line.find(' ');
    if (space == std::string_view::npos || line.size() < space + 4) return 0;
    unsigned status = 0;
    for (std::size_t i = space + 1; i < space + 4; ++i) {
        if (line[i] < '0' || line[i] > '9') return 0;
        status = status * 10 + static_cast<unsigned>(line[i] - '0');
    }
    if (line.size() > space + 4 && line[space + 4] != ' ') return 0;
    return status;
}

}  // namespace

std::size_t AnswerHeadWatch::take(const char *data, std::size_t n) {
    if (!watching_) return n;
    const std::size_t before = head_.size();
    head_.append(data, n);
    const std::size_t end = head_.find("\r\n\r\n", before < 3 ? 0 : before - 3);
    if (end == std::string::npos) {
        if (head_.size() > k_watched_head) {
            watching_ = false;
            head_.clear();
        }
        return n;
    }
    watching_ = false;
    const unsigned status = status_of(head_);
    head_.clear();
    if (status == 0 || status == 101) return n;
    refused_status_ = status;
    return end + 4 - before;
}

}  // namespace sorvendale
