/*
 * Builds the report line that describes how the geometric route read a script and how far its
 * result can be relied on. report_line is the entry: it writes the envelope and the route
 * decision, stops early on a failure or on another route, then adds the _geometry section and
 * three sections that need a finished recognition. _unit_ids links rows to unit ids for those
 * sections. The review of separate layouts goes furthest, as it flips single row joins, recognises
 * the script again and compares block signatures before and after. Rows are handled by pointer
 * throughout, so the analysis must keep them alive.
 */
#include "app/leafmill/pdf/geometric_report.h"

#include "app/leafmill/pdf/diagnostic_capture.h"

#include <unicode/uchar.h>
#include <unicode/uversion.h>

#include <algorithm>
#include <functional>
#include <stdexcept>
#include <variant>

namespace leafmill::pdf::geometric_report {

namespace {

using geometric_rows::GeometricRows;
using geometric_units::GeometricUnits;
using geometric_rows::Row;

std::int64_t at_or_zero(const std::map<std::string, std::int64_t>& counts, const std::string& key) {
    const auto it = counts.find(key);
    return it == counts.end() ? 0 : it->second;
}

Json array_of(const std::vector<Json>& items) {
    Json out = Json::array();
    for (const auto& item : items) out.push_back(item);
    return out;
}

Json counts_of(const std::map<std::string, std::int64_t>& counts) {
    Json out = Json::object();
    for (const auto& [key, n] : counts) out[key] = n;
    return out;
}

}  // namespace

// Summarises rows, units and breaks without running a recognition. The decision must already carry
// both units and a view, which is why the caller tests the route first.
Json _geometry(GeometricAnalysis& analysis, const GeometricDecision& decision, const v11::ImportProfile& profile) {
    if (!decision.units || !decision.view) throw std::logic_error("geometry section without units or view");
    const auto& rows = analysis.geometric_rows();
    const auto& units = *decision.units;
    const auto& view = *decision.view;

    std::vector<const Row*> all_rows;
    for (const auto& page : rows.pages)
        for (const auto& row : page->rows) all_rows.push_back(row.get());
    // The rules are rebuilt from the profile and the marks stored with the units, so that the
    // marginal rows below are judged by the same styled rows.
    const geometric_units::Rules rules(profile, std::make_shared<const geometric_units::StyledRows>(units.marks));
    const auto& separate = units.separate;

    Json marginal = Json::array();
    std::map<std::string, std::int64_t> by_cause;
    std::int64_t kept_rows = 0;
    for (const Row* row : all_rows) {
        if (!row->kept.empty()) ++kept_rows;
        // A row kept for two different causes adds one to each of them but only one to
        // `kept_rows`, so the counts by cause can add up to more than the number of kept rows.
        for (const auto& cause : row->kept) ++by_cause[cause];
        if (!row->marginal) continue;
        // Asked in order, stopping at the first answer.
        const bool grammar = (separate ? separate->cause(row->text) : geometric_units::header_cause(row->text)) ||
                             rules.classification_cause(row->text) || rules.style_cause(*row);
        // Lists marginal rows that the profile's grammar would still read as something: a header,
        // a classified line or a styled line. Which header test applies depends on whether the
        // units have separate rules.
        if (grammar) marginal.push_back(geometric_units::address(rows.pages, *row));
    }
    std::map<std::string, std::int64_t> pages_by_cause;
    for (const auto& [page, cause] : rows.kept_pages) ++pages_by_cause[cause];
    std::int64_t whitespace = 0, lf = 0;
    for (const auto& page : rows.pages) {
        whitespace += static_cast<std::int64_t>(page->whitespace_lines.size());
        // This sum over the pages feeds "nativeLfLines" under "kept". The key of the same name
        // under "rows" comes from `rows.native_lf_lines`, so the two figures are counted apart.
        lf += static_cast<std::int64_t>(page->lf_lines.size());
    }
    std::int64_t multi = 0;
    for (const auto& unit : units.units)
        if (unit.size() >= 2) ++multi;

    Json section = Json::object();
    // Break causes are stored separately for breaks inside a page and breaks across pages, the
    // latter with the prefix "page_". The native line feed figure here and "indentBreaks" below
    // add both forms, and a cause that never occurred counts as zero.
    section["rows"] = {{"bodyRows", view.body_rows},
                       {"units", static_cast<std::int64_t>(units.units.size())},
                       {"multiRowUnits", multi},
                       {"whitespaceOnlyLines", whitespace},
                       {"nativeLfLines", rows.native_lf_lines},
                       {"nativeLfBreaks", at_or_zero(units.breaks, "native_lf") + at_or_zero(units.breaks, "page_native_lf")}};
    section["kept"] = {{"rowsByCause", counts_of(by_cause)},
                       {"rows", kept_rows},
                       {"pagesByCause", counts_of(pages_by_cause)},
                       {"nativeLfLines", lf},
                       {"grammarMarginalRows", std::move(marginal)},
                       {"emittedLines", static_cast<std::int64_t>(view.kept_lines.size())}};
    section["allowance"] = {{"overlappingPairs", rows.allowance.overlapping_pairs},
                            {"perPairCandidates", rows.allowance.per_pair_candidates},
                            {"admittedPairs", rows.allowance.admitted_pairs},
                            {"recoveredRows", rows.allowance.recovered_rows}};
    section["joins"] = units.joins;
    section["breaksByCause"] = counts_of(units.breaks);
    section["pageContinuations"] = static_cast<std::int64_t>(units.page_continuations.size());
    section["indentBreaks"] = at_or_zero(units.breaks, "indent") + at_or_zero(units.breaks, "page_indent");
    section["referencePitch"] = units.reference_pitch ? Json(*units.reference_pitch) : Json(nullptr);
    section["marginSources"] = counts_of(units.margin_sources);
    section["headerBreaks"] = array_of(units.header_breaks);
    // Under separate rules these three keys are null instead of empty, so a reader can tell "does
    // not apply" from "none found".
    if (separate) {
        section["unanchoredHeaders"] = nullptr;
        section["anchoredBases"] = nullptr;
        section["unresolvedUnits"] = nullptr;
    } else {
        section["unanchoredHeaders"] = array_of(units.unanchored_headers);
        section["anchoredBases"] = units.anchored_bases;
        Json unresolved = Json::array();
        // std::set iterates ascending.
        for (const auto index : decision.unresolved) {
            // The index comes from the decision and is checked against the units before use. A
            // unit is then named by the address of its first row, so an empty unit is an error as
            // well.
            if (index < 0 || index >= static_cast<std::int64_t>(units.units.size()))
                throw std::out_of_range("unresolved unit outside the units: " + std::to_string(index));
            const auto& unit = units.units[static_cast<std::size_t>(index)];
            if (unit.empty()) throw std::logic_error("empty geometric unit");
            unresolved.push_back(geometric_units::address(rows.pages, *unit.front()));
        }
        section["unresolvedUnits"] = std::move(unresolved);
    }
    section["nearJoins"] = array_of(units.near_joins);
    section["pageContinuationList"] = array_of(units.page_continuations);
    section["steps"] = {{"rows", rows.steps}, {"units", units.steps}};
    return section;
}

// Gives each row the id of the unit that holds it, and lists the units that began because of
// indentation, in unit order. The id is the base index plus the unit's first position in the view:
// with base 100 and first position 7, all rows of that unit get "107".
std::pair<RowIds, std::vector<std::string>> _unit_ids(GeometricAnalysis& analysis, const GeometricDecision& decision) {
    if (!decision.units || !decision.view) throw std::logic_error("unit ids without units or view");
    const auto& units = *decision.units;
    const auto& view = *decision.view;
    // The three lists are read side by side by position. A difference in length would pair a unit
    // with the wrong id or start cause, so it stops here.
    if (units.units.size() != view.units.size() || units.units.size() != units.start_causes.size())
        throw std::logic_error("units, view units and start causes differ in number");
    const std::int64_t base = analysis.geometric_base_index();
    RowIds ids;
    std::vector<std::string> indent;
    for (std::size_t i = 0; i < units.units.size(); ++i) {
        const std::string id = std::to_string(base + view.units[i].first);
        for (const auto& row : units.units[i]) ids[row.get()] = id;
        if (units.start_causes[i] == "indent" || units.start_causes[i] == "page_indent") indent.push_back(id);
    }
    return {std::move(ids), std::move(indent)};
}

// Collects, per source, the ranges whose text ended up as payload of a dialogue block. Ledger
// entries without a block, or with another disposition, are left out, so their text counts as
// outside dialogue.
Ranges _dialogue_ranges(const v11::Recognition& recognition) {
    std::set<std::string> dialogue;
    for (const auto& block : recognition.blocks())
        if (block.type == "dialogue") dialogue.insert(block.id);
    Ranges out;
    for (const auto& entry : recognition.projection->ledger)
        if (entry.disposition == "payload" && entry.block && dialogue.count(*entry.block))
            out[entry.source].emplace_back(entry.start, entry.end);
    return out;
}

// Counts the positions of [low, high) that no range covers. For 10 to 20 with the ranges 5 to 12
// and 15 to 30, the overlaps are 2 and 5, which leaves 3. The ranges must not overlap each other,
// because a shared part would be subtracted twice.
std::int64_t _outside(std::int64_t low, std::int64_t high,
                      const std::vector<std::pair<std::int64_t, std::int64_t>>& ranges) {
    std::int64_t covered = 0;
    for (const auto& [start, end] : ranges) covered += std::max<std::int64_t>(0, std::min(high, end) - std::max(low, start));
    return (high - low) - covered;
}

// Measures how much text of indentation-started units did not become dialogue. Each unit id is
// looked up in the prepared source, and its slices are compared with the dialogue ranges of the
// same source.
std::int64_t _indent_not_in_dialogue(GeometricAnalysis& analysis, const GeometricDecision& decision,
                                     const v11::ImportProfile&, const v11::Recognition& recognition,
                                     const v11::PreparedSource& source, bool) {
    const auto indent = _unit_ids(analysis, decision).second;
    const Ranges ranges = _dialogue_ranges(recognition);
    std::unordered_map<std::string, const v11::Unit*> units;
    for (const auto& unit : source.units) units.emplace(unit.id, &unit);
    static const std::vector<std::pair<std::int64_t, std::int64_t>> none;
    std::int64_t total = 0;
    for (const auto& id : indent) {
        const auto it = units.find(id);
        // The ids from _unit_ids must match those of the prepared source. A missing one means the
        // two do not belong together, and skipping it would make the total too low.
        if (it == units.end()) throw std::out_of_range("indentation unit missing from the prepared source: " + id);
        for (const auto& slice : it->second->view.slices) {
            const auto at = ranges.find(slice.source);
            // A source without any dialogue uses the empty list, so the whole slice counts.
            total += _outside(slice.start, slice.end, at == ranges.end() ? none : at->second);
        }
    }
    return total;
}

// Recognises the script again by the line route and counts the dialogue found there in lines that
// the geometric view kept apart. The two block totals give the scale for comparing both routes.
Json _kept_against_baseline(GeometricAnalysis& analysis, const GeometricDecision& decision,
                            const v11::ImportProfile& profile, const v11::Recognition& recognition,
                            const v11::PreparedSource&, bool cross_script, Recognizer& recognizer) {
    if (!decision.view) throw std::logic_error("kept lines without a view");
    const std::set<std::string> kept(decision.view->kept_lines.begin(), decision.view->kept_lines.end());
    const v11::Recognition baseline = recognizer.recognize_line_route(analysis, profile, cross_script);
    std::int64_t in_kept = 0, codepoints = 0, line_dialogue = 0, geometry_dialogue = 0;
    for (const auto& block : baseline.blocks()) {
        if (block.type != "dialogue") continue;
        ++line_dialogue;
        bool any = false;
        // All kept ranges of a block add their lengths, while the block itself counts once. Two
        // kept ranges of 10 and 15 code points add 25 to `codepoints` and 1 to `in_kept`.
        for (const auto& range : block.sources)
            if (kept.count(range.source)) {
                any = true;
                codepoints += range.end - range.start;
            }
        if (any) ++in_kept;
    }
    for (const auto& block : recognition.blocks())
        if (block.type == "dialogue") ++geometry_dialogue;
    return {{"lineDialogueBlocksInKept", in_kept},
            {"lineDialogueCodePointsInKept", codepoints},
            {"lineDialogueBlocks", line_dialogue},
            {"geometryDialogueBlocks", geometry_dialogue}};
}

namespace {

using RowsByAddress = std::map<std::pair<std::int64_t, std::int64_t>, const Row*>;

RowsByAddress rows_by_address(const GeometricRows& rows) {
    RowsByAddress out;
    for (const auto& page : rows.pages)
        for (const auto& row : page->rows) out.emplace(std::pair{row->page, row->ordinal}, row.get());
    return out;
}

// Resolves one end of a review entry, stored as a page and row number, to the row itself. The
// "row" value is matched against the row's ordinal on its page, not its position in the body.
const Row* row_at(const RowsByAddress& rows, const Json& item, const char* key) {
    const Json& at = item.at(key);
    if (!at.is_object()) throw std::logic_error(std::string("review entry end is not an address: ") + key);
    const auto found = rows.find({at.at("page").get<std::int64_t>(), at.at("row").get<std::int64_t>()});
    if (found == rows.end()) throw std::out_of_range("review entry names no row");
    return found->second;
}

// Takes the part between the first and second colon. For "block:12:3" the colons are at 5 and 8,
// so two characters from position 6 give "12". Without a second colon the rest of the id is taken.
// Callers test for the "block:" prefix beforehand.
std::string unit_field(const std::string& id) {
    const auto first = id.find(':');
    const auto second = id.find(':', first + 1);
    return id.substr(first + 1, second == std::string::npos ? std::string::npos : second - first - 1);
}

// Both rows must belong to a unit, otherwise the lookup throws. Ids are sorted as numbers, so "9"
// comes before "10", and two rows of the same unit yield a single id.
Json involved_units(const RowIds& of_row, const Row* a, const Row* b) {
    std::vector<std::string> ids{of_row.at(a), of_row.at(b)};
    std::sort(ids.begin(), ids.end(), [](const std::string& x, const std::string& y) {
        return std::stoll(x) < std::stoll(y);
    });
    ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
    return Json(ids);
}

// Replaces an occurrence id by its unit and label, so that two recognitions can be compared
// without depending on how occurrences were numbered. An absent, empty or unknown id gives no
// scope, and these three cases therefore compare as equal.
Scope scope_of(const std::map<std::string, std::pair<std::string, std::u32string>>& scopes,
               const std::optional<std::string>& id) {
    if (!id || id->empty()) return std::nullopt;
    const auto it = scopes.find(*id);
    if (it == scopes.end()) return std::nullopt;
    return it->second;
}

}  // namespace

Json _review_candidates(GeometricAnalysis& analysis, const GeometricDecision& decision,
                        const v11::ImportProfile& profile, const v11::Recognition& recognition,
                        const v11::PreparedSource&, bool cross_script, Recognizer& recognizer) {
    if (!decision.units) throw std::logic_error("review candidates without units");
    // Separate layouts test each candidate by recognising the script again. The path below runs no
    // recognition and lists the blocks that the units involved already have.
    if (decision.separate) return _separate_candidates(analysis, decision, profile, recognition, cross_script, recognizer);
    const auto of_row = _unit_ids(analysis, decision).first;
    const auto by_address = rows_by_address(analysis.geometric_rows());
    // Groups block ids by the unit named inside them, keeping recognition order. Blocks whose id
    // does not start with "block:" cannot be tied to a unit this way and stay out.
    std::map<std::string, std::vector<std::string>> blocks;
    for (const auto& block : recognition.blocks())
        if (block.id.rfind("block:", 0) == 0) blocks[unit_field(block.id)].push_back(block.id);
    Json out = Json::array();
    const auto& units = *decision.units;
    const std::vector<std::pair<const char*, const std::vector<Json>*>> lists = {
        {"near_join", &units.near_joins}, {"header_break", &units.header_breaks},
        {"unanchored_header", &units.unanchored_headers}};
    for (const auto& [kind, list] : lists)
        for (const auto& item : *list) {
            const Row* a = row_at(by_address, item, "a");
            const Row* b = row_at(by_address, item, "b");
            Json involved = involved_units(of_row, a, b);
            Json dependency = Json::array();
            // The dependency follows the numeric order of the units. A unit that produced no block
            // adds nothing, so the list can be empty while "units" is not.
            for (const auto& id : involved) {
                const auto it = blocks.find(id.get<std::string>());
                if (it != blocks.end())
                    for (const auto& block : it->second) dependency.push_back(block);
            }
            out.push_back({{"kind", kind}, {"a", item.at("a")}, {"b", item.at("b")}, {"units", std::move(involved)},
                           {"pairingDependency", std::move(dependency)}});
        }
    return out;
}

// Reduces each block to the facts that must agree for two recognitions to count as the same: type,
// text, sources, scope and speaker identity. The order of the blocks is kept.
Signatures _signatures(const v11::Recognition& recognition) {
    std::map<std::string, std::pair<std::string, std::u32string>> scopes;
    for (const auto& occurrence : recognition.occurrences)
        scopes[occurrence.id] = {occurrence.unit_id, occurrence.observed_label};
    const auto identities = recognition.identity_by_block();
    Signatures out;
    for (const auto& block : recognition.blocks()) {
        const v11::BlockIdentity* identity = identities.find(block.id);
        Signature signature{block.type, block.text, block.sources, scope_of(scopes, block.occurrence),
                            std::nullopt, std::nullopt, std::nullopt};
        // A block without an identity leaves its last three fields unset. It therefore differs
        // from a block whose identity carries a speaker hint.
        if (identity) {
            signature.speaker_hint = identity->speaker_hint;
            signature.occurrence_id = scope_of(scopes, identity->occurrence_id);
            signature.partner_occurrence_id = scope_of(scopes, identity->partner_occurrence_id);
        }
        out.emplace_back(block.id, std::move(signature));
    }
    return out;
}

// Narrows a recognition to the given units: the signatures of their blocks, and the label and
// trailing text of their occurrences. Occurrences are included so that a changed label is noticed
// even when no block differs.
UnitsState _units_state(const v11::Recognition& recognition, const Signatures& signatures,
                        const std::set<std::string>& ids) {
    UnitsState state;
    for (const auto& [id, signature] : signatures)
        if (id.rfind("block:", 0) == 0 && ids.count(unit_field(id))) state.first.emplace(id, signature);
    for (const auto& occurrence : recognition.occurrences)
        if (ids.count(occurrence.unit_id))
            state.second.emplace(occurrence.unit_id, occurrence.observed_label, occurrence.trailing);
    return state;
}

// Tries the opposite choice for each near join and header break, and reports those where it alters
// the units at either end. Signatures of the current recognition are taken once and compared with
// each flipped one.
Json _separate_candidates(GeometricAnalysis& analysis, const GeometricDecision& decision,
                          const v11::ImportProfile& profile, const v11::Recognition& recognition, bool cross_script,
                          Recognizer& recognizer) {
    if (!decision.units) throw std::logic_error("separate candidates without units");
    const auto& units = *decision.units;
    const GeometricRows& rows = analysis.geometric_rows();
    const auto of_row = _unit_ids(analysis, decision).first;
    const auto by_address = rows_by_address(rows);
    std::unordered_map<const Row*, std::int64_t> index;
    {
        const auto body = rows.body();
        for (std::size_t i = 0; i < body.size(); ++i) index.emplace(body[i].get(), static_cast<std::int64_t>(i));
    }
    const std::int64_t base = analysis.geometric_base_index();
    const Signatures before = _signatures(recognition);

    // One budget serves all flips in both lists, so steps spent on early entries leave less for
    // later ones. The order of the lists therefore matters when the limit is near.
    geometric_rows::GeometryBudget budget{geometric_rows::G.review_budget};
    std::optional<GeometricUnits> memo;
    // The unforced in-page segmentation, once per list and only when a flip asks.
    const auto in_page = [&]() -> GeometricUnits {
        if (memo) return *memo;
        const auto styles = analysis.line_styles(profile, true);
        // The segmentation may use no more than what is left of the review budget, and its steps
        // are charged afterwards. Later calls return a copy of the stored result and cost no
        // further steps.
        GeometricUnits found = geometric_units::segment(rows, profile, "in-page", budget.limit - budget.steps, nullptr,
                                                        styles ? &*styles : nullptr);
        budget.charge(found.steps);
        memo = found;
        return found;
    };

    Json out = Json::array();
    // The flag is the forced choice: the rows of a near join are forced apart, and those of a
    // header break are forced together.
    const std::vector<std::tuple<const char*, const std::vector<Json>*, bool>> lists = {
        {"near_join", &units.near_joins, false}, {"header_break", &units.header_breaks, true}};
    for (const auto& [kind, entries, join] : lists)
        for (const auto& entry : *entries) {
            const Row* a = row_at(by_address, entry, "a");
            const Row* b = row_at(by_address, entry, "b");
            const geometric_units::Flip force{a, b, join};
            const auto [fallback, source] =
                geometric_route::flip(analysis, profile, decision.condition, force, budget, in_page);
            Json involved = involved_units(of_row, a, b);
            Json changed = Json::array();
            // A fallback reason means the flip gave no geometric result to compare. Such an entry
            // is always reported, with all current blocks as dependent on it.
            if (!fallback) {
                if (!source) throw std::logic_error("a flip with neither a fallback nor a prepared source");
                const v11::Recognition flipped = recognizer.recognize_prepared(*source, cross_script);
                const Signatures after = _signatures(flipped);
                std::map<std::string, const Signature*> after_by_id;
                for (const auto& [id, signature] : after) after_by_id.emplace(id, &signature);
                // Walks the current blocks, so a block that vanished or changed is listed, while
                // one that exists only after the flip is not.
                for (const auto& [id, signature] : before) {
                    const auto it = after_by_id.find(id);
                    if (it == after_by_id.end() || !(*it->second == signature)) changed.push_back(id);
                }
                const auto at_b = index.find(b);
                if (at_b == index.end()) throw std::out_of_range("flipped row without a body position");
                // The id for `b` is built from its body position because a row that shares a unit
                // with `a` has the id of `a` in `of_row`. With base 100 and body position 7 it is
                // "107", the id `b` gets when it starts a unit of its own.
                const std::set<std::string> ends{of_row.at(a), std::to_string(base + at_b->second)};
                // Both ends reading the same drops the entry, even if blocks elsewhere changed and
                // are in `changed`.
                if (_units_state(recognition, before, ends) == _units_state(flipped, after, ends)) continue;
            } else {
                for (const auto& [id, signature] : before) changed.push_back(id);
            }
            out.push_back({{"kind", kind},
                           {"a", entry.at("a")},
                           {"b", entry.at("b")},
                           {"units", std::move(involved)},
                           {"pairingDependency", std::move(changed)},
                           {"fallback", fallback ? Json(*fallback) : Json(nullptr)}});
        }
    return out;
}

// Names the revisions and budgets that shaped the result, so that reports made under different
// settings can be told apart. The Unicode version is asked from ICU at run time.
structure_report::Line generations() {
    UVersionInfo version;
    u_getUnicodeVersion(version);
    char dotted[U_MAX_VERSION_STRING_LENGTH];
    u_versionToString(version, dotted);
    return {{"experiment", std::string(EXPERIMENT)},
            {"contractRevision", CONTRACT_REVISION},
            {"policy", std::string(geometric_rows::G.revision)},
            {"view", "view-v1"},
            {"rowsBudget", geometric_rows::G.rows_budget},
            {"unitsBudget", geometric_rows::G.units_budget},
            {"reviewBudget", geometric_rows::G.review_budget},
            {"unicode", std::string(dotted)}};
}

// Later steps rely on the early returns: past them there is a profile, a decision and the
// geometric route. The fields written before a return stay in the line, so a failed report still
// shows its condition and languages.
structure_report::Line report_line(const GeometricReportArgs& args, ReportAnalysis& analysis, Recognizer& recognizer) {
    using structure_report::Line;
    const auto& common = args.line;
    Line line = structure_report::envelope(common, generations());
    const auto condition = analysis.geometric_units();
    line["condition"] = condition ? Line(*condition) : Line(nullptr);
    line["languages"] = args.languages ? Line(*args.languages) : Line(nullptr);
    if (common.error) {
        line["outcome"] = "failed";
        line["error"] = *common.error;
        if (common.exception) line["exception"] = *common.exception;
        return line;
    }
    // A missing profile and a missing decision end in the same error, because without a profile no
    // decision can be looked up.
    const GeometricDecision* decision = common.profile ? analysis.geometric_decision(*common.profile) : nullptr;
    if (!decision) {
        line["outcome"] = "failed";
        line["error"] = "NO_ROUTE_DECISION";
        return line;
    }
    const v11::ImportProfile& profile = *common.profile;
    line["outcome"] = decision->route;
    line["reason"] = decision->reason ? Line(*decision->reason) : Line(nullptr);
    line["structureDecision"] = {{"state", decision->structure}, {"reasons", decision->structure_reasons}};
    // The key appears only for profiles with a separate speaker layout. Null then means that the
    // decision carries no separate result, which differs from the key being absent.
    if (std::holds_alternative<v11::Separate>(profile.speaker))
        line["separate"] = decision->separate ? Line::parse(decision->separate->report().dump()) : Line(nullptr);
    if (decision->route != "geometry") return line;

    // Runs outside the guarded loop below, so an exception from _geometry leaves report_line and
    // no line is returned.
    const Json section = _geometry(analysis, *decision, profile);
    for (const auto& [key, value] : section.items()) line[key] = Line::parse(value.dump());
    if (decision->units && decision->units->style_rows) {
        const auto& units = *decision->units;
        const auto& pages = analysis.geometric_rows().pages;
        Line ambiguous = Line::array();
        // Ambiguous units are stored as indexes and reported by the address of their first row, as
        // unresolved units are.
        for (const auto index : units.style_ambiguous) {
            const auto& unit = units.units.at(static_cast<std::size_t>(index));
            if (unit.empty()) throw std::logic_error("empty geometric unit");
            ambiguous.push_back(Line::parse(geometric_units::address(pages, *unit.front()).dump()));
        }
        line["styles"] = {{"rows", units.style_rows->first},
                          {"ambiguous", units.style_rows->second},
                          {"ambiguousUnits", std::move(ambiguous)}};
    }

    Line incomplete = Line::object();
    const bool usable = common.recognition && common.source;
    using Section = std::function<Line()>;
    // The sections are held as functions so that nothing is dereferenced before `usable` is known.
    // Each can then fail by itself without losing the others.
    const std::vector<std::pair<const char*, Section>> sections = {
        {"indentCodePointsNotInDialogue",
         [&] {
             return Line(_indent_not_in_dialogue(analysis, *decision, profile, *common.recognition, *common.source,
                                                 args.cross_script));
         }},
        {"keptAgainstBaseline",
         [&] {
             return Line::parse(_kept_against_baseline(analysis, *decision, profile, *common.recognition,
                                                       *common.source, args.cross_script, recognizer)
                                    .dump());
         }},
        {"reviewCandidates",
         [&] {
             return Line::parse(_review_candidates(analysis, *decision, profile, *common.recognition, *common.source,
                                                   args.cross_script, recognizer)
                                    .dump());
         }},
    };
    for (const auto& [key, compute] : sections) {
        // Without a recognition and a source the sections are null and "incomplete" stays empty. A
        // section that was tried and failed is null too, but its error type is recorded under the
        // same key.
        if (!usable) {
            line[key] = nullptr;
            continue;
        }
        // Cancellation is no std::exception and passes.
        try {
            line[key] = compute();
        } catch (const std::exception& error) {
            line[key] = nullptr;
            incomplete[key] = diagnostic_capture::error_type(error);
        }
    }
    line["incomplete"] = std::move(incomplete);
    line["unreviewed"] = true;
    return line;
}

}  // namespace leafmill::pdf::geometric_report
