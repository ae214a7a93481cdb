/*
 * The worker's side of the isolated parse: it waits for one start byte, then turns the request and
 * the PDF in its directory into a result stream there. run_request rebuilds the limits and applies
 * the memory limit before it reads the PDF, then extract hands pages to write_stream through the
 * emit callback. run_pdf_worker turns a standard exception from that work into a code in the error
 * file and exit status 1. Status 2 covers what falls outside this path, such as a missing argument
 * or an error file that cannot be written.
 */
#include "app/leafmill/pdf/mupdf_worker.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <new>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <system_error>

#include "app/leafmill/pdf/experimental_bridge.h"
#include "app/leafmill/pdf/mupdf_ipc.h"
#include "app/leafmill/pdf/mupdf_isolation.h"
#include "app/leafmill/pdf/mupdf_limits.h"

namespace leafmill::pdf {

namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;

// The whole file. An allocation failure leaves as std::bad_alloc: a stream
// insertion would swallow it and hand back a cut file.
std::string read_whole(const fs::path& path) {
    std::FILE* f = std::fopen(path.c_str(), "rbe");
    if (!f) throw fs::filesystem_error("cannot read", path, std::error_code(errno, std::generic_category()));
    std::string out;
    char buffer[65536];
    std::size_t n;
    try {
        while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) out.append(buffer, n);
    } catch (...) {
        std::fclose(f);
        throw;
    }
    // fread returns 0 both at the end and on an error; only ferror tells them apart, and it must
    // be asked before fclose.
    const bool failed = std::ferror(f) != 0;
    std::fclose(f);
    if (failed) throw fs::filesystem_error("cannot read", path, std::make_error_code(std::errc::io_error));
    return out;
}

// Keeps the JSON type, leaving the judgement of the value to MuPdfLimits::from_fields. The parser
// stores 5 as unsigned and -5 as signed, hence the two integer cases.
LimitValue limit_value(const Json& v) {
    switch (v.type()) {
        case Json::value_t::boolean: return v.get<bool>();
        case Json::value_t::number_integer: return v.get<std::int64_t>();
        case Json::value_t::number_unsigned:
            // 9223372036854775808 is one above the signed maximum and is refused here rather than
            // turned negative by the cast.
            if (v.get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX))
                throw std::invalid_argument("MuPDF limits must be finite positive numbers");
            return static_cast<std::int64_t>(v.get<std::uint64_t>());
        case Json::value_t::number_float: return v.get<double>();
        default: throw std::invalid_argument("MuPDF limits must be finite positive numbers");
    }
}

void write_error(const fs::path& directory, const std::string& code, const std::optional<std::string>& limit) {
    std::string text = worker_error_json(code, limit ? &*limit : nullptr);
    fs::path path = directory / WORKER_ERROR;
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) throw std::runtime_error("error file cannot be written");
    // The text is short and goes out in one write; a partial write counts as failure.
    bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    // close stands first in the condition so that it runs even when the write failed.
    ok = ::close(fd) == 0 && ok;
    if (!ok) throw std::runtime_error("error file cannot be written");
}

// Steps after the start signal; every failure leaves as an error to map.
void run_request(const fs::path& directory) {
    Json request = Json::parse(read_whole(directory / WORKER_REQUEST));
    if (!request.is_object() || !request.contains("limits") || !request["limits"].is_object())
        throw std::invalid_argument("invalid request");
    std::vector<std::pair<std::string, LimitValue>> fields;
    for (auto it = request["limits"].begin(); it != request["limits"].end(); ++it)
        fields.emplace_back(it.key(), limit_value(it.value()));
    MuPdfLimits limits = MuPdfLimits::from_fields(fields);
    bool acceptance = false;
    if (request.contains("structureAcceptance")) {
        const Json& flag = request["structureAcceptance"];
        if (!flag.is_boolean()) throw MuPdfProcessError("WORKER_PROTOCOL");
        acceptance = flag.get<bool>();
    }
    // Set before the PDF is read, so memory for the input and for MuPDF falls under the limit.
    limit_posix_worker(limits.max_worker_memory_bytes());
    MuPdfOptions options{limits};
    MuPdfBudget budget(options);
    try {
        write_stream(
            directory / WORKER_RESULT,
            [&](const EmitPage& emit) {
                // Read inside the callback, so a failure to read the input passes through the
                // error mapping below like a failure to write the result.
                std::string data = read_whole(directory / WORKER_INPUT);
                if (!request.contains("basename")) throw std::invalid_argument("request without basename");
                std::string basename = request["basename"].get<std::string>();
                return extract(data, basename, options, emit, directory / WORKER_CERTIFICATES, &budget, acceptance);
            },
            budget);
    } catch (const NativeExtractionError& e) {
        const std::string text = e.what();
        // These two codes mean the installed library or MuPDF does not fit. Other codes, such as
        // "FONT_STYLE_FACTS", arise while handling content and become NATIVE_ERROR.
        if (text == "DEPENDENCY_VERSION" || text == "NATIVE_ABI_VERSION") throw MuPdfProcessError("DEPENDENCY_UNAVAILABLE");
        throw MuPdfProcessError("NATIVE_ERROR");
    } catch (const std::system_error&) {
        // A library that cannot be loaded, an existing result, an unreadable
        // input, a failed write: the worker cannot work here.
        throw MuPdfProcessError("DEPENDENCY_UNAVAILABLE");
    }
}

}  // namespace

// Gives {"code": "WORKER_FAILED", "limit": null} when no limit is named. raise_worker_error
// accepts exactly these two keys.
std::string worker_error_json(const std::string& code, const std::string* limit) {
    // Codes and limit names are ASCII words; nothing needs escaping.
    return "{\"code\": \"" + code + "\", \"limit\": " + (limit ? "\"" + *limit + "\"" : std::string("null")) + "}";
}

int run_pdf_worker(const fs::path& directory, int signal_fd) {
    char signal = 0;
    ssize_t got;
    do {
        got = ::read(signal_fd, &signal, 1);
    } while (got < 0 && errno == EINTR);
    if (got < 0) throw std::runtime_error("start signal cannot be read");
    // Reading 0 bytes means the parent closed the pipe without a signal. The worker then leaves
    // without parsing or writing an error file.
    if (got == 0 || signal != WORKER_START_SIGNAL) return 1;

    std::string code;
    std::optional<std::string> limit;
    try {
        run_request(directory);
        return 0;
    } catch (const MuPdfProcessError& e) {
        code = e.code();
        limit = e.limit();
    } catch (const std::bad_alloc&) {
        // Running out of memory is reported as the memory limit being reached. This handler must
        // precede the std::exception one, which would also match.
        code = "RESOURCE_LIMIT";
        limit = "max_worker_memory_bytes";
    } catch (const std::exception&) {
        code = "WORKER_FAILED";
    }
    // Outside the try block: if this throws, pdf_worker_main turns it into status 2.
    write_error(directory, code, limit);
    return 1;
}

int pdf_worker_main(int argc, char** argv) {
    try {
        if (argc < 2) return 2;
        return run_pdf_worker(argv[1], STDIN_FILENO);
    } catch (...) {
        // No exception may leave the program's entry. The parent treats every non-zero status
        // alike and looks for the error file.
        return 2;
    }
}

}  // namespace leafmill::pdf
