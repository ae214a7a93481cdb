/*
 * Turns a Word or PDF document and an import profile into a PreparedSource that is handed out as
 * const. Each route first checks the profile and settles the source token, then builds an
 * inventory of the source texts, and cuts units whose views point back into that inventory by id
 * and character range. Word paragraphs, PDF recognition units, structure views and geometric views
 * each have their own route, and the last two attach a StructureUnit to every unit. PDF routes
 * also validate the document and run the views through withdraw_uncertified. structure_segments
 * later follows a unit's ranges back to PDF segments.
 */
#include "app/leafmill/v11/source.h"

#include "app/leafmill/docx/sequences.h"
#include "app/leafmill/text.h"
#include "app/leafmill/v11/pdf_line_services.h"
#include "app/leafmill/v11/unicode.h"
#include "app/leafmill/v11/validation.h"

#include <openssl/rand.h>

#include <algorithm>
#include <cstdio>
#include <stdexcept>
#include <unordered_map>

namespace leafmill::v11 {

namespace {

// Reports rejected input. std::invalid_argument derives from std::logic_error, which this code
// throws for calls on the wrong sort of unit, so a handler that must tell the two apart has to
// catch invalid_argument first.
[[noreturn]] void fail(const char* message) { throw std::invalid_argument(message); }

// Empty text counts as white, because all_of is true for an empty range. Unit::blank() inherits
// this.
bool white(std::u32string_view text) {
    return std::all_of(text.begin(), text.end(), [](char32_t c) { return WHITE_SPACE.count(c) > 0; });
}

// Compares by value what two pointers hold: two nulls are equal, and a null never equals an
// object. The same address settles it without a deep comparison, which keeps units that share one
// paragraph cheap to compare.
template <class T>
bool same_pointee(const std::shared_ptr<const T>& a, const std::shared_ptr<const T>& b) {
    if (!a || !b) return !a && !b;
    return a == b || *a == *b;
}

}  // namespace

// ---- records ---------------------------------------------------------------------

StructureUnit::StructureUnit(std::optional<std::int64_t> index, std::int64_t page_index, std::vector<pdf::BBox> rows,
                             std::vector<std::int64_t> row_starts, std::vector<std::int64_t> hard,
                             std::vector<std::pair<std::string, std::string>> spans,
                             std::optional<std::int64_t> last_index, std::vector<std::int64_t> row_pages,
                             std::vector<std::int64_t> slice_pages, std::vector<WholeLine> whole_lines,
                             std::optional<bool> separate_header)
    : index(index), page_index(page_index), rows(std::move(rows)), row_starts(std::move(row_starts)),
      hard(std::move(hard)), spans(std::move(spans)), last_index(last_index), row_pages(std::move(row_pages)),
      slice_pages(std::move(slice_pages)), whole_lines(std::move(whole_lines)), separate_header(separate_header) {
    // The checks read this-> throughout because the parameters hide the members and the vectors
    // among them have already been moved from. Without an index only a page, row starts and the
    // like may be present, which is the form whitespace_unit builds.
    if (!this->index && (this->last_index || !this->rows.empty())) fail("a layout unit has no index range and no rows");
    auto row_count = static_cast<std::int64_t>(this->rows.size());
    // The range is inclusive and gives each row its own index: index 104 with last_index 106 needs
    // exactly three rectangles and three row starts. A unit without last_index may hold several
    // rows under its single index.
    if (this->last_index &&
        !(*this->last_index - *this->index + 1 == row_count &&
          row_count == static_cast<std::int64_t>(this->row_starts.size())))
        fail("a G unit has one index and one rectangle per row");
    // An empty list means that every row is on page_index. A filled one has an entry per row,
    // starts on page_index and never goes back a page, so pages 4, 4, 5 pass for a unit of page 4
    // while 4, 5, 4 fail.
    if (!this->row_pages.empty() &&
        (static_cast<std::int64_t>(this->row_pages.size()) != row_count || this->row_pages.front() != page_index ||
         !std::is_sorted(this->row_pages.begin(), this->row_pages.end())))
        fail("row pages do not follow the unit's rows");
    if (!this->slice_pages.empty() && this->slice_pages.size() != this->spans.size())
        fail("slice pages do not follow the unit's slices");
    // Row starts are character offsets into the unit's text. Strict increase means no row but the
    // last can be empty: 0, 5, 9 passes, while 0, 5, 5 and 2, 5 fail.
    if (!this->row_starts.empty()) {
        bool rising = this->row_starts.front() == 0;
        for (std::size_t i = 1; rising && i < this->row_starts.size(); ++i)
            rising = this->row_starts[i] > this->row_starts[i - 1];
        if (!rising) fail("row starts do not begin at 0 and increase");
    }
}

// Lists the inclusive index range, or the single index when last_index is absent. Whitespace units
// carry no index, so callers must not ask them.
std::vector<std::int64_t> StructureUnit::indexes() const {
    if (!index) throw std::logic_error("a layout unit has no indexes");
    std::vector<std::int64_t> out;
    std::int64_t last = last_index.value_or(*index);
    for (std::int64_t i = *index; i <= last; ++i) out.push_back(i);
    return out;
}

// With no row pages the answer is page_index for whatever row is asked, without a bounds check.
// With row pages, a row past the end throws std::out_of_range. slice_page follows the same
// pattern.
std::int64_t StructureUnit::row_page(std::size_t row) const {
    return row_pages.empty() ? page_index : row_pages.at(row);
}

std::int64_t StructureUnit::slice_page(std::size_t piece) const {
    return slice_pages.empty() ? page_index : slice_pages.at(piece);
}

bool Unit::blank() const { return white(text); }

// Only a unit with a Word paragraph can be numbered; PDF units are built with a null paragraph and
// answer false.
bool Unit::numbered() const { return paragraph && paragraph->numbering.has_value(); }

// The meaning depends on the kind of unit: the paragraph's own ordinal for Word, the page index
// for PDF. Many PDF units therefore share one value, so it can't serve as a unique position; order
// is the finer field.
std::int64_t Unit::ordinal() const {
    if (paragraph) return paragraph->ordinal;
    if (pdf) return pdf->page_index;
    if (structure) return structure->page_index;
    return 0;
}

// Paragraph and structure are compared by content, so units prepared separately from equal
// documents can still be equal although their pointers differ.
bool operator==(const Unit& a, const Unit& b) {
    return a.id == b.id && a.text == b.text && a.sequence == b.sequence && a.order == b.order && a.view == b.view &&
           a.facts == b.facts && same_pointee(a.paragraph, b.paragraph) && a.pdf == b.pdf &&
           a.excluded == b.excluded && same_pointee(a.structure, b.structure) && a.unresolved == b.unresolved;
}

PreparedSource::PreparedSource(SourceDocument document, std::shared_ptr<const SourceContext> context,
                               std::shared_ptr<const SourceInventory> inventory, std::vector<Unit> units,
                               ImportProfile profile, std::optional<pdf::GeometryAssessment> geometry,
                               std::shared_ptr<PdfSourceValidation> validation_marker, StyleCoverage coverage,
                               pdf::RoleCompetitors competitors, std::vector<std::string> uncertified_lines,
                               std::vector<std::string> withdrawn_units, std::optional<NominationEvidence> nomination,
                               std::shared_ptr<const MixedEvidence> mixed, bool structure,
                               std::optional<std::string> unit_route, std::vector<std::vector<std::string>> kept_rows)
    : document(std::move(document)), context(std::move(context)), inventory(std::move(inventory)),
      units(std::move(units)), profile(std::move(profile)), geometry(std::move(geometry)),
      validation_marker(std::move(validation_marker)), coverage(std::move(coverage)),
      competitors(std::move(competitors)), uncertified_lines(std::move(uncertified_lines)),
      withdrawn_units(std::move(withdrawn_units)), nomination(std::move(nomination)), mixed(std::move(mixed)),
      structure(structure), unit_route(std::move(unit_route)), kept_rows(std::move(kept_rows)) {
    // Keeps the flag and the route name in step, so code may test either one. The mapped routes
    // pass true with "structure" or "geometric"; the Word and line routes leave both at their
    // defaults.
    if (this->structure != this->unit_route.has_value())
        fail("a mapped view names its route, and only a mapped view does");
}

std::map<std::int64_t, pdf::CoverageDecision> PreparedSource::style_decisions(std::string_view property_name) const {
    std::map<std::int64_t, pdf::CoverageDecision> out;
    for (const auto& [name, pairs] : coverage) {
        if (name != property_name) continue;
        // Only the first entry with the requested name is read. Within it a repeated index takes
        // the later decision, and an unknown name gives an empty map.
        for (const auto& [index, decision] : pairs) out[index] = decision;
        break;
    }
    return out;
}

// Collects the ids of styles that paragraphs really use, so validation sees the styles in use and
// not a full style list. Paragraphs without a style add nothing. A PDF context carries no style
// ids.
ValidationContext validation_context(const docx::DocumentIR& document) {
    std::set<std::string> ids;
    for (const auto& p : document.blocks)
        if (p.paragraph_style) ids.insert(p.paragraph_style->id);
    return ValidationContext{"docx", std::move(ids)};
}

ValidationContext validation_context(const pdf::PdfDocumentIRV4&) { return ValidationContext{"pdf"}; }

ValidationContext validation_context(const SourceDocument& document) {
    if (const auto* word = std::get_if<DocxDocumentPtr>(&document)) return validation_context(**word);
    return ValidationContext{"pdf"};
}

std::size_t hash_value(const WholeLine& v) { return hash_fields(0x57484f4cULL, v.start, v.end, v.text); }
std::size_t hash_value(const StructureUnit& v) {
    // The hash starts from the row count and folds in all four coordinates of each box, in order.
    // A field added to StructureUnit's equality may be left out here at the cost of collisions,
    // but a field that equality ignores must not be hashed.
    std::size_t rows = v.rows.size();
    for (const auto& r : v.rows)
        for (double x : {r.x0, r.y0, r.x1, r.y1}) hash_combine(rows, std::hash<double>{}(x));
    return hash_fields(0x53545255ULL, v.index, v.page_index, rows, v.row_starts, v.hard, v.spans, v.last_index,
                       v.row_pages, v.slice_pages, v.whole_lines, v.separate_header);
}

// ---- shared steps of every preparation ---------------------------------------------------

std::string fresh_source_token() {
    unsigned char bytes[16];
    if (RAND_bytes(bytes, sizeof bytes) != 1) throw std::runtime_error("no random bytes for a source token");
    // These two lines set the version and variant bits of a random UUID. A byte 0xff becomes 0x4f
    // here and 0xbf on the next line, which leaves 122 of the 128 bits random.
    bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0f) | 0x40);
    bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3f) | 0x80);
    // The text is 32 hex digits and 4 hyphens, 36 characters, plus the terminating null that
    // snprintf writes.
    char out[37];
    std::snprintf(out, sizeof out, "%02x%02x%02x%02x-%02x%02x-%02x%02x-%02x%02x-%02x%02x%02x%02x%02x%02x", bytes[0],
                  bytes[1], bytes[2], bytes[3], bytes[4], bytes[5], bytes[6], bytes[7], bytes[8], bytes[9], bytes[10],
                  bytes[11], bytes[12], bytes[13], bytes[14], bytes[15]);
    return std::string(out, 36);
}

