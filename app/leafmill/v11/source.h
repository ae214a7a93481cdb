#pragma once
// A source prepared for recognition under a confirmed profile: ordered text
// units with the facts rules are matched against, the inventory of source
// text that recognition must conserve, and the evidence gathered while the
// units were made. Shared by identity (verdict registries and the
// mixed-segment binding observe the very object), so always held through a
// shared_ptr once built.
#include "app/leafmill/docx/document_ir.h"
#include "app/leafmill/pdf/document_ir_v4.h"
#include "app/leafmill/pdf/font_evidence.h"
#include "app/leafmill/pdf/geometric_view.h"
#include "app/leafmill/pdf/recognition_units.h"
#include "app/leafmill/pdf/role_observations.h"
#include "app/leafmill/pdf/same_line_merge.h"
#include "app/leafmill/pdf/structure_view.h"
#include "app/leafmill/source_provenance.h"
#include "app/leafmill/v11/ledger.h"
#include "app/leafmill/v11/matching.h"
#include "app/leafmill/v11/model.h"
#include "app/leafmill/v11/nomination_policy.h"

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace leafmill::v11 {

struct MixedEvidence;

// Revision of the presentation of PDF line units.
inline constexpr std::string_view PDF_PRESENTATION_REVISION = "pdf-presentation-v1";

// The document a source is prepared from: a Word model or a revision-4 PDF model.
using DocxDocumentPtr = std::shared_ptr<const docx::DocumentIR>;
using SourceDocument = std::variant<DocxDocumentPtr, PdfDocumentPtr>;

// A stretch of a unit's text that comes from a whole line, with that line's full text.
struct WholeLine {
    std::int64_t start;
    std::int64_t end;
    std::u32string text;
    friend bool operator==(const WholeLine&, const WholeLine&) = default;
};

// Where a unit of a mapped view lies on the pages. Three shapes: a layout
// unit (no index, no rows), a single-index unit (structure route) and a G
// unit (geometric route: one index per row up to last_index). Checks itself
// when built (std::invalid_argument).
struct StructureUnit {
    StructureUnit(std::optional<std::int64_t> index, std::int64_t page_index, std::vector<pdf::BBox> rows,
                  std::vector<std::int64_t> row_starts, std::vector<std::int64_t> hard,
                  std::vector<std::pair<std::string, std::string>> spans = {},
                  std::optional<std::int64_t> last_index = std::nullopt, std::vector<std::int64_t> row_pages = {},
                  std::vector<std::int64_t> slice_pages = {}, std::vector<WholeLine> whole_lines = {},
                  std::optional<bool> separate_header = std::nullopt);

    std::optional<std::int64_t> index;
    std::int64_t page_index;
    std::vector<pdf::BBox> rows;
    std::vector<std::int64_t> row_starts;
    std::vector<std::int64_t> hard;
    std::vector<std::pair<std::string, std::string>> spans;  // (block id, span id) per slice
    std::optional<std::int64_t> last_index;
    std::vector<std::int64_t> row_pages;
    std::vector<std::int64_t> slice_pages;
    std::vector<WholeLine> whole_lines;
    std::optional<bool> separate_header;

    // index .. last_index, or index alone. A layout unit has none to give
    // (std::logic_error).
    std::vector<std::int64_t> indexes() const;
    std::int64_t row_page(std::size_t row) const;
    std::int64_t slice_page(std::size_t piece) const;
    friend bool operator==(const StructureUnit&, const StructureUnit&) = default;
};

struct Unit {
    Unit(std::string id, std::u32string text, std::int64_t sequence, std::int64_t order, UnitView view,
         RuleFacts facts, std::shared_ptr<const docx::IRParagraph> paragraph = nullptr,
         std::optional<pdf::PdfRecognitionUnit> pdf = std::nullopt, bool excluded = false,
         std::shared_ptr<const StructureUnit> structure = nullptr, bool unresolved = false)
        : id(std::move(id)), text(std::move(text)), sequence(sequence), order(order), view(std::move(view)),
          facts(std::move(facts)), paragraph(std::move(paragraph)), pdf(std::move(pdf)), excluded(excluded),
          structure(std::move(structure)), unresolved(unresolved) {}

    std::string id;
    std::u32string text;
    std::int64_t sequence;  // run of source-contiguous units it belongs to
    std::int64_t order;     // number in the source's reading order
    UnitView view;
    RuleFacts facts;
    std::shared_ptr<const docx::IRParagraph> paragraph;  // Word units
    std::optional<pdf::PdfRecognitionUnit> pdf;          // PDF line units
    bool excluded;                                        // excluded source content (Word table paragraphs)
    std::shared_ptr<const StructureUnit> structure;       // mapped-view units
    bool unresolved;

    // Nothing but WHITE_SPACE (an empty text included); follows the text.
    bool blank() const;
    // A Word unit whose paragraph is numbered.
    bool numbered() const;
    // Paragraph ordinal of a Word unit, page index of a PDF or mapped-view unit, else 0.
    std::int64_t ordinal() const;
    friend bool operator==(const Unit& a, const Unit& b);
};

// Whole-unit font coverage per property: ("bold", [(unit index, decision)...]), ("italic", ...).
using StyleCoverage = std::vector<std::pair<std::string, std::vector<std::pair<std::int64_t, pdf::CoverageDecision>>>>;

struct PreparedSource {
    // Fails with "a mapped view names its route, and only a mapped view does"
    // unless `structure` is true exactly when `unit_route` is given.
    PreparedSource(SourceDocument document, std::shared_ptr<const SourceContext> context,
                   std::shared_ptr<const SourceInventory> inventory, std::vector<Unit> units, ImportProfile profile,
                   std::optional<pdf::GeometryAssessment> geometry = std::nullopt,
                   std::shared_ptr<PdfSourceValidation> validation_marker = nullptr, StyleCoverage coverage = {},
                   pdf::RoleCompetitors competitors = {}, std::vector<std::string> uncertified_lines = {},
                   std::vector<std::string> withdrawn_units = {},
                   std::optional<NominationEvidence> nomination = std::nullopt,
                   std::shared_ptr<const MixedEvidence> mixed = nullptr, bool structure = false,
                   std::optional<std::string> unit_route = std::nullopt,
                   std::vector<std::vector<std::string>> kept_rows = {});
    PreparedSource(const PreparedSource&) = default;
    PreparedSource& operator=(const PreparedSource&) = default;

    SourceDocument document;
    std::shared_ptr<const SourceContext> context;
    std::shared_ptr<const SourceInventory> inventory;
    std::vector<Unit> units;
    ImportProfile profile;
    std::optional<pdf::GeometryAssessment> geometry;
    std::shared_ptr<PdfSourceValidation> validation_marker;  // keeps the PDF document registered
    StyleCoverage coverage;
    pdf::RoleCompetitors competitors;
    std::vector<std::string> uncertified_lines;
    std::vector<std::string> withdrawn_units;
    std::optional<NominationEvidence> nomination;
    std::shared_ptr<const MixedEvidence> mixed;
    bool structure;
    std::optional<std::string> unit_route;  // "structure" or "geometric"
    std::vector<std::vector<std::string>> kept_rows;

    // Decisions of the first coverage entry named exactly `property_name`; empty when none.
    std::map<std::int64_t, pdf::CoverageDecision> style_decisions(std::string_view property_name) const;
};

// The context a profile is validated under for this document.
ValidationContext validation_context(const SourceDocument& document);
ValidationContext validation_context(const docx::DocumentIR& document);
ValidationContext validation_context(const pdf::PdfDocumentIRV4& document);

// ---- preparation ----------------------------------------------------------------------

struct PrepareOptions {
    std::optional<std::string> source_token = std::nullopt;  // absent or empty: a fresh UUID
    bool include_tables = true;                              // Word only
    std::optional<pdf::GeometryAssessment> geometry = std::nullopt;  // PDF only
    std::optional<std::string> generation = std::nullopt;            // PDF only
};

// One unit per Word paragraph, or one per kept PDF recognition unit.
std::shared_ptr<const PreparedSource> prepare_source(const SourceDocument& document, const ImportProfile& profile,
                                                     const PrepareOptions& options = {});

struct StructureOptions {
    std::optional<std::string> source_token = std::nullopt;
    std::set<std::string> whole = {};
};

// Units of an accepted tagged-structure view, then one per whitespace-only line.
std::shared_ptr<const PreparedSource> prepare_structure_source(const PdfDocumentPtr& document,
                                                               const ImportProfile& profile,
                                                               const pdf::StructureView& view,
                                                               const std::set<std::int64_t>& unresolved,
                                                               std::int64_t base_index,
                                                               const StructureOptions& options = {});

struct GeometricOptions {
    std::optional<std::string> source_token = std::nullopt;
    std::set<std::int64_t> unresolved = {};
    std::set<std::string> whole = {};
    std::optional<std::vector<std::int64_t>> sequences = std::nullopt;
    std::optional<std::set<std::int64_t>> separate_headers = std::nullopt;
    std::optional<std::map<std::int64_t, FormatState>> styles = std::nullopt;
};

// Units of a geometric view, then one per whitespace-only line.
std::shared_ptr<const PreparedSource> prepare_geometric_source(const PdfDocumentPtr& document,
                                                               const ImportProfile& profile,
                                                               const pdf::GeometricView& view,
                                                               std::int64_t base_index,
                                                               const pdf::Condition& condition,
                                                               const GeometricOptions& options = {});

// Canonical text of a fresh random version-4 UUID (36 characters, lower case).
std::string fresh_source_token();

// ---- mapped-view helpers ------------------------------------------------------------------

// Line id to (page index, line) for the page checks.
using LineMap = std::map<std::string, std::pair<std::int64_t, std::shared_ptr<const pdf::PdfLine>>>;

// Every slice lies on its line's page and inside exactly one row on that row's page.
void _check_pages(const pdf::GeometricViewUnit& item, const LineMap& lines);
// The texts of the sources named in `whole` that hold a letter, in inventory order.
std::vector<std::pair<std::string, std::u32string>> _whole_texts(const SourceInventory& inventory,
                                                                 const std::set<std::string>& whole);
// Where whole lines fall in the text that the slices form.
std::vector<WholeLine> _whole_ranges(const std::vector<pdf::Slice>& slices,
                                     const std::vector<std::pair<std::string, std::u32string>>& texts);
// A range of a mapped-view unit's text as addressed PDF source segments, in slice order.
std::vector<PdfSourceSegment> structure_segments(const pdf::PdfDocumentIRV4& document, const Unit& unit,
                                                 std::int64_t start, std::int64_t end);

std::size_t hash_value(const WholeLine&);
std::size_t hash_value(const StructureUnit&);

}  // namespace leafmill::v11

LEAFMILL_STD_HASH(leafmill::v11::WholeLine)
LEAFMILL_STD_HASH(leafmill::v11::StructureUnit)
