/*
 * Runs a registered extraction engine over one PDF, passing pages to the caller while writing a
 * certificate file of framed records beside them. The engine sits in a mutex-guarded slot, and
 * each extraction takes its own reference to it. During the parse the engine calls back into sinks
 * that charge the budget, emit pages, collect evidence and write frames. The document is returned
 * only once the certificate has closed without error, and ingestion errors leave as process errors
 * with a reduced set of codes.
 */
#include "app/leafmill/pdf/experimental_bridge.h"

#include <cstdio>
#include <mutex>

namespace leafmill::pdf {

namespace {

std::mutex engine_mutex;
// Returns the slot itself, not a copy, so callers must hold engine_mutex while they use the
// reference. Being a function-local static, it is ready even if registration happens during static
// initialisation.
std::shared_ptr<const PdfExtractionEngine>& engine_slot() {
    static std::shared_ptr<const PdfExtractionEngine> engine;
    return engine;
}

// Copies the pointer under the lock and then lets go, so a long parse does not block registration
// and keeps its engine alive if another one replaces it.
std::shared_ptr<const PdfExtractionEngine> bound_engine() {
    std::lock_guard lock(engine_mutex);
    return engine_slot();
}

std::int64_t line_codepoints(const PdfPageV4& page) {
    std::int64_t n = 0;
    for (const auto& block : page.blocks)
        for (const auto& line : block->lines) n += static_cast<std::int64_t>(line->text.size());
    return n;
}

// Closes the file when an exception leaves extract. Code that closes the file itself must first
// set f to null or do so before the destructor runs, otherwise the file is closed twice.
struct StreamCloser {
    std::FILE* f;
    ~StreamCloser() {
        if (f) std::fclose(f);
    }
};

[[noreturn]] void map_ingestion_error(const PdfIngestionError& e) {
    std::string code(code_text(e.code()));
    // Three codes pass through unchanged and the rest collapse to INVALID_INPUT.
    if (code != "RESOURCE_LIMIT" && code != "TIMEOUT" && code != "CANCELLED") code = "INVALID_INPUT";
    std::optional<std::string> limit;
    if (!e.diagnostics().empty()) {
        const auto& details = e.diagnostics().front().details;
        // Only the first diagnostic is consulted, and its name is kept only if MuPdfLimits
        // declares it; otherwise the error carries no limit name.
        if (details && MuPdfLimits::is_field(details->name)) limit = details->name;
    }
    throw MuPdfProcessError(code, limit);
}

}  // namespace

// Returns the engine that was bound before, so a caller can put it back later. Registering null
// leaves none bound, and extract then fails with DEPENDENCY_UNAVAILABLE.
std::shared_ptr<const PdfExtractionEngine> register_pdf_extraction_engine(
    std::shared_ptr<const PdfExtractionEngine> engine) {
    std::lock_guard lock(engine_mutex);
    std::swap(engine_slot(), engine);
    return engine;
}

ParserLimits parser_limits_for(const MuPdfLimits& limits) {
    // The fields both kinds of limits declare take the parse's value; the
    // object visits are raised for whole documents; the rest keep defaults.
    const auto& v = limits.values();
    ParserLimitValues p;
    p.max_file_bytes = v.max_file_bytes;
    p.max_pages = v.max_pages;
    p.max_object_visits = WORKER_MAX_OBJECT_VISITS;
    p.max_page_glyphs = v.max_page_glyphs;
    p.max_total_glyphs = v.max_total_glyphs;
    p.max_text_codepoints = v.max_text_codepoints;
    p.timeout_seconds = v.timeout_seconds;
    return ParserLimits(p);
}

std::shared_ptr<const PdfDocumentIRV4> extract(std::string_view data, const std::string& basename,
                                               const MuPdfOptions& options, const EmitPage& emit,
                                               const std::optional<std::filesystem::path>& certificate_path,
                                               MuPdfBudget* ipc_budget, bool structure_acceptance) {
    auto engine = bound_engine();
    if (!engine) throw MuPdfProcessError("DEPENDENCY_UNAVAILABLE");
    if (engine->bind) engine->bind();
    MuPdfBudget budget(options);
    ParseOptions parse_options{parser_limits_for(options.limits), options.is_cancelled};

    // Charges the page before emitting it, so a page whose check throws is not delivered. Ordinals
    // count from zero, hence the +1: ordinal 4 is tested as five pages. Glyphs and code points
    // accumulate, so pages of 300 and 200 glyphs are tested against the total as 300, then 500.
    auto page_sink = [&](const std::shared_ptr<const PdfPageV4>& page) {
        budget.page();
        budget.limit("max_pages", page->ordinal + 1);
        budget.limit("max_page_glyphs", page->provenance.native_glyph_count);
        budget.total_glyphs += page->provenance.native_glyph_count;
        budget.limit("max_total_glyphs", budget.total_glyphs);
        budget.codepoints += line_codepoints(*page);
        budget.limit("max_text_codepoints", budget.codepoints);
        for (std::size_t i = 0; i < page->images.size(); ++i) budget.image();
        emit(page);
    };

    // Declared outside the try block so that the handler below can still reach the file.
    StreamCloser stream{nullptr};
    try {
        auto collector = engine->make_collector([&budget] { budget.check(); });
        // Frame writing uses the caller's budget when one is given; page, glyph and text counts
        // stay on the local one either way.
        Frames frames(ipc_budget ? *ipc_budget : budget);
        if (!certificate_path) throw std::logic_error("certificate path required");
        stream.f = create_exclusive(*certificate_path);
        // The magic goes in raw, ahead of the first frame. A short write counts as failure.
        if (std::fwrite(engine->certificate_magic.data(), 1, engine->certificate_magic.size(), stream.f) !=
            engine->certificate_magic.size())
            throw std::filesystem::filesystem_error("certificate write failed", *certificate_path,
                                                    std::make_error_code(std::errc::io_error));

        // The sinks capture locals by reference, so the engine must not call them after parse_pdf
        // returns.
        AdapterSinks sinks;
        sinks.emit_page = page_sink;
        sinks.evidence_sink = [&](const RecordPtr& evidence, const std::vector<RecordPtr>& legacy,
                                  const CheckFn& check) { collector->observe(evidence, legacy, check); };
        sinks.source_sink = [&](const std::shared_ptr<const PdfPageV4>& page,
                                const CheckFn& check) -> std::optional<std::string> {
            std::string digest = collector->observe_source(page, check);
            // Index of the latest observed page: after three pages it is 2. Source and evidence
            // digests are read at the same index, so they must describe the same page.
            const std::size_t last = collector->observed_pages() - 1;
            auto certificate =
                engine->certificate_page(page->ordinal, collector->source_digest(last), collector->evidence_digest(last),
                                         collector->proofs(), collector->fragments(), collector->links());
            frames.write(stream.f, CERTIFICATE_PAGE_FRAME, encode_record(GraphValue(certificate)));
            // Clearing comes after the frame is encoded, because the certificate is built from the
            // proofs, fragments and links. The digests have to survive it: one is read on the next
            // line, and the acceptance sink looks them up by page later.
            collector->clear_page_material();
            return collector->source_digest(last);
        };
        sinks.structure_sink = [&](const RecordPtr& document) {
            frames.write(stream.f, STRUCTURE_DOCUMENT_FRAME, encode_record(GraphValue(document)));
        };
        if (structure_acceptance)
            sinks.acceptance_sink = [&](const std::vector<RecordPtr>& records) {
                for (const auto& record : records) {
                    // The page number indexes the collector's digests, so that page must have been
                    // observed before its acceptance record arrives.
                    auto page = static_cast<std::size_t>(engine->acceptance_page(record));
                    auto replaced = engine->with_digests(record, collector->source_digest(page),
                                                         collector->evidence_digest(page));
                    frames.write(stream.f, STRUCTURE_ACCEPTANCE_FRAME, encode_record(GraphValue(replaced)));
                }
            };
        auto document = engine->parse_pdf(data, basename, parse_options, sinks);
        // Ownership leaves the guard before fclose, which ends the stream even when it fails. The
        // result matters because buffered bytes may reach the disk only at this point.
        std::FILE* f = stream.f;
        stream.f = nullptr;
        if (std::fclose(f) != 0)
            throw std::filesystem::filesystem_error("certificate close failed", *certificate_path,
                                                    std::make_error_code(std::errc::io_error));
        return document;
    } catch (const PdfIngestionError& e) {
        // The pointer is cleared because the mapping call throws, and the guard's destructor would
        // otherwise close the file again. The partly written certificate is not deleted here.
        if (stream.f) {
            std::fclose(stream.f);
            stream.f = nullptr;
        }
        map_ingestion_error(e);
    }
}

}  // namespace leafmill::pdf