namespace {

// Sends the profile through its dictionary form and the validator, then demands the identical
// profile back. A profile that validates but comes out changed is rejected too, so later steps can
// use the caller's object as it is.
void check_profile(const SourceDocument& document, const ImportProfile& profile) {
    ValidationResult validated = validate_profile(to_dict(profile), validation_context(document));
    if (!validated.profile || !(*validated.profile == profile))
        fail("source profile is not canonical or source-compatible");
}

// An empty token is treated like a missing one. A given token makes the result repeatable;
// otherwise two preparations of the same document get different tokens.
std::string token_of(const std::optional<std::string>& source_token) {
    return source_token && !source_token->empty() ? *source_token : fresh_source_token();
}

// Keeps every span, hidden or empty, with its provenance. Ranges elsewhere count characters over
// the joined spans, so dropping one would shift all the offsets after it.
SourceText line_text(const pdf::PdfLine& line) {
    std::vector<SourceSpan> spans;
    spans.reserve(line.spans.size());
    for (const auto& span : line.spans) spans.emplace_back(span->text, span->provenance);
    return SourceText(line.id, std::move(spans));
}

// Every line of the document, pages, blocks and lines in order.
template <class F>
void each_line(const pdf::PdfDocumentIRV4& document, F&& visit) {
    for (const auto& page : document.pages)
        for (const auto& block : page->blocks)
            for (const auto& line : block->lines) visit(*page, line);
}

std::shared_ptr<const SourceInventory> pdf_inventory(const pdf::PdfDocumentIRV4& document) {
    std::vector<SourceText> sources;
    each_line(document, [&](const pdf::PdfPageV4&, const auto& line) { sources.push_back(line_text(*line)); });
    return std::make_shared<const SourceInventory>("pdf", std::move(sources));
}

std::shared_ptr<const SourceContext> pdf_context(const pdf::PdfDocumentIRV4& document, std::string token,
                                                 std::string geometry_policy) {
    return std::make_shared<const SourceContext>(SourceContext{
        leafmill::SourceFormat::pdf, std::move(token), document.parser.name, document.parser.version,
        document.parser.fidelity_profile, "pdf-recognition-v11", std::move(geometry_policy)});
}

// The result lines up with the slices one to one, as does that of spans_of. structure_segments
// pairs the two lists by position, so neither may filter or reorder.
std::vector<SourceRange> ranges_of(const std::vector<pdf::Slice>& slices) {
    std::vector<SourceRange> out;
    out.reserve(slices.size());
    for (const auto& s : slices) out.emplace_back(s.line_id, s.start, s.end);
    return out;
}

std::vector<std::pair<std::string, std::string>> spans_of(const std::vector<pdf::Slice>& slices) {
    std::vector<std::pair<std::string, std::string>> out;
    out.reserve(slices.size());
    for (const auto& s : slices) out.emplace_back(s.block_id, s.span_id);
    return out;
}

// The unit of a line that holds only white space: its native text visible,
// every other non-empty span hidden.
Unit whitespace_unit(const std::string& line_id, std::int64_t page, const pdf::PdfLine& line, std::size_t k,
                     std::int64_t sequence, std::int64_t order) {
    // The prefix keeps these ids apart from the purely decimal ids of the other units.
    std::string id = "w" + std::to_string(k);
    std::u32string text;
    std::vector<SourceRange> slices, hidden;
    std::int64_t low = 0;
    // Offsets run over all spans, while only native ones add to the text. Two native spaces
    // followed by one character of another provenance give the text of two spaces, the slice 0 to
    // 2 and the hidden range 2 to 3. Empty spans yield no range.
    for (const auto& span : line.spans) {
        std::int64_t high = low + static_cast<std::int64_t>(span->text.size());
        bool native = span->provenance == "native_text";
        if (native) text += span->text;
        if (low < high) (native ? slices : hidden).emplace_back(line_id, low, high);
        low = high;
    }
    // There is no index, so indexes() throws for this unit. The page is still recorded, and the
    // single row start 0 meets the constructor's rule.
    auto structure = std::make_shared<const StructureUnit>(std::nullopt, page, std::vector<pdf::BBox>{},
                                                           std::vector<std::int64_t>{0}, std::vector<std::int64_t>{});
    return Unit(id, std::move(text), sequence, order, UnitView(id, std::move(slices), std::move(hidden)), RuleFacts{},
                nullptr, std::nullopt, false, std::move(structure));
}

std::vector<UnitView> views_of(const std::vector<Unit>& units) {
    std::vector<UnitView> views;
    views.reserve(units.size());
    for (const auto& u : units) views.push_back(u.view);
    return views;
}

// ---- Word sources --------------------------------------------------------------------------

std::shared_ptr<const PreparedSource> prepare_word(const DocxDocumentPtr& document, const ImportProfile& profile,
                                                   std::string token, bool include_tables) {
    if (document->ir_version != "0") fail("unsupported DOCX source generation");
    auto context = std::make_shared<const SourceContext>(
        SourceContext{leafmill::SourceFormat::docx, std::move(token), document->parser.name, document->parser.version,
                      document->parser.fidelity_profile, "docx-recognition-v11", std::nullopt});

    std::vector<SourceText> sources;
    std::vector<std::u32string> texts;
    for (const auto& p : document->blocks) {
        // Texts are converted to UTF-32 once, so that a length or offset counts code points and
        // not bytes. The same strings serve the inventory and the units, which keeps their ranges
        // in agreement.
        texts.push_back(text::to_u32(p.text));
        sources.emplace_back(p.id, std::vector<SourceSpan>{SourceSpan(texts.back())});
    }
    auto inventory = std::make_shared<const SourceInventory>("docx", std::move(sources));

    std::unordered_map<std::string, std::int64_t> sequences;
    auto groups = docx::contract_sequences(*document);
    // The group's position becomes the sequence number of each paragraph in it. Should a paragraph
    // id turn up in two groups, the later group wins.
    for (std::size_t g = 0; g < groups.size(); ++g)
        for (const auto* p : groups[g]) sequences[p->id] = static_cast<std::int64_t>(g);

    std::vector<Unit> units;
    units.reserve(document->blocks.size());
    for (std::size_t i = 0; i < document->blocks.size(); ++i) {
        const docx::IRParagraph& p = document->blocks[i];
        auto n = static_cast<std::int64_t>(texts[i].size());
        std::vector<FormatState> formatting(static_cast<std::size_t>(n));
        for (const auto& run : p.runs) {
            // A run reaching outside the text is clipped: one state per character stays.
            FormatState state{run.effective_bold, run.effective_italic, run.effective_underline};
            // The end is clamped to no less than the start, so a reversed run becomes empty and
            // std::fill stays within bounds. In a text of 5 characters a run from 3 to 9 covers 3
            // to 5. Where runs overlap, the later one sets the state; characters outside every run
            // keep the default state.
            std::int64_t from = std::clamp<std::int64_t>(run.text_start, 0, n);
            std::int64_t to = std::clamp<std::int64_t>(run.text_end, from, n);
            std::fill(formatting.begin() + from, formatting.begin() + to, state);
        }
        std::optional<std::string> style_id;
        if (p.paragraph_style) style_id = p.paragraph_style->id;
        UnitView view(p.id, {SourceRange(p.id, 0, n)});
        // This pointer shares ownership of the whole document while pointing at one paragraph
        // inside it. The paragraph isn't copied, and a unit that outlives the PreparedSource still
        // keeps it alive.
        std::shared_ptr<const docx::IRParagraph> paragraph(document, &p);
        auto seq = sequences.find(p.id);
        // A paragraph outside every group falls back to sequence 0, which is also the number of
        // the first group. Table paragraphs are always turned into units; without include_tables
        // they are merely marked excluded, so order and inventory don't depend on the option.
        units.emplace_back(p.id, texts[i], seq == sequences.end() ? 0 : seq->second, p.ordinal, std::move(view),
                           RuleFacts{std::move(style_id), std::move(formatting)}, std::move(paragraph), std::nullopt,
                           !include_tables && p.table_context.has_value());
    }
    return std::make_shared<const PreparedSource>(document, std::move(context), std::move(inventory),
                                                  std::move(units), profile);
}

// ---- PDF line units ---------------------------------------------------------------------------

std::optional<bool> state_of(const std::unordered_map<std::int64_t, pdf::CoverageDecision>& values,
                             std::int64_t index) {
    auto found = values.find(index);
    if (found == values.end()) return std::nullopt;
    // Three outcomes are kept apart: true, false, and no value for an index that wasn't examined
    // or has any other decision. An undecided style must not be read as absent.
    if (found->second == "match") return true;
    if (found->second == "no_match") return false;
    return std::nullopt;
}

// Keeps one unit per recognition unit that survives withdrawal, with its bold and italic state.
// Unlike the mapped views it accepts withdrawn units, and records their ids in the result.
std::shared_ptr<const PreparedSource> prepare_pdf_lines(const PdfDocumentPtr& document, const ImportProfile& profile,
                                                        std::string token, const PrepareOptions& options) {
    auto marker = retain_pdf_source(document);
    validate_pdf_document(document);
    const PdfLineServices& services = pdf_line_services();
    // A supplied assessment is used as given and spares the service call. It has to belong to this
    // document, since its line ids and ranges are laid over the inventory built below.
    pdf::GeometryAssessment assessment = options.geometry ? *options.geometry : services.assess(document);

    auto inventory = pdf_inventory(*document);
    std::vector<UnitView> views;
    views.reserve(assessment.units.size());
    for (const auto& unit : assessment.units) {
        std::vector<SourceRange> slices, hidden;
        for (const auto& entry : unit.mapping)
            slices.emplace_back(entry.source.line_id, entry.source.text_start, entry.source.text_end);
        for (const auto& segment : unit.layout_separators)
            hidden.emplace_back(segment.line_id, segment.text_start, segment.text_end);
        views.emplace_back(std::to_string(unit.index), std::move(slices), std::move(hidden));
    }
    Withdrawal withdrawal = withdraw_uncertified(*inventory, views);
    // The map points into withdrawal.units, so that vector must stay unchanged until the units
    // have been built.
    std::unordered_map<std::string, const UnitView*> active;
    for (const auto& view : withdrawal.units) active.emplace(view.id, &view);

    // Font coverage is computed only for styles that a stage direction rule asks for. A style
    // other than bold or italic may enter the set, but the loop below never looks it up.
    std::set<std::string> properties;
    for (const auto& rule : profile.stage_direction)
        if (const auto* style = std::get_if<StyleRule>(&rule)) properties.insert(style->style);

    StyleCoverage coverage;
    std::set<std::int64_t> targets;
    std::unordered_map<std::int64_t, pdf::CoverageDecision> values[2];
    const char* names[2] = {"bold", "italic"};
    // Position 0 is bold and 1 is italic in both arrays, and the FormatState built further down
    // relies on that. Both names get a coverage entry, an empty one if no rule uses the style.
    for (int p = 0; p < 2; ++p) {
        std::vector<std::pair<std::int64_t, pdf::CoverageDecision>> pairs;
        if (properties.count(names[p])) {
            for (const auto& result :
                 pdf::whole_unit_font_coverage(*document, assessment.units, names[p], std::nullopt, false)) {
                auto [it, fresh] = values[p].insert_or_assign(result.unit_index, result.decision);
                if (fresh) {
                    pairs.emplace_back(result.unit_index, result.decision);
                } else {
                    // A repeated index keeps its first place and takes the last decision.
                    for (auto& pair : pairs)
                        if (pair.first == result.unit_index) pair.second = result.decision;
                }
                if (result.decision == "match") targets.insert(result.unit_index);
            }
        }
        coverage.emplace_back(names[p], std::move(pairs));
    }

    pdf::RoleCompetitors competitors;
    // Competitors matter only where some unit matched a style in full. With no such unit the
    // collection is skipped and the result stays empty.
    if (!targets.empty()) {
        auto cue_matches = [&profile](const std::u32string& text) {
            return std::any_of(profile.cue.begin(), profile.cue.end(),
                               [&](const Rule& rule) { return rule_matches(rule, text); });
        };
        competitors = pdf::collect_role_competitors(assessment.units, targets, cue_matches);
    }

    std::vector<Unit> units;
    std::int64_t sequence = -1;
    const pdf::PdfRecognitionUnit* previous = nullptr;
    for (const auto& unit : assessment.units) {
        auto found = active.find(std::to_string(unit.index));
        if (found == active.end()) {
            // Forgetting the predecessor makes the next surviving unit open a new sequence, so
            // text is never joined across a withdrawn unit.
            previous = nullptr;
            continue;
        }
        // A sequence goes on only while each unit names the next as its following one. If 0 is
        // followed by 1, 1 by nothing, and 2 comes next, the sequences are 0, 0, 1. The counter
        // starts at -1 so that the first unit gets 0.
        if (!previous || previous->following != unit.index) ++sequence;
        // Underline stays undecided because coverage is measured for bold and italic alone.
        FormatState state{state_of(values[0], unit.index), state_of(values[1], unit.index), std::nullopt};
        units.emplace_back(found->first, unit.matching_text, sequence, unit.index, *found->second,
                           RuleFacts{std::nullopt, {}, state}, nullptr, unit);
        previous = &unit;
    }

    // The policy text joins the assessment's revision, the generation if there is one, and the
    // presentation revision with plus signs. It is copied here because the assessment is moved
    // into the result below.
    std::string policy = assessment.policy_revision;
    if (options.generation && !options.generation->empty()) policy += "+" + *options.generation;
    policy += "+" + std::string(PDF_PRESENTATION_REVISION);
    auto context = pdf_context(*document, std::move(token), std::move(policy));
    return std::make_shared<const PreparedSource>(
        document, std::move(context), std::move(inventory), std::move(units), profile, std::move(assessment),
        std::move(marker), std::move(coverage), std::move(competitors), withdrawal.uncertified_lines,
        withdrawal.withdrawn_units);
}

}  // namespace

