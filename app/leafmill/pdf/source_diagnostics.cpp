/*
 * Condenses a parsed document and its detection audit into one JSON report of counts,
 * distributions and short example lists. _source_report builds the whole: it takes font style
 * coverage from _font_report, units, issues and spacing from _geometry_report, and adds the
 * detector's outcome. The helpers before them each render one record. Span and slice examples give
 * ids and offsets rather than the text itself. Lists of examples are cut by the policy P, while
 * the counts beside them cover everything.
 */
#include "app/leafmill/pdf/source_diagnostics.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <map>
#include <set>
#include <stdexcept>
#include <tuple>

namespace leafmill::pdf::source_diagnostics {

namespace {

// UTF-8 byte order is code-point order, so a std::map of texts gives it.
using Sorted = std::map<std::string, std::int64_t>;

using Resource = std::tuple<std::vector<std::int64_t>, std::string, std::int64_t, std::int64_t>;

// Tally for one combination of style evidence. The two counts cover all its spans, while examples
// stops growing at the policy's cap.
struct Bucket {
    std::int64_t spans = 0;
    std::int64_t codepoints = 0;
    Json examples = Json::array();
};

// Code points of UTF-8 text: every byte that does not continue a sequence.
std::int64_t codepoints_of(const std::string& utf8) {
    // Continuation bytes have the form 10xxxxxx. "é" is C3 A9: C3 is counted, A9 masks to 80 and
    // is not, which gives one code point.
    return std::count_if(utf8.begin(), utf8.end(),
                         [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; });
}

// Keeps "not stated" apart from a stated false, so the report does not present missing evidence as
// a regular style.
const char* declared(const std::optional<bool>& value) {
    if (!value) return "unknown";
    return *value ? "true" : "false";
}

// The object id is written as null when absent, so the key is present in either case.
Json locator(const PdfSourceLocator& at) {
    Json out = Json::object();
    out["page_index"] = at.page_index;
    out["page_object_id"] = at.page_object_id ? Json(*at.page_object_id) : Json(nullptr);
    out["layout_path"] = at.layout_path;
    return out;
}

// Points to the span and its font object, enough to find the place in the source again. The span
// must have a source font.
Json example(const PdfSpanV4& span) {
    const FontResource& font = *span.source_font;
    Json out = Json::object();
    out["locator"] = locator(span.source_locator);
    out["span_id"] = span.id;
    out["text_start"] = span.text_start;
    out["text_end"] = span.text_end;
    out["font_object"] = font.object_number;
    out["font_generation"] = font.generation;
    out["font_scope"] = Json(font.scope);
    return out;
}

// Surveys one style property, bold or italic, over the native spans of the document. Spans are
// grouped by where the evidence came from, what it says and whether it can be used, giving keys
// such as "unknown/unknown/unusable".
Json property(const PdfDocumentIRV4& document, bool bold) {
    std::map<std::string, Bucket> buckets;
    std::set<Resource> resources;
    for (const auto& page : document.pages)
        for (const auto& block : page->blocks)
            for (const auto& line : block->lines)
                for (const auto& base : line->spans) {
                    const auto* span = dynamic_cast<const PdfSpanV4*>(base.get());
                    // Spans without V4 font evidence and spans that are not native text are left
                    // out of all the counts, so the totals can be lower than the document's.
                    if (!span || span->provenance != "native_text") continue;
                    const FontResource& font = *span->source_font;
                    const FontStyleEvidence& style = *font.style;
                    const bool usable = bold ? span->font_style_usable->bold : span->font_style_usable->italic;
                    const std::string key = style.basis + "/" + declared(bold ? style.bold : style.italic) + "/" +
                                            (usable ? "usable" : "unusable");
                    Bucket& bucket = buckets[key];
                    bucket.spans += 1;
                    // The span text holds one element per code point, so its size is the count;
                    // the ledger's UTF-8 text needs codepoints_of instead.
                    bucket.codepoints += static_cast<std::int64_t>(span->text.size());
                    // The set counts a font once however many spans use it. Scope, name, object
                    // number and generation must all match for two spans to share a resource.
                    resources.emplace(font.scope, font.name, font.object_number, font.generation);
                    // The first spans in document order become the examples, so the same document
                    // yields the same ones.
                    if (static_cast<std::int64_t>(bucket.examples.size()) < P.examples_per_reason)
                        bucket.examples.push_back(example(*span));
                }
    Json coverage = Json::object();
    // The map hands over its keys in sorted order. Examples are moved out, which leaves the
    // buckets spent after this loop.
    for (auto& [key, bucket] : buckets) {
        Json entry = Json::object();
        entry["spans"] = bucket.spans;
        entry["codepoints"] = bucket.codepoints;
        entry["examples"] = std::move(bucket.examples);
        coverage[key] = std::move(entry);
    }
    Json out = Json::object();
    out["used_resources"] = static_cast<std::int64_t>(resources.size());
    out["coverage"] = std::move(coverage);
    return out;
}

Json box(const BBox& b) {
    Json out = Json::object();
    out["x0"] = b.x0;
    out["y0"] = b.y0;
    out["x1"] = b.x1;
    out["y1"] = b.y1;
    return out;
}

// Renders the leading values up to the policy's example cap. The value type has to be named at the
// call, because it cannot be deduced from a plain function or a lambda passed as std::function.
template <class T>
Json first(const std::vector<T>& values, const std::function<Json(const T&)>& render) {
    Json out = Json::array();
    // A negative cap is raised to zero before the cast; as an unsigned number it would become huge
    // and let everything through.
    const auto cap = static_cast<std::size_t>(std::max<std::int64_t>(0, P.examples_per_reason));
    for (std::size_t i = 0; i < values.size() && i < cap; ++i) out.push_back(render(values[i]));
    return out;
}

// How many entries a cut list leaves out: 12 entries under a cap of 5 give 7, and 3 entries give 0
// rather than -2.
std::int64_t omitted(std::size_t total, std::int64_t cap) {
    return std::max<std::int64_t>(0, static_cast<std::int64_t>(total) - cap);
}

Json transfer(const TransferredFlow& flow) {
    Json witnesses = Json::array();
    // Each witness becomes a two-element array of page and lines, so the order of the pairs
    // survives and a page may occur more than once.
    for (const auto& [page, lines] : flow.witness_flows) witnesses.push_back(Json::array({page, lines}));
    Json out = Json::object();
    out["page_index"] = flow.page_index;
    out["policy_revision"] = flow.policy_revision;
    out["row_indices"] = flow.row_indices;
    out["line_ids"] = flow.line_ids;
    out["witness_flows"] = std::move(witnesses);
    out["anchors"] = Json::array({flow.anchors.first, flow.anchors.second});
    out["height"] = flow.height;
    return out;
}

// Nests the observation inside the decision: what was seen on the page on one side, and the policy
// and the witness pages on the other.
Json margin(const MarginIsolation& isolation) {
    const MarginObservation& o = isolation.observation;
    Json observation = Json::object();
    observation["page_index"] = o.page_index;
    observation["side"] = o.side;
    observation["line_ids"] = o.line_ids;
    observation["bbox"] = box(o.bbox);
    observation["gutter"] = box(o.gutter);
    observation["page_box"] = box(o.page_box);
    Json out = Json::object();
    out["policy_revision"] = isolation.policy_revision;
    out["observation"] = std::move(observation);
    out["witness_pages"] = isolation.witness_pages;
    return out;
}

// Line ids are cut by the cap for slices, not by the one for examples, and omitted_line_ids tells
// the reader how many were dropped.
Json issue_example(const GeometryIssue& issue) {
    const auto cap = static_cast<std::size_t>(std::max<std::int64_t>(0, P.slices_per_example));
    Json lines = Json::array();
    for (std::size_t i = 0; i < issue.line_ids.size() && i < cap; ++i) lines.push_back(issue.line_ids[i]);
    Json out = Json::object();
    out["page_index"] = issue.page_index;
    out["line_ids"] = std::move(lines);
    out["omitted_line_ids"] = omitted(issue.line_ids.size(), P.slices_per_example);
    out["bbox"] = box(issue.bbox);
    return out;
}

// Takes a copy because it sorts. The list must not be empty, since the even branch would read
// before its start. {3, 1, 2} gives 2, and {1, 2, 3, 4} gives 2.5.
double median_of(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

}  // namespace

// Summarises by median and median absolute deviation, which a few outliers hardly move. For {1, 2,
// 4} the median is 2, the deviations are 1, 0 and 2, and mad is 1.
Json _distribution(const std::vector<double>& values) {
    Json out = Json::object();
    out["count"] = static_cast<std::int64_t>(values.size());
    // An empty list keeps the same keys with null values, so readers need no special shape, and
    // median_of is not reached.
    if (values.empty()) {
        for (const char* key : {"median", "mad", "min", "max"}) out[key] = nullptr;
        return out;
    }
    const double centre = median_of(values);
    std::vector<double> deviations;
    deviations.reserve(values.size());
    for (const double v : values) deviations.push_back(std::fabs(v - centre));
    out["median"] = centre;
    out["mad"] = median_of(std::move(deviations));
    out["min"] = *std::min_element(values.begin(), values.end());
    out["max"] = *std::max_element(values.begin(), values.end());
    return out;
}

// Locates one slice from page down to span, with its text offsets. A slice without a box gets
// null, not a box of zeros.
Json _address(const PdfSourceSegment& source) {
    Json out = Json::object();
    out["locator"] = locator(source.source_locator);
    out["block_id"] = source.block_id;
    out["line_id"] = source.line_id;
    out["span_id"] = source.span_id;
    out["text_start"] = source.text_start;
    out["text_end"] = source.text_end;
    out["bbox"] = source.bbox ? Json(*source.bbox) : Json(nullptr);
    out["mapping_precision"] = source.mapping_precision;
    return out;
}

// Gives the unit's own place and its leading slices; omitted_slices makes the cut visible when a
// unit has more than the cap.
Json _unit_address(const PdfRecognitionUnit& unit) {
    const auto cap = static_cast<std::size_t>(std::max<std::int64_t>(0, P.slices_per_example));
    Json slices = Json::array();
    for (std::size_t i = 0; i < unit.source_slices.size() && i < cap; ++i)
        slices.push_back(_address(unit.source_slices[i]));
    Json out = Json::object();
    out["unit_index"] = unit.index;
    out["page_index"] = unit.page_index;
    out["region_index"] = unit.region_index;
    out["bbox"] = box(unit.bbox);
    out["slices"] = std::move(slices);
    out["omitted_slices"] = omitted(unit.source_slices.size(), P.slices_per_example);
    return out;
}

// Gathers everything in a few passes first and writes the JSON afterwards, so a faulty unit throws
// before any output is built.
Json _geometry_report(const GeometryAssessment& geometry) {
    std::map<std::string, Json> examples;
    for (const auto& issue : geometry.issues) {
        // Creates an empty list the first time a reason appears and otherwise returns the existing
        // one. The cap therefore applies to each reason separately, and a frequent reason cannot
        // crowd out a rare one.
        auto [at, fresh] = examples.try_emplace(issue.reason, Json::array());
        if (static_cast<std::int64_t>(at->second.size()) < P.examples_per_reason)
            at->second.push_back(issue_example(issue));
    }
    Sorted ledger;
    // Adds up text by disposition in code points, so that accented or non-Latin text does not
    // weigh more than its number of characters.
    for (const auto& slice : geometry.ledger)
        ledger[slice.disposition] += codepoints_of(slice.source.text);

    std::vector<std::string> reasons, kinds;
    for (const auto& issue : geometry.issues) reasons.push_back(issue.reason);
    std::int64_t without_following = 0;
    std::vector<double> heights, pitches, gaps;
    for (const auto& unit : geometry.units) {
        // Join proofs and heights are taken before the test for a following unit, so they cover
        // all units, while pitches cover only units that have one.
        for (const auto& proof : unit.gap_evidence) kinds.push_back(proof.kind);
        const double height = unit.bbox.y1 - unit.bbox.y0;
        heights.push_back(height);
        if (!unit.following) {
            ++without_following;
            continue;
        }
        // The following index is used directly as a position in units, so a negative or too large
        // one must stop the report before the lookup below.
        if (*unit.following < 0 || *unit.following >= static_cast<std::int64_t>(geometry.units.size()))
            throw std::out_of_range("following unit outside the assessment: " + std::to_string(*unit.following));
        // A zero height is a fault of the assessment, not an infinite pitch.
        if (height == 0) throw std::domain_error("pitch over a unit of zero height: " + std::to_string(unit.index));
        const auto& next = geometry.units[static_cast<std::size_t>(*unit.following)];
        // Dividing by the height makes pitches comparable across font sizes: baselines 700 and 686
        // with a height of 10 give 1.4. The absolute value makes the direction of the baselines
        // irrelevant.
        pitches.push_back(std::fabs(unit.baseline - next.baseline) / height);
    }
    for (const auto& sample : geometry.spacing_samples) gaps.push_back(sample.gap_ratio);

    Json out = Json::object();
    out["source_lines"] = geometry.source_line_count;
    out["certified_units"] = static_cast<std::int64_t>(geometry.units.size());
    out["isolated_margin_regions"] = static_cast<std::int64_t>(geometry.margin_evidence.size());
    out["transferred_layout_regions"] = static_cast<std::int64_t>(geometry.transfer_evidence.size());
    out["transfer_examples"] = first<TransferredFlow>(geometry.transfer_evidence, transfer);
    out["margin_examples"] = first<MarginIsolation>(geometry.margin_evidence, margin);
    Json codepoints = Json::object();
    for (const auto& [disposition, total] : ledger) codepoints[disposition] = total;
    out["ledger_codepoints"] = std::move(codepoints);
    out["issues"] = _counts(reasons);
    Json by_reason = Json::object();
    // The example lists are moved here and must not be read afterwards.
    for (auto& [reason, list] : examples) by_reason[reason] = std::move(list);
    out["issue_examples"] = std::move(by_reason);
    out["unavailable_pages"] = static_cast<std::int64_t>(geometry.unavailable_pages.size());
    out["unavailable_page_examples"] =
        first<std::int64_t>(geometry.unavailable_pages, [](const std::int64_t& page) { return Json(page); });
    out["unavailable_images"] = static_cast<std::int64_t>(geometry.unavailable_images.size());
    out["unavailable_image_examples"] = first<std::pair<std::int64_t, std::string>>(
        geometry.unavailable_images,
        [](const std::pair<std::int64_t, std::string>& image) { return Json::array({image.first, image.second}); });
    // This count and the pitch count together equal the number of certified units.
    out["units_without_following"] = without_following;
    out["join_proofs"] = _counts(kinds);
    out["certified_height_pt"] = _distribution(heights);
    out["certified_following_pitch_in_heights"] = _distribution(pitches);
    out["observed_spacing_gap_in_heights"] = _distribution(gaps);
    return out;
}

// Requires an audit that carries a geometry assessment and refuses one without it before anything
// is read. The document and the audit should belong together, but that is not checked here.
Json _source_report(const PdfDocumentIRV4& document, const PdfDetectionAudit& audit) {
    if (!audit.geometry) throw std::invalid_argument("detection audit without a geometry assessment");
    const GeometryAssessment& geometry = *audit.geometry;
    Json out = Json::object();
    out["policy"] = P.revision;
    out["ir_version"] = document.ir_version;
    Json parser = Json::object();
    parser["name"] = document.parser.name;
    parser["version"] = document.parser.version;
    parser["fidelity_profile"] = document.parser.fidelity_profile;
    parser["dependency"] = document.parser.dependency;
    out["parser"] = std::move(parser);
    out["geometry_policy"] = geometry.policy_revision;
    out["detector_policy"] = audit.policy_revision;
    // A constant: no input to this report can set it to true.
    out["human_acceptance"] = false;
    out["pages"] = static_cast<std::int64_t>(document.pages.size());
    std::vector<std::string> codes;
    for (const auto& diagnostic : geometry.source_diagnostics) codes.push_back(to_string(diagnostic.code));
    out["source_diagnostics"] = _counts(codes);
    out["font_evidence"] = _font_report(document);
    out["geometry"] = _geometry_report(geometry);

    Json cores = Json::array();
    // The cores keep the audit's order and are not capped, unlike the example lists.
    for (const auto& core : audit.cores) {
        Json entry = Json::object();
        entry["kind"] = core.kind;
        entry["supported"] = core.supported;
        entry["reasons"] = core.reasons;
        cores.push_back(std::move(entry));
    }
    // Every field of the accounting but the page list.
    Json accounting = Json::object();
    accounting["source_codepoints"] = audit.accounting.source_codepoints;
    accounting["eligible_codepoints"] = audit.accounting.eligible_codepoints;
    accounting["blocked_codepoints"] = audit.accounting.blocked_codepoints;
    accounting["unavailable_image_count"] = audit.accounting.unavailable_image_count;
    Json detector = Json::object();
    // The result is a variant; the visitor reads the status from whichever alternative it holds,
    // so a new alternative needs a status member too.
    detector["status"] = std::visit([](const auto& r) { return r.status; }, audit.result);
    detector["reasons"] = audit.reasons;
    detector["cores"] = std::move(cores);
    detector["accounting"] = std::move(accounting);
    out["detector"] = std::move(detector);
    return out;
}

// Counts equal texts: b, a, b gives a: 1 and b: 2. An empty list gives an empty object rather than
// null.
Json _counts(const std::vector<std::string>& values) {
    Sorted counted;
    for (const auto& value : values) ++counted[value];
    Json out = Json::object();
    for (const auto& [value, count] : counted) out[value] = count;
    return out;
}

// Walks the document once per property. Both walks see the same spans, so used_resources agrees
// between them and only the coverage can differ.
Json _font_report(const PdfDocumentIRV4& document) {
    Json out = Json::object();
    out["bold"] = property(document, true);
    out["italic"] = property(document, false);
    return out;
}

}  // namespace leafmill::pdf::source_diagnostics
