/*
 * Computes SHA-256 through OpenSSL's EVP interface, either in one call or piece by piece, and
 * turns the raw bytes into text with one shared helper. A Sha256 object takes any number of
 * updates and then one hex_digest; after that both methods throw std::logic_error.
 */
#include "app/leafmill/digest.h"

#include <openssl/evp.h>

#include <stdexcept>

namespace leafmill {

namespace {

// Writes the high half of each byte first, so 0xAF becomes "af" and 32 bytes become 64 digits.
std::string hex(const unsigned char* out, unsigned int len) {
    static const char* const HEX = "0123456789abcdef";
    std::string result;
    result.reserve(len * 2);
    for (unsigned int i = 0; i < len; ++i) {
        result.push_back(HEX[out[i] >> 4]);
        result.push_back(HEX[out[i] & 0x0F]);
    }
    return result;
}

}  // namespace

std::string sha256_hex(std::string_view bytes) {
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    if (EVP_Digest(bytes.data(), bytes.size(), out, &len, EVP_sha256(), nullptr) != 1) {
        throw std::runtime_error("SHA-256 digest failed");
    }
    return hex(out, len);
}

Sha256::Sha256() : _context(EVP_MD_CTX_new()) {
    if (!_context || EVP_DigestInit_ex(static_cast<EVP_MD_CTX*>(_context), EVP_sha256(), nullptr) != 1) {
        // The destructor does not run when a constructor throws, so the context is released here;
        // freeing null is allowed.
        EVP_MD_CTX_free(static_cast<EVP_MD_CTX*>(_context));
        throw std::runtime_error("SHA-256 digest failed");
    }
}

Sha256::~Sha256() { EVP_MD_CTX_free(static_cast<EVP_MD_CTX*>(_context)); }

void Sha256::update(std::string_view bytes) {
    if (_finished) throw std::logic_error("SHA-256 digest already finished");
    if (EVP_DigestUpdate(static_cast<EVP_MD_CTX*>(_context), bytes.data(), bytes.size()) != 1)
        throw std::runtime_error("SHA-256 digest failed");
}

std::string Sha256::hex_digest() {
    if (_finished) throw std::logic_error("SHA-256 digest already finished");
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    if (EVP_DigestFinal_ex(static_cast<EVP_MD_CTX*>(_context), out, &len) != 1)
        throw std::runtime_error("SHA-256 digest failed");
    // Set only once OpenSSL has succeeded, since a finalised context accepts no further input.
    _finished = true;
    return hex(out, len);
}

}  // namespace leafmill
