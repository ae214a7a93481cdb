#pragma once
// The PDF content runtime's adapter to the content-stream interpreter
// libinkwalker: the checked binding of the library, the packet primitives,
// one interpreter session per parse (fonts admitted once, page resources
// packed into scope packets, events decoded into glyph records with text)
// and the parse of a whole file into a revision-4 document.
//
// Nothing is thrown across the library's C interface: the cancellation
// callback keeps what the budget raised and the session rethrows it after
// the call has returned.
#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "app/glyphyard/cmap_compat.h"
#include "app/glyphyard/evidence.h"
#include "app/glyphyard/font_compat.h"
#include "app/glyphyard/graphics_state_records.h"
#include "app/glyphyard/outline_evidence.h"
#include "app/glyphyard/resource_base.h"
#include "app/glyphyard/structure_records.h"
#include "app/leafmill/pdf/document_ir_v4.h"
#include "app/leafmill/pdf/experimental_bridge.h"
#include "app/leafmill/pdf/extraction.h"
#include "app/leafmill/pdf/reference_reader.h"
#include "src/lib/inkwalker.h"

namespace glyphyard::adapter {

using leafmill::pdf::Budget;
using leafmill::pdf::Dict;
using leafmill::pdf::Object;
using leafmill::pdf::PdfFont;
using leafmill::pdf::PdfPageObject;
using resource_base::Glyph;

// ---- binding ----

// A refusal with a fixed token text that is no diagnostic ("CMAP_DEPTH",
// "FORM_DIRECT_UNSUPPORTED", "UNICODE_MAPPING_PROOF", ...); nothing converts it.
class ValueError : public std::domain_error {
public:
    using std::domain_error::domain_error;
};

using Event = inkwalker::Event;
using PositionEvent = inkwalker::PositionEvent;
using CALLBACK = inkwalker::EngineCancelCallback;

// The loaded interpreter and its eleven functions.
struct Binding {
    void* library = nullptr;
    inkwalker::engine_new_fn engine_new = nullptr;
    inkwalker::engine_free_fn engine_free = nullptr;
    inkwalker::engine_font_fn engine_font = nullptr;
    inkwalker::engine_page_fn engine_page = nullptr;
    inkwalker::engine_error_fn engine_error = nullptr;
    inkwalker::engine_events_fn engine_events = nullptr;
    inkwalker::event_size_fn event_size = nullptr;
    inkwalker::engine_trace_config_fn engine_trace_config = nullptr;
    inkwalker::engine_positions_fn engine_positions = nullptr;
    inkwalker::position_event_size_fn position_event_size = nullptr;
    inkwalker::position_trace_version_fn position_trace_version = nullptr;
};

// Loads the library at `path` and binds it in the fixed order, checking the
// record sizes and the trace version as soon as their functions are bound.
// native_loader::OsError when the file cannot be loaded; std::runtime_error
// naming a missing function; std::runtime_error "native event ABI mismatch"
// or "position event ABI mismatch". The library stays loaded.
Binding bind(const std::filesystem::path& path);
// The process's binding of native_loader::library("interpreter"), made on
// first use; a failed attempt is made again on the next use.
const Binding& lib();

// The descriptor every document of this reader carries.
const leafmill::pdf::ParserDescriptor& IDENTITY();
// backend root / app / glyphyard: the runtime's data folder.
std::filesystem::path HERE();

// Page-run statistics of the last parse (unguarded, one parse at a time).
extern std::map<std::string, double> STATS;
struct ImageObservation;
// Called at the end of every page run when set; nothing in the system sets it.
extern std::function<void(const PdfPageObject&, const std::vector<Glyph>&, const std::vector<ImageObservation>&)>
    CAPTURE;

// ---- packet primitives (little-endian, no padding) ----

// std::out_of_range outside 0..4294967295.
std::string u(std::int64_t n);
// binary32, ties to even; std::overflow_error when a finite value overflows.
std::string f(double n);
std::string blob(std::string_view bytes);
// UTF-8 bytes of a name, without length (std::domain_error for invalid UTF-8
// text given as code points).
std::string namebytes(std::string_view bytes);
std::string namebytes(std::u32string_view text);
// std::invalid_argument for other than six values.
std::string mat(const std::vector<double>& m);

struct FontBinding {
    std::int64_t fi = 0;
    std::vector<std::int64_t> path;
    std::string name;
    std::int64_t obj = 0, gen = 0;
    std::string fontname;
    std::shared_ptr<const leafmill::pdf::FontStyleEvidence> style;
};

struct ImageObservation {
    std::vector<double> bbox;
    std::pair<std::int64_t, std::int64_t> size;
    std::optional<std::int64_t> object;
};

// ---- standard-14 metrics ----

struct StandardMetrics {
    std::optional<double> descent;            // lower y of the FontBBox, when given
    std::map<std::u32string, double> widths;  // glyph text (or ".notdef") -> advance
};

// The installed metrics of a standard font named `name` (HERE /
// font-metrics / manifest.json and its .afm files), or null for a name the
// manifest does not list. Results, null included, are kept for the 14 most
// recently used names; a failure to read the files propagates uncached.
std::shared_ptr<const StandardMetrics> standard_metrics(const std::string& name);

// Keys 0 to 257: U+0000 for the first three, then the text of each name of
// the standard Macintosh glyph order.
const std::map<std::int64_t, std::u32string>& glyph_order_table();

// ---- the interpreter session ----

using FontKey = std::pair<std::string, std::uintptr_t>;  // ("ref", n) or ("direct", identity)

struct PageResult {
    std::vector<Glyph> glyphs;
    std::vector<ImageObservation> images;
    std::int64_t unmapped = 0;
    std::array<double, 4> box{};
};

class Resources {
public:
    // Opens an engine; std::runtime_error "position trace configuration
    // rejected" when the engine refuses the trace capacity.
    Resources(Budget& budget, leafmill::pdf::GuardedDocument& doc, bool trace = false);
    ~Resources();
    Resources(const Resources&) = delete;
    Resources& operator=(const Resources&) = delete;

