// The headers the import host checks before it reads a body: the input is
// cut at NUL bytes into Host, Origin, Content-Type, Content-Encoding,
// Transfer-Encoding and Content-Length values. A request the checks let
// through must name the host by a loopback name and its port.
#include "fuzz/fuzz_support.h"
#include "host/request_guard.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    constexpr int PORT = 8123;
    const auto pieces = fuzz_support::split_at_nul(fuzz_support::bytes_of(data, size), 6);
    importhost::RequestHeaders headers;
    std::vector<std::string>* fields[] = {&headers.host, &headers.origin, &headers.content_type,
                                          &headers.content_encoding, &headers.transfer_encoding,
                                          &headers.content_length};
    for (std::size_t i = 0; i < pieces.size() && i < 6; ++i) {
        if (!pieces[i].empty()) fields[i]->push_back(pieces[i]);
    }
    for (const auto kind : {importhost::BodyKind::Upload, importhost::BodyKind::Json}) {
        const auto refusal = importhost::check_request(headers, kind, PORT, 1000);
        if (!refusal) {
            // Values are checked trimmed of spaces and tabs; nothing else may pass.
            if (headers.host.size() != 1) std::abort();
            const std::string& h = headers.host[0];
            const auto first = h.find_first_not_of(" \t");
            const auto last = h.find_last_not_of(" \t");
            if (first == std::string::npos || !importhost::is_loopback_host(h.substr(first, last - first + 1), PORT))
                std::abort();
        }
        if (refusal && refusal->status != 400 && refusal->status != 403 && refusal->status != 413 &&
            refusal->status != 415)
            std::abort();
    }
    (void)importhost::media_type(pieces.size() > 2 ? pieces[2] : std::string());
    return 0;
}
