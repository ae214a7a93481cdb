#pragma once
// The one place where the extraction worker drives the native PDF
// extraction: one call runs the interpreter adapter under the parse's
// limits, charges every finished page to a budget of its own before the
// result stream gets it, and writes the certificate stream of the page's
// glyph evidence beside it.
//
// The adapter and the certificate components belong to the glyph library,
// which sits above this one: it registers them as an extraction engine, and
// the bridge binds that engine only when a call runs. With none registered
// a call fails "DEPENDENCY_UNAVAILABLE" and touches no file.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "app/leafmill/pdf/document_ir_v4.h"
#include "app/leafmill/pdf/mupdf_ipc.h"
#include "app/leafmill/pdf/mupdf_limits.h"
#include "app/leafmill/pdf/mupdf_native.h"
#include "app/leafmill/pdf/security.h"

namespace leafmill::pdf {

// NativeExtractionError (a failure whose message is a short code, which the
// worker main maps by its text) is the native reader's own; nothing here
// raises it.

using CheckFn = std::function<void()>;
using RecordPtr = std::shared_ptr<const Record>;

// The adapter's sinks, called on the adapter's thread in the order its
// contract gives: per page evidence, source, then the finished page; after
// the last page the structure document, then the acceptance records.
struct AdapterSinks {
    std::function<void(const std::shared_ptr<const PdfPageV4>&)> emit_page;
    std::function<void(const RecordPtr& evidence, const std::vector<RecordPtr>& legacy, const CheckFn& check)>
        evidence_sink;
    // The page's source digest for the structure audit, or none.
    std::function<std::optional<std::string>(const std::shared_ptr<const PdfPageV4>&, const CheckFn& check)>
        source_sink;
    std::function<void(const RecordPtr& structure_document)> structure_sink;
    // Empty: no acceptance is evaluated at all.
    std::function<void(const std::vector<RecordPtr>& acceptance_pages)> acceptance_sink;
};

// The fragment evidence collector as the bridge uses it.
class EvidenceCollector {
public:
    virtual ~EvidenceCollector() = default;
    virtual void observe(const RecordPtr& evidence, const std::vector<RecordPtr>& legacy, const CheckFn& check) = 0;
    // Appends the page's source digest and returns it.
    virtual std::string observe_source(const std::shared_ptr<const PdfPageV4>& page, const CheckFn& check) = 0;
    virtual std::size_t observed_pages() const = 0;
    // Source digest and evidence digest of page `i` (0-based).
    virtual std::string source_digest(std::size_t i) const = 0;
    virtual std::string evidence_digest(std::size_t i) const = 0;
    // What the collector holds for the current page, in insertion order.
    virtual std::vector<RecordPtr> proofs() const = 0;
    virtual std::vector<RecordPtr> fragments() const = 0;
    virtual std::vector<RecordPtr> links() const = 0;
    // Empties the proofs, then the fragments, then the links.
    virtual void clear_page_material() = 0;
};

struct PdfExtractionEngine {
    // Loads what the engine needs of the process (its native libraries)
    // before any file is touched; MuPdfProcessError "DEPENDENCY_UNAVAILABLE"
    // when that cannot be loaded. None: nothing to load.
    std::function<void()> bind;
    // The adapter's parse of `data` with every sink given.
    std::function<std::shared_ptr<const PdfDocumentIRV4>(std::string_view data, const std::string& basename,
                                                         const ParseOptions& options, const AdapterSinks& sinks)>
        parse_pdf;
    std::function<std::unique_ptr<EvidenceCollector>(CheckFn check)> make_collector;
    std::function<RecordPtr(std::int64_t page, std::string digest, std::string evidence_digest,
                            std::vector<RecordPtr> proofs, std::vector<RecordPtr> fragments,
                            std::vector<RecordPtr> links)>
        certificate_page;
    // An acceptance record with its two digests replaced.
    std::function<RecordPtr(const RecordPtr& acceptance, std::string source_digest, std::string evidence_digest)>
        with_digests;
    // The page number of an acceptance record.
    std::function<std::int64_t(const RecordPtr& acceptance)> acceptance_page;
    std::string certificate_magic;
};

// Registers the engine (none clears it); returns the one registered before.
std::shared_ptr<const PdfExtractionEngine> register_pdf_extraction_engine(
    std::shared_ptr<const PdfExtractionEngine> engine);

// Certificate frame kinds.
inline constexpr std::uint8_t CERTIFICATE_PAGE_FRAME = 1;
inline constexpr std::uint8_t STRUCTURE_DOCUMENT_FRAME = 2;
inline constexpr std::uint8_t STRUCTURE_ACCEPTANCE_FRAME = 3;

// The adapter runs at most this many object visits per parse.
inline constexpr std::int64_t WORKER_MAX_OBJECT_VISITS = 4000000;

// The parser limits of an isolated parse.
ParserLimits parser_limits_for(const MuPdfLimits& limits);

// Runs the extraction of `data`, hands every page to `emit` once its
// charges pass, writes the certificate stream at `certificate_path`
// (created exclusively; required) and returns the adapter's document, whose
// pages are empty. Certificate frames are charged to `ipc_budget`, or to the
// bridge's own budget when it is null. The options' structure-acceptance
// flag is not read; `structure_acceptance` is.
std::shared_ptr<const PdfDocumentIRV4> extract(std::string_view data, const std::string& basename,
                                               const MuPdfOptions& options, const EmitPage& emit,
                                               const std::optional<std::filesystem::path>& certificate_path,
                                               MuPdfBudget* ipc_budget = nullptr, bool structure_acceptance = false);

}  // namespace leafmill::pdf
