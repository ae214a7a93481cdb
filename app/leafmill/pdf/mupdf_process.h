#pragma once
// The isolated parse: the calling process never interprets PDF content. Each
// call lays out a private worker directory, starts one worker process for
// this parse alone (our own program, by absolute path, with an argument
// list and no shell), supervises it under the parse's cancellation, time and
// memory limits, then reads back and validates what it wrote. The worker is
// killed and reaped and the directory removed on every way out.
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/leafmill/pdf/document_ir_v4.h"
#include "app/leafmill/pdf/mupdf_limits.h"

namespace leafmill::pdf {

// Longest single wait for the worker's exit between two supervision checks.
inline constexpr double WORKER_POLL_SECONDS = 0.025;
inline constexpr std::size_t MAX_BASENAME_CHARS = 4096;
inline constexpr std::size_t MAX_SAFE_NAME_CHARS = 255;
inline constexpr std::size_t MAX_ERROR_FILE_BYTES = 1024;
inline constexpr const char* WORKER_DIRECTORY_PREFIX = "zyl-mupdf-";

// Reads the worker's certificate stream for the document and registers its
// evidence under that very document object; MuPdfProcessError on a defect.
using CertificateReader = std::function<void(const std::filesystem::path& path,
                                             const std::shared_ptr<const PdfDocumentIRV4>& document,
                                             MuPdfBudget& budget, bool acceptance)>;
// The glyph library registers its reader; returns the one before.
CertificateReader register_certificate_reader(CertificateReader reader);

// The worker program. Unset, it is "leafmill_pdf_worker" beside the running
// program. A path that is not absolute fails the start ("WORKER_FAILED").
void set_pdf_worker_program(std::filesystem::path program);
std::filesystem::path pdf_worker_program();

// The last path component of `basename` under Windows path rules (both
// separators, a leading drive or UNC share dropped, empty and "." parts
// skipped); "" when there is none. Counted and returned in UTF-8.
std::string safe_basename(const std::u32string& basename);

// The worker command: the program and the worker directory.
std::vector<std::string> worker_command(const std::filesystem::path& directory);

// Parses `data` (the file's bytes, received as `basename`) in a worker and
// returns the validated revision-4 document with its certificates
// registered; pass the returned object on, not a copy. Failures are
// MuPdfProcessError, except an error creating the directory or writing its
// two input files, a missing certificate reader and an error raised by the
// cancellation callback, which reach the caller as they were raised.
std::shared_ptr<const PdfDocumentIRV4> parse_pdf_mupdf_isolated(const std::string& data,
                                                                const std::string& basename,
                                                                const std::optional<MuPdfOptions>& options = std::nullopt);

// Runs one worker over a complete worker directory under the budget;
// returns once it exited with status 0, else raises. Never leaves it alive.
void run_worker(const std::filesystem::path& directory, MuPdfBudget& budget);
// Turns the worker's error file into the raised error.
[[noreturn]] void raise_worker_error(const std::filesystem::path& directory);

}  // namespace leafmill::pdf
