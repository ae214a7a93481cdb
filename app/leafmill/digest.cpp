#include "app/leafmill/digest.h"

#include <openssl/evp.h>

#include <stdexcept>

namespace leafmill {

std::string sha256_hex(std::string_view bytes) {
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    if (EVP_Digest(bytes.data(), bytes.size(), out, &len, EVP_sha256(), nullptr) != 1) {
        throw std::runtime_error("SHA-256 digest failed");
    }
    static const char* const HEX = "0123456789abcdef";
    std::string result;
    result.reserve(len * 2);
    for (unsigned int i = 0; i < len; ++i) {
        result.push_back(HEX[out[i] >> 4]);
        result.push_back(HEX[out[i] & 0x0F]);
    }
    return result;
}

}  // namespace leafmill
