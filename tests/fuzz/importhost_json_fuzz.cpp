// A JSON request body of the import host: only the reader's own
// JsonRequestError may end a read.
#include "fuzz/fuzz_support.h"
#include "host/json_request.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    try {
        (void)importhost::read_json_request(fuzz_support::bytes_of(data, size), 65536);
    } catch (const importhost::JsonRequestError&) {
    }
    return 0;
}
