#pragma once
// SHA-256 of byte strings for identities and digests of the import engine.
#include <string>
#include <string_view>

namespace leafmill {

// The 64 lower-case hexadecimal digits of the SHA-256 digest of `bytes`.
std::string sha256_hex(std::string_view bytes);

// SHA-256 fed piece by piece, for texts too large to hold whole.
class Sha256 {
public:
    Sha256();
    ~Sha256();
    Sha256(const Sha256&) = delete;
    Sha256& operator=(const Sha256&) = delete;

    void update(std::string_view bytes);
    // The 64 lower-case hexadecimal digits; the hash takes no more input.
    std::string hex_digest();

private:
    void* _context;
    bool _finished = false;
};

}  // namespace leafmill
