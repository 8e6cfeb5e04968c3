/*
 * Collects the certificates of the Windows system store ROOT in their encoded form, one string of
 * raw bytes each. The enumeration passes over certificates outside their validity period and those
 * that serves_server_auth finds limited to other uses. A store that cannot be opened gives an
 * empty list, just like a store with nothing suitable.
 */
#include <windows.h>
// wincrypt.h needs the types of windows.h.
#include <wincrypt.h>

#include <string_view>
#include <vector>

#include "platform/root_store.hpp"

namespace sorvendale {
namespace {

// No extended key usage restriction, or one that lists server authentication.
bool serves_server_auth(PCCERT_CONTEXT cert) {
    DWORD size = 0;
    if (!CertGetEnhancedKeyUsage(cert, 0, nullptr, &size))
        return static_cast<HRESULT>(GetLastError()) == CRYPT_E_NOT_FOUND;
    std::vector<unsigned char> buffer(size);
    auto *usage = reinterpret_cast<PCERT_ENHKEY_USAGE>(buffer.data());
    if (!CertGetEnhancedKeyUsage(cert, 0, usage, &size)) return false;
    // An empty list has two meanings, told apart by the last error: CRYPT_E_NOT_FOUND is good for
    // all uses, anything else for none.
    if (usage->cUsageIdentifier == 0) return static_cast<HRESULT>(GetLastError()) == CRYPT_E_NOT_FOUND;
    for (DWORD i = 0; i < usage->cUsageIdentifier; ++i) {
        if (std::string_view(usage->rgpszUsageIdentifier[i]) == szOID_PKIX_KP_SERVER_AUTH) return true;
    }
    return false;
}

}  // namespace

std::vector<std::string> system_root_certificates() {
    std::vector<std::string> out;
    HCERTSTORE store = CertOpenSystemStoreW(0, L"ROOT");
    if (store == nullptr) return out;
    PCCERT_CONTEXT cert = nullptr;
    // Each call frees the certificate passed in, so `continue` leaks nothing, and the bytes must
    // be copied before the next turn.
    while ((cert = CertEnumCertificatesInStore(store, cert)) != nullptr) {
        if (CertVerifyTimeValidity(nullptr, cert->pCertInfo) != 0) continue;
        if (!serves_server_auth(cert)) continue;
        out.emplace_back(reinterpret_cast<const char *>(cert->pbCertEncoded), cert->cbCertEncoded);
    }
    CertCloseStore(store, 0);
    return out;
}

}  // namespace sorvendale
