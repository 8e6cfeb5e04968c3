// Adds a certificate to the machine's ROOT store of this Wine prefix, or removes it again:
//   trust_root add|remove CERT.der
// Wine keeps that store in the registry, one key per certificate named by its SHA-1 hash, and
// reads it into memory on every opening: a deletion through the store API does not reach the
// registry, so removing deletes the key as well.
#include <windows.h>
// wincrypt.h needs the types of windows.h.
#include <wincrypt.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

int main(int argc, char **argv) {
    if (argc != 3 || (std::strcmp(argv[1], "add") != 0 && std::strcmp(argv[1], "remove") != 0)) {
        std::fputs("usage: trust_root add|remove CERT.der\n", stderr);
        return 2;
    }
    std::ifstream in(argv[2], std::ios::binary);
    const std::vector<unsigned char> der((std::istreambuf_iterator<char>(in)),
                                         std::istreambuf_iterator<char>());
    if (der.empty()) {
        std::fprintf(stderr, "trust_root: cannot read %s\n", argv[2]);
        return 1;
    }
    PCCERT_CONTEXT cert =
        CertCreateCertificateContext(X509_ASN_ENCODING, der.data(), static_cast<DWORD>(der.size()));
    if (cert == nullptr) {
        std::fprintf(stderr, "trust_root: not a DER certificate: error %lu\n", GetLastError());
        return 1;
    }
    HCERTSTORE store =
        CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, CERT_SYSTEM_STORE_LOCAL_MACHINE, L"ROOT");
    if (store == nullptr) {
        std::fprintf(stderr, "trust_root: cannot open the ROOT store: error %lu\n", GetLastError());
        CertFreeCertificateContext(cert);
        return 1;
    }
    bool ok = true;
    if (std::strcmp(argv[1], "add") == 0) {
        ok = CertAddCertificateContextToStore(store, cert, CERT_STORE_ADD_REPLACE_EXISTING, nullptr);
    } else if (PCCERT_CONTEXT found = CertFindCertificateInStore(store, X509_ASN_ENCODING, 0,
                                                                 CERT_FIND_EXISTING, cert, nullptr)) {
        ok = CertDeleteCertificateFromStore(found);  // frees `found`
    }
    if (!ok) std::fprintf(stderr, "trust_root: %s failed: error %lu\n", argv[1], GetLastError());
    if (ok && std::strcmp(argv[1], "remove") == 0) {
        unsigned char hash[20];
        DWORD size = sizeof hash;
        ok = CertGetCertificateContextProperty(cert, CERT_SHA1_HASH_PROP_ID, hash, &size);
        std::wstring key = L"Software\\Microsoft\\SystemCertificates\\Root\\Certificates\\";
        for (DWORD i = 0; ok && i < size; ++i) {
            static const wchar_t digits[] = L"0123456789ABCDEF";
            key += digits[hash[i] >> 4];
            key += digits[hash[i] & 15];
        }
        const LSTATUS status = ok ? RegDeleteKeyW(HKEY_LOCAL_MACHINE, key.c_str()) : ERROR_INVALID_DATA;
        if (status != ERROR_SUCCESS && status != ERROR_FILE_NOT_FOUND) {
            std::fprintf(stderr, "trust_root: cannot delete the certificate's key: error %ld\n", status);
            ok = false;
        }
    }
    CertCloseStore(store, 0);
    CertFreeCertificateContext(cert);
    return ok ? 0 : 1;
}
