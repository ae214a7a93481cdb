/*
 * Supplies what accompanies a comparison verdict, each function filling one piece of it. The
 * functions that place groups share two maps: locations are written into the caller's location
 * index, and the boxes of chosen examples are copied from there into the rectangles that JSON
 * pages later look up by id. The hint is the costly part, since it prepares the file again under a
 * trial profile and counts the attributed lines. Long loops call a checkpoint or ticker as they
 * go, and work on examples and the trial is passed a work budget.
 */
#include "app/leafmill/bilingual/pdf_units.h"

#include "app/leafmill/pdf/geometric_route.h"
#include "app/leafmill/pdf/structure_route.h"
#include "app/leafmill/text.h"
#include "app/leafmill/v11/labels.h"
#include "app/leafmill/v11/validation.h"

#include <algorithm>
#include <stdexcept>
#include <tuple>

// What a comparison record shows besides its verdict: the first spelling of
// every speaker label, why paragraph routes were declined, where each group
// lies on the pages, and a hint that another speaker layout reads clearly
// more of the file.
namespace leafmill::bilingual::pdf_units {

// Results are visited in the order given and null ones are skipped, so a label key met in an
// earlier result keeps that result's spelling even if a later one has it nearer the top of the
// document.
std::map<std::string, std::string> _first_labels(const std::vector<const ir_session::PreparedBilingualSource*>& results,
                                                 const Checkpoint& checkpoint) {
    std::map<std::string, std::string> labels;
    pdf_compare::Ticker tick(checkpoint);
    for (const auto* result : results) {
        if (!result) continue;
        const auto& occurrences = result->recognition.occurrences;
        std::vector<std::tuple<v11::OrderKey, std::size_t, const v11::Occurrence*>> entries;
        entries.reserve(occurrences.size());
        for (std::size_t i = 0; i < occurrences.size(); ++i) {
            tick();
            // Pointers into the occurrence list are stored, which holds because the list is not
            // changed while the entries are in use.
            entries.emplace_back(occurrences[i].order_key(), i, &occurrences[i]);
        }
        if (checkpoint) checkpoint();
        // The position makes every key unique: occurrences are never compared.
        std::sort(entries.begin(), entries.end(), [](const auto& x, const auto& y) {
            return std::tie(std::get<0>(x), std::get<1>(x)) < std::tie(std::get<0>(y), std::get<1>(y));
        });
        if (checkpoint) checkpoint();
        for (const auto& [key, position, occurrence] : entries) {
            tick();
            // try_emplace leaves an existing key alone, and that is what makes the first spelling
            // in document order win. Plain assignment would keep the last one.
            labels.try_emplace(text::to_utf8(v11::label_key(occurrence->observed_label)),
                               text::to_utf8(occurrence->observed_label));
        }
    }
    return labels;
}

// Structure is asked before geometry, and the first route that accepts ends the search. Reasons
// gathered so far go back with it, so a result of "geometry" can still carry the reason structure
// was declined. No route name means neither accepted.
std::pair<std::optional<std::string>, std::vector<Reason>> _reasons(const pdf::PdfSourceAnalysis& analysis,
                                                                    const v11::ImportProfile& profile) {
    std::vector<Reason> reasons;
    if (const auto* structure = analysis.route_decision(profile)) {
        if (structure->route == "structure") return {"structure", reasons};
        if (structure->reason) reasons.push_back({{"route", "structure"}, {"reason", *structure->reason}});
    }
    if (const auto geometric = analysis.geometric_decision(profile)) {
        if (geometric->route == "geometry") return {"geometry", reasons};
        if (geometric->reason) reasons.push_back({{"route", "geometry"}, {"reason", *geometric->reason}});
    }
    return {std::nullopt, reasons};
}

// Also registers the box in the location index under the new id. Ordinals 2, 0 and 5 give
// "pdl:2:0:5". An unknown line yields an empty list and registers nothing.
std::vector<std::string> _line_location(v11::Locations& places, const std::string& line_id) {
    const auto found = places.native_lines.find(line_id);
    if (found == places.native_lines.end()) return {};
    const auto& [page, block, line] = found->second;
    const std::string id = "pdl:" + std::to_string(page->ordinal) + ":" + std::to_string(block->ordinal) + ":" +
                           std::to_string(line->ordinal);
    // The document model gives every line a box.
    Json box = Json::object();
    box["pageIndex"] = page->ordinal;
    box["bbox"] = Json::array({line->bbox.x0, line->bbox.y0, line->bbox.x1, line->bbox.y1});
    places.locations[id] = Json::array({std::move(box)});
    return {id};
}

std::vector<std::string> _examples(v11::Locations& places, const std::vector<pdf_compare::Place>& positions,
                                   Rects& rects, pdf_compare::Work& work) {
    std::vector<std::string> kept;
    for (const auto& [line, offset] : positions) {
        std::vector<std::string> found;
        try {
            // The range covers one position, the one at the offset, so the example points to the
            // unit holding it.
            found = places.ranges({v11::SourceRange(line, offset, offset + 1)});
        } catch (const std::invalid_argument&) {
            // A range the unit index cannot place falls back to its line.
            found.clear();
        }
        if (found.empty()) found = _line_location(places, line);
        if (found.empty()) continue;
        const std::string& id = found.front();
        // Duplicates are dropped before the charge, so only ids that are kept cost budget.
        if (std::find(kept.begin(), kept.end(), id) != kept.end()) continue;
        work.charge(pdf_compare::EXAMPLE_BYTES);
        kept.push_back(id);
        const auto boxes = places.locations.find(id);
        // An id without boxes still gets an entry, an empty array, because groups_page reads
        // rectangles with at(), which throws on a missing id.
        rects[id] = boxes == places.locations.end() ? Json::array() : boxes->second;
    }
    // A group must have at least one place to show. An empty position list ends here too, with no
    // line name in the message.
    if (kept.empty())
        throw pdf_compare::ComparatorFault("a group at " + (positions.empty() ? std::string() : positions.front().first) +
                                           " has no location");
    return kept;
}

std::optional<Json> _format_hint(const Json& detection, const v11::ImportProfile& rules,
                                 const pdf::PdfDocumentIRV4& document, pdf::PdfSourceAnalysis& analysis,
                                 const Unresolved& unresolved, bool cross, const pdf_compare::Lines& lines,
                                 const pdf_compare::PageMap& page_of, const std::optional<v11::Side>& fixed,
                                 std::int64_t total, std::int64_t lead, const Checkpoint& checkpoint,
                                 pdf_compare::Work* work) {
    const auto member = [](const Json& object, const char* key) -> std::optional<Json> {
        if (!object.is_object()) return std::nullopt;
        const auto found = object.find(key);
        if (found == object.end()) return std::nullopt;
        return *found;
    };
    const auto status = member(detection, "status");
    std::optional<Json> proposal;
    if (status && *status == "matched") proposal = member(detection, "proposal");
    const Json current = v11::to_dict(rules);
    // The zero check matters: with no lines at all, both sides of the threshold test below would
    // be 0 and a hint would pass.
    if (!proposal || !proposal->is_object() || total == 0) return std::nullopt;
    const auto speaker = member(*proposal, "speaker");
    // Optionals are compared, so a speaker layout absent from both sides counts as the same one.
    if (speaker == member(current, "speaker")) return std::nullopt;

    Json candidate = current;
    candidate["speaker"] = speaker ? *speaker : Json(nullptr);
    const auto validated = v11::validate_profile(candidate, v11::validation_context(document));
    if (!validated.profile) return std::nullopt;
    const auto other = unresolved(analysis.prepare(*validated.profile, true), cross);
    if (checkpoint) checkpoint();
    // No router is passed, so blocks get one side and language plays no part. Without a file side,
    // "source" fills that place.
    const auto facts = pdf_compare::facts(*other, routed_by(other, nullptr, fixed.value_or("source")), std::nullopt,
                                          fixed.has_value(), checkpoint, &page_of, work);
    const std::int64_t read = pdf_compare::attributed_of(lines, facts, checkpoint).first;
    // Exactly the threshold gives a hint.
    if ((read - lead) * 1000 < pdf_compare::PARAMETERS.p11 * total) return std::nullopt;
    Json hint = Json::object();
    hint["speaker"] = *speaker;
    hint["lineAttributed"] = read;
    return hint;
}

}  // namespace leafmill::bilingual::pdf_units
