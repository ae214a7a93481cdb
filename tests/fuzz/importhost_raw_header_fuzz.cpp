// A request's head as a client sends it, read for the upload's file name:
// the header's values as sent, then the route's own decoding of the first.
// No value may run past the end of its line.
#include "fuzz/fuzz_support.h"
#include "host/guarded_server.h"
#include "sheetgate/upload_route.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > 16384) return 0;
    const auto head = fuzz_support::bytes_of(data, size);
    const auto values = importhost::header_values(head, "X-Filename");
    for (const auto& value : values) {
        if (value.find("\r\n") != std::string::npos) std::abort();
    }
    (void)sheetgate::upload_filename(values.empty() ? std::nullopt : std::optional<std::string>(values.front()));
    return 0;
}