std::shared_ptr<const PreparedSource> prepare_source(const SourceDocument& document, const ImportProfile& profile,
                                                     const PrepareOptions& options) {
    // The profile is checked before a token is drawn or the document is touched, so a bad profile
    // fails first on either route.
    check_profile(document, profile);
    std::string token = token_of(options.source_token);
    if (const auto* word = std::get_if<DocxDocumentPtr>(&document))
        return prepare_word(*word, profile, std::move(token), options.include_tables);
    return prepare_pdf_lines(std::get<PdfDocumentPtr>(document), profile, std::move(token), options);
}

// ---- mapped views ---------------------------------------------------------------------------------

std::shared_ptr<const PreparedSource> prepare_structure_source(const PdfDocumentPtr& document,
                                                               const ImportProfile& profile,
                                                               const pdf::StructureView& view,
                                                               const std::set<std::int64_t>& unresolved,
                                                               std::int64_t base_index,
                                                               const StructureOptions& options) {
    check_profile(document, profile);
    std::string token = token_of(options.source_token);
    auto marker = retain_pdf_source(document);
    validate_pdf_document(document);
    auto inventory = pdf_inventory(*document);
    auto whole = _whole_texts(*inventory, options.whole);

    std::vector<Unit> units;
    for (const auto& item : view.units) {
        // The order is also the unit's id in decimal, and base_index shifts the whole view. With
        // base_index 10, positions 0 to 2 become ids "10" to "12". The unresolved set is looked up
        // by position, without the shift.
        std::int64_t order = base_index + item.position;
        std::string id = std::to_string(order);
        UnitView unit_view(id, ranges_of(item.slices), ranges_of(item.hidden));
        std::vector<std::int64_t> hard;
        // Only hard boundaries are passed on, as text offsets; other kinds are dropped here.
        for (const auto& b : item.boundaries)
            if (b.kind == "hard") hard.push_back(b.offset);
        auto structure = std::make_shared<const StructureUnit>(order, item.page_index, item.row_boxes, item.row_starts,
                                                               std::move(hard), spans_of(item.slices), std::nullopt,
                                                               std::vector<std::int64_t>{}, std::vector<std::int64_t>{},
                                                               _whole_ranges(item.slices, whole));
        units.emplace_back(id, item.text, item.position, order, std::move(unit_view), RuleFacts{}, nullptr,
                           std::nullopt, false, std::move(structure), unresolved.count(item.position) > 0);
    }

    // Holds plain pointers into the document, which the caller's shared pointer keeps alive for
    // the whole call. If a line id repeats, the last line wins.
    std::unordered_map<std::string, std::pair<std::int64_t, const pdf::PdfLine*>> lines;
    each_line(*document, [&](const pdf::PdfPageV4& page, const auto& line) {
        lines[line->id] = {page.ordinal, line.get()};
    });
    auto n = static_cast<std::int64_t>(view.units.size());
    for (std::size_t k = 0; k < view.whitespace_lines.size(); ++k) {
        const std::string& line_id = view.whitespace_lines[k];
        auto found = lines.find(line_id);
        if (found == lines.end()) throw KeyError(line_id);
        // Whitespace units come after all n text units. With base_index 10 and text positions 0 to
        // 2, the first has sequence 3 and order 13. Positions running from 0 to n-1 are what keeps
        // these numbers free of clashes.
        auto position = static_cast<std::int64_t>(k);
        units.push_back(whitespace_unit(line_id, found->second.first, *found->second.second, k, n + position,
                                        base_index + n + position));
    }

    // A mapped view has to account for its lines in full, so one withdrawn unit rejects the whole
    // view. This must run after the whitespace units are added, or their lines would be left out
    // of the check. Uncertified lines are not an error; they are recorded in the result.
    Withdrawal withdrawal = withdraw_uncertified(*inventory, views_of(units));
    if (!withdrawal.withdrawn_units.empty()) fail("structure view does not cover its lines");
    auto context = pdf_context(*document, std::move(token), std::string(pdf::structure_view::POLICY));
    return std::make_shared<const PreparedSource>(document, std::move(context), std::move(inventory), std::move(units),
                                                  profile, std::nullopt, std::move(marker), StyleCoverage{},
                                                  pdf::RoleCompetitors{}, withdrawal.uncertified_lines,
                                                  std::vector<std::string>{}, std::nullopt, nullptr, true, "structure");
}

