#include "desktop/app_urls.hpp"

#include <gtest/gtest.h>

#include "desktop/panel_csrf.hpp"

using namespace sorvendale;

TEST(DashboardUrl, TrailingSlashesAreDropped) {
    const struct {
        std::string_view server, path, url;
    } cases[] = {
        {"https://sorvendale.com", "", "https://sorvendale.com/app"},
        {"https://sorvendale.com/", "/devices", "https://sorvendale.com/app/devices"},
        {"https://sorvendale.com//", "/approvals", "https://sorvendale.com/app/approvals"},
        {"http://127.0.0.1:8080/base/", "", "http://127.0.0.1:8080/base/app"},
    };
    for (const auto &c : cases) EXPECT_EQ(dashboard_url(c.server, c.path), c.url) << c.server;
}

// Expected values from `printf %s sorvendale-panel-csrf-v1 | openssl dgst -sha256 -hmac KEY`.
TEST(CsrfToken, KnownAnswers) {
    EXPECT_EQ(csrf_token("0123456789abcdef0123456789abcdef"), "6f08c421f95ace6b3a28ac474a8a3348");
    // A key longer than the hash block is hashed first.
    EXPECT_EQ(csrf_token(std::string(80, 'k')), "6fd9ec98407b645ebb1ac0c52a67bd2c");
}
