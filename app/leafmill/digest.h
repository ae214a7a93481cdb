#pragma once
// SHA-256 of byte strings for identities and digests of the import engine.
#include <string>
#include <string_view>

namespace leafmill {

// The 64 lower-case hexadecimal digits of the SHA-256 digest of `bytes`.
std::string sha256_hex(std::string_view bytes);

}  // namespace leafmill