std::shared_ptr<const PreparedSource> prepare_geometric_source(const PdfDocumentPtr& document,
                                                               const ImportProfile& profile,
                                                               const pdf::GeometricView& view,
                                                               std::int64_t base_index,
                                                               const pdf::Condition& condition,
                                                               const GeometricOptions& options) {
    check_profile(document, profile);
    std::string token = token_of(options.source_token);
    auto marker = retain_pdf_source(document);
    validate_pdf_document(document);

    // Insertion order is kept; a repeated id keeps its first place and takes the later line.
    LineMap lines;
    std::vector<std::string> line_order;
    each_line(*document, [&](const pdf::PdfPageV4& page, const auto& line) {
        if (!lines.count(line->id)) line_order.push_back(line->id);
        lines[line->id] = {page.ordinal, line};
    });
    std::vector<SourceText> sources;
    for (const auto& id : line_order) sources.push_back(line_text(*lines.at(id).second));
    auto inventory = std::make_shared<const SourceInventory>("pdf", std::move(sources));
    auto whole = _whole_texts(*inventory, options.whole);

    std::vector<Unit> units;
    for (std::size_t k = 0; k < view.units.size(); ++k) {
        const auto& item = view.units[k];
        auto position = static_cast<std::int64_t>(k);
        // The pages are checked before the unit is built, because StructureUnit knows nothing of
        // the document's lines and can only compare its own lists with each other.
        _check_pages(item, lines);
        // A unit takes one index per row, so its id comes from its first row and not from its
        // place in the view. With base_index 100, a unit of rows 4 to 6 has id "104" and indexes
        // 104 to 106.
        std::int64_t index = base_index + item.first;
        std::string id = std::to_string(index);
        // Sequences, styles, separate headers and unresolved marks are all keyed by place in the
        // view, never by the shifted row index. A sequence list that is too short throws
        // std::out_of_range; without a list each unit forms its own sequence.
        std::int64_t sequence = options.sequences ? options.sequences->at(k) : position;
        UnitView unit_view(id, ranges_of(item.slices), ranges_of(item.hidden));
        RuleFacts facts;
        if (options.styles) {
            auto style = options.styles->find(position);
            if (style != options.styles->end()) facts.pdf_style = style->second;
        }
        // No value means that the caller gave no header information; false means it did and this
        // unit isn't among the separate headers.
        std::optional<bool> separate;
        if (options.separate_headers) separate = options.separate_headers->count(position) > 0;
        auto structure = std::make_shared<const StructureUnit>(
            index, item.page_index, item.row_boxes, item.row_starts, std::vector<std::int64_t>{},
            spans_of(item.slices), base_index + item.last, item.row_pages, item.slice_pages,
            _whole_ranges(item.slices, whole), separate);
        units.emplace_back(id, item.text, sequence, index, std::move(unit_view), std::move(facts), nullptr,
                           std::nullopt, false, std::move(structure), options.unresolved.count(position) > 0);
    }
    auto n = static_cast<std::int64_t>(view.units.size());
    for (std::size_t k = 0; k < view.whitespace_lines.size(); ++k) {
        const std::string& line_id = view.whitespace_lines[k];
        auto found = lines.find(line_id);
        if (found == lines.end()) throw KeyError(line_id);
        // Sequence and order advance on different scales here: sequence continues after the number
        // of units, order after the number of body rows. With base_index 100, 5 units and 9 body
        // rows, the first whitespace unit has sequence 5 and order 109.
        auto position = static_cast<std::int64_t>(k);
        units.push_back(whitespace_unit(line_id, found->second.first, *found->second.second, k, n + position,
                                        base_index + view.body_rows + position));
    }

    Withdrawal withdrawal = withdraw_uncertified(*inventory, views_of(units));
    if (!withdrawal.withdrawn_units.empty()) fail("geometric view does not cover its lines");
    std::string policy = "pdf-geometric-units-v1r8-" + condition + "+view-v1+" + pdf::same_line_merge::POLICY.revision;
    auto context = pdf_context(*document, std::move(token), std::move(policy));
    return std::make_shared<const PreparedSource>(
        document, std::move(context), std::move(inventory), std::move(units), profile, std::nullopt, std::move(marker),
        StyleCoverage{}, pdf::RoleCompetitors{}, withdrawal.uncertified_lines, std::vector<std::string>{},
        std::nullopt, nullptr, true, "geometric", view.kept_rows);
}

