/*
 * Collects certificates as DER strings. The directory reader calls the file reader for each
 * regular file, which passes the whole text to the PEM scanner, and that converts one block at a
 * time through OpenSSL. Whatever cannot be read or parsed adds nothing to the list.
 */
#include "platform/cert_files.hpp"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <fstream>
#include <iterator>
#include <optional>

namespace sorvendale {
namespace {

constexpr std::string_view k_begin = "-----BEGIN CERTIFICATE-----";
constexpr std::string_view k_end = "-----END CERTIFICATE-----";

// Each block is parsed on its own so that one damaged block does not hide the rest.
std::optional<std::string> block_to_der(std::string_view block) {
    // The BIO reads straight from the block's memory without copying it, so the block must outlive
    // it.
    BIO *bio = BIO_new_mem_buf(block.data(), static_cast<int>(block.size()));
    if (bio == nullptr) return std::nullopt;
    X509 *cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
    BIO_free(bio);
    if (cert == nullptr) {
        // A failed parse leaves entries in the thread's OpenSSL error queue, where a later,
        // unrelated call could mistake them for its own.
        ERR_clear_error();
        return std::nullopt;
    }
    unsigned char *der = nullptr;
    // With a null output pointer, i2d_X509 allocates the buffer itself, hence the OPENSSL_free
    // after the copy.
    const int n = i2d_X509(cert, &der);
    X509_free(cert);
    if (n <= 0) return std::nullopt;
    std::string out(reinterpret_cast<const char *>(der), static_cast<std::size_t>(n));
    OPENSSL_free(der);
    return out;
}

}  // namespace

std::vector<std::string> pem_certificates(std::string_view pem) {
    std::vector<std::string> out;
    std::size_t pos = 0;
    while (true) {
        const auto begin = pem.find(k_begin, pos);
        if (begin == std::string_view::npos) break;
        const auto end = pem.find(k_end, begin + k_begin.size());
        // A block that is never closed ends the scan; the blocks before it are kept.
        if (end == std::string_view::npos) break;
        pos = end + k_end.size();
        if (auto der = block_to_der(pem.substr(begin, pos - begin))) out.push_back(std::move(*der));
    }
    return out;
}

std::vector<std::string> pem_certificates_in_file(const std::filesystem::path &file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) return {};
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) return {};
    return pem_certificates(text);
}

std::vector<std::string> pem_certificates_in_dir(const std::filesystem::path &dir) {
    std::vector<std::string> out;
    std::error_code ec;
    std::filesystem::directory_iterator it(dir, ec), end;
    // The error_code forms do not throw: a directory that cannot be opened gives an empty list,
    // and a failure midway keeps what was collected.
    for (; !ec && it != end; it.increment(ec)) {
        std::error_code type_error;
        if (!it->is_regular_file(type_error)) continue;
        for (auto &der : pem_certificates_in_file(it->path())) out.push_back(std::move(der));
    }
    return out;
}

}  // namespace sorvendale
