// The licence readers of the notices builder: a Debian copyright file, the
// licence expression it yields, a licence field and the notices file's text.
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <unistd.h>

#include "app/utils/third_party_notices.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace tarvo::utils;
    if (size > 64 * 1024) return 0;
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    Distribution d;
    add_copyright_fields(d.metadata, bytes);
    d.metadata.add("License", bytes);
    (void)gnu_licence(d);
    (void)license_summary(d);
    (void)expression_rank(bytes);
    (void)dep5_expression(bytes);
    (void)gnu_rank(bytes);
    (void)home_page(d);
    // The notices file reader: decoding errors are its typed failure.
    static const std::filesystem::path file =
        std::filesystem::temp_directory_path() / ("tarvo_notices_fuzz_" + std::to_string(::getpid()) + ".txt");
    std::ofstream(file, std::ios::binary) << bytes;
    try {
        (void)load_notices_text_from(file, [] { return std::string(); });
    } catch (const std::invalid_argument&) {
    }
    std::filesystem::remove(file);
    return 0;
}
