// The TLS configuration's roots on Windows: the built-in ones and the user's ROOT store. (Wine
// fills that store from the build machine's certificates and shows none added to it later, so
// trust in an added certificate is not tested here.)
#include <gtest/gtest.h>

#include <set>

#include "net/cert_files.hpp"
#include "net/public_roots.hpp"
#include "net/tls_config.hpp"
#include "platform/root_store.hpp"
#include "support/sandbox.hpp"

using namespace sorvendale;
using namespace sorvendale::testing;

TEST(TlsRootStore, SystemRootsJoinTheBuiltInOnesUnlessCertVariablesAreSet) {
    std::set<std::string> built_in;
    for (const char *pem : public_root_pems()) {
        for (auto &der : pem_certificates(pem)) built_in.insert(std::move(der));
    }
    std::set<std::string> all = built_in;
    const auto system = system_root_certificates();
    ASSERT_FALSE(system.empty());
    all.insert(system.begin(), system.end());
    ASSERT_GT(all.size(), built_in.size());
    {
        ScopedEnv f("SSL_CERT_FILE", std::nullopt), d("SSL_CERT_DIR", std::nullopt);
        EXPECT_EQ(build_tls_client_config()->root_count(), all.size());
    }
    TempDir empty;
    ScopedEnv f("SSL_CERT_FILE", std::nullopt), d("SSL_CERT_DIR", empty.path().string());
    EXPECT_EQ(build_tls_client_config()->root_count(), built_in.size());
}