    // The engine's cancellation callback: 0 to go on, 1 once the budget has
    // failed (the failure is kept for error()).
    static std::int32_t check(void* user_data);
    void close();
    // Rethrows the kept failure, else maps the engine's reason: "timeout"
    // TIMEOUT, any reason containing "limit" RESOURCE_LIMIT, else
    // UNSUPPORTED_PDF, at the budget's locator.
    [[noreturn]] void error();
    // Generation of the object `ref` refers to, else 0.
    std::int64_t generation(const Object& ref);

    // Admits the font resource (reference or direct dictionary) once per
    // parse and returns its font index.
    std::int64_t font(const Object& ref);
    // Text and mapping label of one glyph of font `fi`.
    std::pair<std::u32string, std::string> mapping(std::int64_t fi, std::uint32_t cid);
    // Runs one page.
    PageResult page(const PdfPageObject& page);

    Budget& b;
    leafmill::pdf::GuardedDocument& doc;
    resource_base::Resources r;
    inkwalker::Engine* handle = nullptr;
    std::vector<std::shared_ptr<PdfFont>> fonts;
    std::map<FontKey, std::int64_t> fontids;
    std::vector<leafmill::pdf::DictPtr> fontspec;
    std::map<std::pair<std::int64_t, std::uint32_t>, std::pair<std::u32string, std::string>> maps;
    std::vector<std::optional<FontBinding>> binding;
    std::exception_ptr pending;
    std::map<std::int64_t, std::map<std::int64_t, std::u32string>> custom;
    std::map<std::int64_t, std::shared_ptr<const font_compat::SimpleFace>> simple;
    std::map<std::int64_t, std::map<std::int64_t, std::u32string>> simple_unicode;
    cmap_compat::Reader cmaps;
    bool trace = false;
    std::map<std::int64_t, std::vector<std::int64_t>> structure_scopes;
    // One entry per graphics state; facts only while tracing.
    std::vector<std::optional<graphics_state::Resource>> graphics_resources;
    // The trace of the last page run, while tracing: its position events,
    // each glyph's showing event and each glyph's outline lookup.
    std::vector<evidence::Position> positions;
    std::vector<std::int64_t> glyph_positions;
    std::vector<std::optional<outline_evidence::Outline>> outlines;
    std::unique_ptr<outline_evidence::Store> outline_store;  // while tracing

private:
    struct PageWork;
    std::int64_t scope(PageWork& work, const Object& resources, const std::vector<Object>& contents,
                       const std::vector<std::int64_t>& path, const std::map<std::int64_t, std::int64_t>& ancestors);
    // The session whose page call runs on this thread: the engine hands the
    // callback no context of ours.
    static thread_local Resources* running;
    bool _closed = false;
};

// ---- the parse ----

struct Sinks {
    std::function<void(const std::shared_ptr<const leafmill::pdf::PdfPageV4>&)> emit_page;
    // May return the page's digest.
    std::function<std::optional<std::string>(const std::shared_ptr<const leafmill::pdf::PdfPageV4>&,
                                             const std::function<void()>& check)>
        source_sink;
    // Each page's glyph evidence with its legacy lines, after grouping; when
    // set the parse traces positions, outlines and graphics resources.
    std::function<void(const std::shared_ptr<const evidence::Page>&, const std::vector<evidence::LegacyLine>&,
                       const std::function<void()>& check)>
        evidence_sink;
    // The audited structure document, once after the last page; needs the
    // evidence sink.
    std::function<void(const std::shared_ptr<const StructureDocument>&)> structure_sink;
    // One acceptance record per page, in page order, after the structure
    // document and only when it finished "available"; needs the structure
    // sink.
    std::function<void(const std::vector<std::shared_ptr<const StructureAcceptancePage>>&)> acceptance_sink;
};

// The traced fact of one graphics-state resource of scope `scope`.
graphics_state::Resource traced_resource(leafmill::pdf::Document& doc, std::int64_t rid, std::int64_t scope,
                                         const std::string& name, const Object& value,
                                         const std::function<void()>& check);
// The interpreter's position records as evidence, `check` before each.
std::vector<evidence::Position> decode_positions(const PositionEvent* records, std::size_t count,
                                                 const std::function<void()>& check);

// The adapter's parse as the worker's extraction engine runs it: pages to
// `emit_page`, each page's evidence (a PageRecord) with its legacy lines
// (LegacyLineRecord) to `evidence_sink` when one is given, sources to
// `source_sink`, then the structure document and the acceptance records to
// their sinks.
std::shared_ptr<const leafmill::pdf::PdfDocumentIRV4> engine_parse(std::string_view data,
                                                                   const std::string& basename,
                                                                   const leafmill::pdf::ParseOptions& options,
                                                                   const leafmill::pdf::AdapterSinks& sinks);

// The adapter as the extraction worker's engine: engine_parse, a fragment
// collector (fragment_bridge) per parse under the parse's check, and the
// certificate records. register_extraction_engine registers it; the worker
// program does so at start.
std::shared_ptr<const leafmill::pdf::PdfExtractionEngine> extraction_engine();
void register_extraction_engine();

// What evidence capture reads of a page object: its object number, media
// box, crop box (the media box when absent) and rotation, numbers as the
// parser gives them.
evidence::PageFacts page_facts(leafmill::pdf::Document& doc, const PdfPageObject& page);

std::shared_ptr<const leafmill::pdf::PdfDocumentIRV4> parse_pdf(
    std::string_view data, std::string_view basename, double timeout_seconds = 600,
    const std::optional<leafmill::pdf::ParseOptions>& options = std::nullopt, const Sinks& sinks = {});

}  // namespace glyphyard::adapter
