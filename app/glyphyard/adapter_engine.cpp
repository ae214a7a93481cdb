// The adapter as the extraction worker's engine: its parse with the bridge's
// sinks, and the fragment collector that watches that parse and whose
// gathering the bridge writes to the certificate file page by page.
#include <stdexcept>
#include <typeinfo>

#include "app/glyphyard/adapter.h"
#include "app/glyphyard/certificate_ipc.h"
#include "app/glyphyard/fragment_bridge.h"
#include "app/glyphyard/native_loader.h"
#include "app/leafmill/pdf/mupdf_limits.h"

namespace glyphyard::adapter {

using namespace leafmill::pdf;

namespace {

template <class T>
const T& exactly(const RecordPtr& record) {
    if (!record || typeid(*record) != typeid(T)) throw std::invalid_argument("evidence record type");
    return static_cast<const T&>(*record);
}

template <class T>
std::vector<RecordPtr> as_records(const std::vector<std::shared_ptr<const T>>& items) {
    return {items.begin(), items.end()};
}

class FragmentEvidence final : public EvidenceCollector {
public:
    explicit FragmentEvidence(CheckFn check)
        : _collector(fragment_bridge::CollectorOptions{recognition_bridge::CollectorOptions{std::move(check)}}) {}

    void observe(const RecordPtr& evidence, const std::vector<RecordPtr>& legacy, const CheckFn& check) override {
        const auto& page = exactly<evidence::PageRecord>(evidence).page();
        if (!page) throw std::invalid_argument("evidence record type");
        std::vector<evidence::LegacyLine> lines;
        lines.reserve(legacy.size());
        for (const auto& line : legacy) lines.push_back(exactly<evidence::LegacyLineRecord>(line).line());
        _collector.observe(*page, lines, check);
    }
    std::string observe_source(const std::shared_ptr<const PdfPageV4>& page, const CheckFn& check) override {
        return _collector.observe_source(page, check);
    }
    std::size_t observed_pages() const override { return _collector.source_pages.size(); }
    std::string source_digest(std::size_t i) const override { return _collector.source_pages.at(i); }
    std::string evidence_digest(std::size_t i) const override { return _collector.pages.at(i).evidence_sha256; }
    std::vector<RecordPtr> proofs() const override { return as_records(_collector.proofs); }
    std::vector<RecordPtr> fragments() const override { return as_records(_collector.fragments.values()); }
    std::vector<RecordPtr> links() const override { return as_records(_collector.links.values()); }
    // The worker keeps only the current page's gathering; receipts and
    // fingerprints stay for the acceptance records' digests.
    void clear_page_material() override {
        _collector.proofs.clear();
        _collector.fragments.clear();
        _collector.links.clear();
    }

private:
    fragment_bridge::Collector _collector;
};

}  // namespace

std::shared_ptr<const PdfExtractionEngine> extraction_engine() {
    auto engine = std::make_shared<PdfExtractionEngine>();
    // The checked binding (the CFF checker, then the interpreter) is made
    // here so that a library that will not load is a missing dependency,
    // while a record-size mismatch stays the failure it is.
    engine->bind = [] {
        try {
            lib();
        } catch (const native_loader::OsError&) {
            throw MuPdfProcessError("DEPENDENCY_UNAVAILABLE");
        }
    };
    engine->parse_pdf = engine_parse;
    engine->make_collector = [](CheckFn check) -> std::unique_ptr<EvidenceCollector> {
        return std::make_unique<FragmentEvidence>(std::move(check));
    };
    set_certificate_parts(*engine);
    return engine;
}

void register_extraction_engine() { register_pdf_extraction_engine(extraction_engine()); }

}  // namespace glyphyard::adapter
