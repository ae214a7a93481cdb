#pragma once
// The program of the extraction worker process: wait for the start signal,
// read the request, cap the process's memory, stream the extraction into
// "result.bin" (pages) and "certificates.bin" (glyph evidence), or report
// one error object in "error.json". It prints nothing.
#include <filesystem>
#include <string>

namespace leafmill::pdf {

// Fixed names inside the worker directory.
inline constexpr const char* WORKER_INPUT = "input.pdf";
inline constexpr const char* WORKER_REQUEST = "request.json";
inline constexpr const char* WORKER_RESULT = "result.bin";
inline constexpr const char* WORKER_CERTIFICATES = "certificates.bin";
inline constexpr const char* WORKER_ERROR = "error.json";
inline constexpr char WORKER_START_SIGNAL = '1';

// The error object as the worker writes it: {"code": ..., "limit": ...}.
std::string worker_error_json(const std::string& code, const std::string* limit);

// The worker's run over `directory`, reading the start signal from file
// descriptor `signal_fd`: 0 when both streams are complete, 1 on failure
// (with "error.json" unless the start signal was missing or wrong).
// std::runtime_error when the signal cannot be read or "error.json" cannot
// be written: those leave unmapped.
int run_pdf_worker(const std::filesystem::path& directory, int signal_fd);

// The process entry: the directory is argv[1], the signal comes on standard
// input. Returns the exit status; an unmapped failure ends with status 2.
int pdf_worker_main(int argc, char** argv);

}  // namespace leafmill::pdf