// ---- mapped-view helpers ------------------------------------------------------------------

void _check_pages(const pdf::GeometricViewUnit& item, const LineMap& lines) {
    // Turns row starts into exclusive row ends by dropping the first start and adding the text
    // length. Starts 0 and 5 in a text of 9 characters give ends 5 and 9. With no starts the whole
    // text is one row.
    std::vector<std::int64_t> ends(item.row_starts.begin() + (item.row_starts.empty() ? 0 : 1), item.row_starts.end());
    ends.push_back(static_cast<std::int64_t>(item.text.size()));
    std::size_t rows = ends.size();
    auto row_start = [&](std::size_t r) { return r == 0 ? (item.row_starts.empty() ? 0 : item.row_starts[0]) : ends[r - 1]; };
    std::int64_t offset = 0;
    std::size_t row = 0;
    // Pairs are checked up to the shorter list, and a difference in length is reported only after
    // the loop, so a fault in an earlier pair is reported first.
    std::size_t paired = std::min(item.slices.size(), item.slice_pages.size());
    for (std::size_t k = 0; k < paired; ++k) {
        const pdf::Slice& slice = item.slices[k];
        std::int64_t page = item.slice_pages[k];
        auto line = lines.find(slice.line_id);
        if (line == lines.end()) throw KeyError(slice.line_id);
        if (line->second.first != page) fail("a slice's page is not its line's page");
        while (row < rows && offset >= ends[row]) ++row;
        std::int64_t length = slice.end - slice.start;
        // A slice may fill part of a row but not cross its end. With ends 5 and 9, a slice of 4 at
        // offset 5 fits the second row, while one of 6 at offset 0 fails. An empty slice at the
        // very end of the text has no row left and fails too.
        if (row == rows || offset < row_start(row) || offset + length > ends[row])
            fail("a slice does not lie in exactly one row");
        // Together with the line check above, this makes line, slice and row agree on one page. A
        // row without a page entry counts as a mismatch.
        if (row >= item.row_pages.size() || item.row_pages[row] != page) fail("a slice's page is not its row's page");
        offset += length;
    }
    if (item.slices.size() != item.slice_pages.size()) fail("slices and slice pages differ in number");
}

