#pragma once
// An extraction engine for the worker's tests. It stands where the PDF
// interpreter adapter stands and calls the bridge's sinks in the adapter's
// order, but its pages are the model fixture's pages, one per page of the
// real PDF's page tree (read through the guarded parser), and what it does
// besides is chosen by the basename:
//   "pages-N" anywhere: N pages whatever the PDF holds
//   "images-N" anywhere: each page with N images
//   "hog..."      allocates until memory runs out
//   "sleep..."    sleeps 30 s before the first page
//   "native..."   raises NativeExtractionError "NATIVE_ABI_VERSION"
//   "crash..."    aborts the process
//   "exit0..."    removes the result file and exits with status 0
//   "basename..." answers another basename; "length..." a byte length one off
//   "parser..."   another parser version; "nostructure..." a structure not available
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <list>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/glyphyard/certificate_ipc.h"
#include "app/glyphyard/evidence.h"
#include "app/leafmill/pdf/experimental_bridge.h"
#include "app/leafmill/pdf/extraction.h"
#include "app/leafmill/pdf/reference_reader.h"
#include "app/leafmill/text.h"
#include "tests/app/leafmill/pdf/worker_fixture.h"

namespace glyphyard::testing {

using namespace leafmill::pdf;

// The worker directory of the scripted worker program, when it runs as one.
inline std::filesystem::path& worker_directory() {
    static std::filesystem::path path;
    return path;
}

inline bool starts(const std::string& s, const char* prefix) { return s.rfind(prefix, 0) == 0; }

// The number after `key` anywhere in the name, or -1.
inline std::int64_t number_after(const std::string& s, const char* key) {
    auto at = s.find(key);
    return at == std::string::npos ? -1 : std::atoll(s.c_str() + at + std::char_traits<char>::length(key));
}

// The evidence digest the scripted collector gives page i; its source
// digests are the pages' own fingerprints, which the parent's binding proves.
inline std::string evidence_digest_of(std::size_t i) { return "evidence-" + std::to_string(i); }

class ScriptedCollector final : public EvidenceCollector {
public:
    explicit ScriptedCollector(CheckFn check) : _check(std::move(check)) {}
    void observe(const RecordPtr&, const std::vector<RecordPtr>&, const CheckFn& check) override {
        check();
        _check();
        _evidence.push_back(evidence_digest_of(_evidence.size()));
    }
    std::string observe_source(const std::shared_ptr<const PdfPageV4>& page, const CheckFn& check) override {
        check();
        _check();
        if (page->ordinal != static_cast<std::int64_t>(_sources.size()) ||
            _evidence.size() != static_cast<std::size_t>(page->ordinal) + 1)
            throw std::invalid_argument("source/evidence page sequence");
        _sources.push_back(evidence::canonical_digest(page));
        // Every line is a fragment; the first two lines of a block are linked.
        for (const auto& block : page->blocks) {
            std::vector<std::shared_ptr<const Fragment>> made;
            for (const auto& line : block->lines) {
                std::vector<std::int64_t> ordinals;
                for (const auto& span : line->spans)
                    ordinals.insert(ordinals.end(), span->glyph_ordinals.begin(), span->glyph_ordinals.end());
                std::string text = leafmill::text::to_utf8(line->text);
                _proofs.push_back(std::make_shared<const LineProof>(page->ordinal, line->id, text, ordinals,
                                                                    Strings{"glyph"}));
                made.push_back(std::make_shared<const Fragment>(page->ordinal, line->id, ordinals, text, true,
                                                                Strings{}));
                _fragments.push_back(made.back());
            }
            if (made.size() >= 2)
                _links.push_back(std::make_shared<const Link>(
                    page->ordinal, made[0]->line_id, made[1]->line_id,
                    std::array<std::int64_t, 2>{made[0]->ordinals.back(), made[1]->ordinals.front()}, 1.5,
                    std::nullopt, std::vector<std::int64_t>{0}, 9.0, 10.0));
        }
        check();
        _check();
        return _sources.back();
    }
    std::size_t observed_pages() const override { return _sources.size(); }
    std::string source_digest(std::size_t i) const override { return _sources.at(i); }
    std::string evidence_digest(std::size_t i) const override { return _evidence.at(i); }
    std::vector<RecordPtr> proofs() const override { return {_proofs.begin(), _proofs.end()}; }
    std::vector<RecordPtr> fragments() const override { return {_fragments.begin(), _fragments.end()}; }
    std::vector<RecordPtr> links() const override { return {_links.begin(), _links.end()}; }
    void clear_page_material() override {
        _proofs.clear();
        _fragments.clear();
        _links.clear();
    }

private:
    CheckFn _check;
    std::vector<std::string> _sources, _evidence;
    std::vector<std::shared_ptr<const LineProof>> _proofs;
    std::vector<std::shared_ptr<const Fragment>> _fragments;
    std::vector<std::shared_ptr<const Link>> _links;
};

// Pages of the real document's page tree, through the guarded parser.
inline std::int64_t page_tree_count(std::string_view data, const ParseOptions& options) {
    Budget budget(options);
    GuardedParser parser(data, budget);
    GuardedDocument document(parser, budget);
    return static_cast<std::int64_t>(_pages(document, budget).size());
}

inline std::shared_ptr<const PdfDocumentIRV4> scripted_parse(std::string_view data, const std::string& basename,
                                                             const ParseOptions& options, const AdapterSinks& sinks) {
    if (data.substr(0, 5) != "%PDF-") fail(Code::MALFORMED_PDF);
    std::int64_t pages = number_after(basename, "pages-");
    if (pages < 0) pages = page_tree_count(data, options);
    std::int64_t images = number_after(basename, "images-");
    if (pages > options.limits.max_pages())
        fail(Code::RESOURCE_LIMIT, std::nullopt, LimitDetails("max_pages", options.limits.max_pages(), pages));
    if (starts(basename, "hog")) {
        std::list<std::string> held;
        while (true) held.emplace_back(std::size_t{16} << 20, 'x');
    }
    if (starts(basename, "sleep")) std::this_thread::sleep_for(std::chrono::seconds(30));
    if (starts(basename, "native")) throw NativeExtractionError("NATIVE_ABI_VERSION");
    if (starts(basename, "crash")) std::abort();
    if (starts(basename, "exit0")) {
        std::filesystem::remove(worker_directory() / "result.bin");
        ::_exit(0);
    }
    const CheckFn check = [] {};
    std::vector<std::shared_ptr<const PdfPageV4>> shells;
    const bool tagged = !starts(basename, "nostructure");
    std::vector<std::shared_ptr<const StructurePage>> structure_pages;
    for (std::int64_t i = 0; i < pages; ++i) {
        auto page = leafmill::pdf::testing::worker_page(i, i % 2 == 1, leafmill::pdf::testing::sample_layout(), images);
        sinks.evidence_sink(nullptr, {}, check);
        const std::string digest = sinks.source_sink(page, check).value_or("");
        // A sound structure record: an untagged document's bare page, or one
        // run without owner over every glyph of a tagged one.
        std::vector<std::shared_ptr<const StructureRun>> runs;
        const std::int64_t glyphs = page->provenance.native_glyph_count;
        if (tagged && glyphs > 0)
            runs.push_back(std::make_shared<const StructureRun>(0, std::vector<std::int64_t>{20}, std::nullopt,
                                                                std::nullopt, 0, glyphs, std::nullopt, std::nullopt,
                                                                Strings{"missing_structure_owner", "untagged"}));
        structure_pages.push_back(std::make_shared<const StructurePage>(
            i, *page->source_locator.page_object_id, digest, Strings{}, std::move(runs)));
        sinks.emit_page(page);
        shells.push_back(page);
    }
    auto doc = leafmill::pdf::testing::worker_document(shells, starts(basename, "basename") ? "other.pdf" : basename,
                                                       static_cast<std::int64_t>(data.size()) +
                                                           (starts(basename, "length") ? 1 : 0));
    auto structure = std::make_shared<const StructureDocument>(
        tagged ? "available" : "absent", Strings{}, std::vector<std::shared_ptr<const StructureNode>>{},
        std::vector<std::shared_ptr<const StructureReference>>{}, std::move(structure_pages));
    sinks.structure_sink(structure);
    if (sinks.acceptance_sink && structure->status == "available") {
        std::vector<RecordPtr> records;
        for (std::int64_t i = 0; i < pages; ++i) {
            // A sound record whatever the page holds: its partition stopped.
            auto r = std::make_shared<StructureAcceptancePage>();
            r->page = i;
            r->partition = "incomplete";
            r->checks = "stopped";
            r->reasons = {"budget_exhausted"};
            records.push_back(r);
        }
        sinks.acceptance_sink(records);
    }
    ParserDescriptor parser = doc->parser;
    if (starts(basename, "parser")) parser.version += "x";
    return std::make_shared<const PdfDocumentIRV4>(doc->source, std::vector<std::shared_ptr<const PdfPageV4>>{},
                                                   doc->kind, doc->extraction_status, doc->diagnostics, parser);
}

inline std::shared_ptr<const PdfExtractionEngine> scripted_engine() {
    auto engine = std::make_shared<PdfExtractionEngine>();
    engine->parse_pdf = scripted_parse;
    engine->make_collector = [](CheckFn check) { return std::make_unique<ScriptedCollector>(std::move(check)); };
    set_certificate_parts(*engine);
    return engine;
}

}  // namespace glyphyard::testing