std::vector<std::pair<std::string, std::u32string>> _whole_texts(const SourceInventory& inventory,
                                                                 const std::set<std::string>& whole) {
    std::vector<std::pair<std::string, std::u32string>> out;
    for (const auto& source : inventory.sources) {
        if (!whole.count(source.id)) continue;
        std::u32string text = source.text();
        // A requested line without any letter, such as one holding only digits or punctuation, is
        // left out. Ids unknown to the inventory are ignored, and the result follows inventory
        // order, not the order of the set.
        if (std::any_of(text.begin(), text.end(), [](char32_t c) { return text::is_letter(c); }))
            out.emplace_back(source.id, std::move(text));
    }
    return out;
}

// Gives the stretches of the unit's text that come from the chosen lines, each with the full text
// of its line even if the unit holds just a part of it. Offsets count from the start of the unit's
// text and ends are exclusive.
std::vector<WholeLine> _whole_ranges(const std::vector<pdf::Slice>& slices,
                                     const std::vector<std::pair<std::string, std::u32string>>& texts) {
    std::vector<WholeLine> out;
    if (texts.empty()) return out;
    std::optional<std::string> previous;
    std::int64_t offset = 0;
    for (const auto& slice : slices) {
        std::int64_t end = offset + (slice.end - slice.start);
        auto found = std::find_if(texts.begin(), texts.end(), [&](const auto& t) { return t.first == slice.line_id; });
        if (found != texts.end()) {
            // Neighbouring slices of one line grow a single range: lengths 4 and 3 from one line,
            // then 3 from another, give 0 to 7 and 7 to 10.
            if (previous == slice.line_id && !out.empty() && out.back().end == offset) out.back().end = end;
            else out.push_back(WholeLine{offset, end, found->second});
        }
        // Set for unlisted lines as well, so that a line which resumes after another one opens a
        // new range and doesn't stretch over the text between.
        previous = slice.line_id;
        offset = end;
    }
    return out;
}

// Maps a half-open range of the unit's text to PDF segments, one for each slice it touches, in
// text order. An empty range yields no segments; a range outside the text is rejected.
std::vector<PdfSourceSegment> structure_segments(const pdf::PdfDocumentIRV4& document, const Unit& unit,
                                                 std::int64_t start, std::int64_t end) {
    if (!unit.structure) throw std::logic_error("structure_segments needs a mapped-view unit");
    if (!(0 <= start && start <= end && end <= static_cast<std::int64_t>(unit.text.size())))
        fail("unit view range is out of bounds");
    const auto& slices = unit.view.slices;
    const auto& spans = unit.structure->spans;
    std::vector<PdfSourceSegment> out;
    std::int64_t offset = 0;
    std::size_t paired = std::min(slices.size(), spans.size());
    for (std::size_t k = 0; k < paired; ++k) {
        const SourceRange& slice = slices[k];
        std::int64_t size = slice.end - slice.start;
        // Clips the range to this slice, then moves it into line offsets. With slices 3 to 8 of
        // one line and 0 to 4 of the next, the range 2 to 7 gives 5 to 8 of the first line and 0
        // to 2 of the second.
        std::int64_t low = std::max(start, offset);
        std::int64_t high = std::min(end, offset + size);
        if (low < high)
            out.push_back(pdf_segment(document, unit.structure->slice_page(k), spans[k].first, slice.source,
                                      spans[k].second, slice.start + (low - offset), slice.start + (high - offset)));
        offset += size;
    }
    // Checked after the loop, so a mismatch discards the segments already gathered and no partial
    // result is returned.
    if (slices.size() != spans.size()) fail("view slices and structure spans differ in number");
    return out;
}

}  // namespace leafmill::v11
