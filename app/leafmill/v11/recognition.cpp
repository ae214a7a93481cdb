/*
 * Turns a prepared script and a settled roster into a Recognition: blocks of dialogue, text and
 * stage directions, who speaks each dialogue block, and issues for what could not be placed. A
 * Call walks the units in source order holding one open speaker scope, and cuts each unit's text
 * into parts that later steps rewrite, sort and merge. Its steps have to run in the order set-up,
 * walk, resumption, finalisation, assembly, since each reads the state the earlier ones left. PDF
 * blocks are then put into reading order by page region or by native line position. The free
 * functions ahead of the class supply label pairing, Word recovery anchors and unavailable-content
 * issues.
 */
#include "app/leafmill/v11/recognition.h"

#include "app/leafmill/candidate_plausibility_policy.h"
#include "app/leafmill/docx/line_evidence.h"
#include "app/leafmill/pdf/stage_continuation.h"
#include "app/leafmill/pdf/unavailable.h"
#include "app/leafmill/text.h"
#include "app/leafmill/v11/classification.h"
#include "app/leafmill/v11/labels.h"
#include "app/leafmill/v11/mixed_policy.h"
#include "app/leafmill/v11/unicode.h"
#include "app/leafmill/v11/verification.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <tuple>
#include <unordered_map>

namespace leafmill::v11 {

// The scripts that can be paired with each other. The third answer of letter_script, "mixed", is
// left out, so a label holding both kinds of letters takes no part in pairing.
const std::set<LetterScript> SINGLE_SCRIPTS{"alpha", "cjk"};

// ---- result model ---------------------------------------------------------------------------

void IdentityMap::put(const BlockIdentity& identity) {
    // A repeated block id overwrites the earlier identity in its old place, so the entries keep
    // the order in which ids were first put.
    const auto it = _index.find(identity.block_id);
    if (it != _index.end()) {
        _entries[it->second].second = identity;
        return;
    }
    // The index takes the size before the entry is appended, which is the new entry's position.
    // Swapping the two lines would make each index point one past its entry.
    _index.emplace(identity.block_id, _entries.size());
    _entries.emplace_back(identity.block_id, identity);
}

// The pointer goes into the entry vector, so a later put of a new id may invalidate it.
const BlockIdentity* IdentityMap::find(std::string_view block_id) const {
    const auto it = _index.find(block_id);
    return it == _index.end() ? nullptr : &_entries[it->second].second;
}

// When two identities name the same block, the later one wins but stands where the first stood.
IdentityMap Recognition::identity_by_block() const {
    IdentityMap out;
    for (const auto& identity : identities) out.put(identity);
    return out;
}

bool operator==(const Recognition& a, const Recognition& b) {
    // The shared pointers are compared by what they point to: the same pointer or two nulls are
    // equal, one null against an object is not, and two separate objects are equal when their
    // contents are.
    const auto same = [](const auto& x, const auto& y) { return x == y || (x && y && *x == *y); };
    return same(a.source_context, b.source_context) && same(a.projection, b.projection) &&
           a.identities == b.identities && a.issues == b.issues &&
           a.unavailable_source_count == b.unavailable_source_count && a.occurrences == b.occurrences;
}

std::size_t hash_value(const PdfEvent& e) {
    return hash_fields(0x45564e54ULL, e.anchor, e.first, e.blocks, e.bottom, e.top);
}

// ---- letter scripts and counterparts ----------------------------------------------------------

std::optional<LetterScript> letter_script(std::u32string_view text) {
    // Characters that are not letters are passed over, so a text of digits and punctuation gives
    // no script at all. Each letter outside CJK counts as "alpha", whatever its alphabet. The
    // first sight of both kinds settles the answer as "mixed" and ends the scan.
    bool cjk_seen = false;
    bool alpha_seen = false;
    for (const char32_t c : text) {
        if (!text::is_letter(c)) continue;
        if (docx::is_cjk(c)) cjk_seen = true;
        else alpha_seen = true;
        if (cjk_seen && alpha_seen) return "mixed";
    }
    if (cjk_seen) return "cjk";
    if (alpha_seen) return "alpha";
    return std::nullopt;
}

PairCounts _mutual_best(const PairCounts& counts) {
    // Keeps a pair when each label is the other's single most frequent neighbour. With (A,X)=3,
    // (A,Y)=1 and (B,X)=2, A's best follower is X and X's best predecessor is A, so (A,X) stays.
    // (A,Y) falls because A prefers X, and (B,X) because X prefers A.
    std::map<std::u32string, std::int64_t> top_earlier;
    std::map<std::u32string, std::int64_t> top_later;
    for (const auto& [pair, count] : counts) {
        auto& a = top_earlier[pair.first];
        a = std::max(a, count);
        auto& b = top_later[pair.second];
        b = std::max(b, count);
    }
    // Sets rather than single labels are kept so that a tie shows up as a size above one. Such a
    // label has no clear best neighbour, and its pairs are dropped below.
    std::map<std::u32string, std::set<std::u32string>> best_earlier;
    std::map<std::u32string, std::set<std::u32string>> best_later;
    for (const auto& [pair, count] : counts) {
        if (count == top_earlier[pair.first]) best_earlier[pair.first].insert(pair.second);
        if (count == top_later[pair.second]) best_later[pair.second].insert(pair.first);
    }
    PairCounts kept;
    for (const auto& [pair, count] : counts) {
        const auto& followers = best_earlier[pair.first];
        const auto& predecessors = best_later[pair.second];
        if (followers.size() == 1 && *followers.begin() == pair.second && predecessors.size() == 1 &&
            *predecessors.begin() == pair.first)
            kept.emplace(pair, count);
    }
    return kept;
}

std::set<KeyPair> counterpart_keys(const std::vector<Occurrence>& occurrences) {
    // Finds which label regularly follows which in the other script, from neighbouring occurrences
    // in source order. For the labels A, 甲, A, 甲 the alpha-first pair (A,甲) counts 2 and the
    // cjk-first pair (甲,A) counts 1, so the result is {(A,甲)}. Occurrences arrive grouped by
    // candidate, hence the sort before neighbours are compared.
    std::vector<std::pair<OrderKey, std::size_t>> order;
    order.reserve(occurrences.size());
    for (std::size_t i = 0; i < occurrences.size(); ++i) order.emplace_back(occurrences[i].order_key(), i);
    std::stable_sort(order.begin(), order.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<std::pair<std::u32string, std::optional<LetterScript>>> keyed;
    keyed.reserve(order.size());
    for (const auto& [key, index] : order) {
        std::u32string label = label_key(occurrences[index].base_label);
        auto script = letter_script(label);
        keyed.emplace_back(std::move(label), std::move(script));
    }
    std::map<LetterScript, PairCounts> directions{{"alpha", {}}, {"cjk", {}}};
    for (std::size_t i = 0; i + 1 < keyed.size(); ++i) {
        const auto& [a, sa] = keyed[i];
        const auto& [b, sb] = keyed[i + 1];
        // Both labels need a single script and the two must differ. A label without letters or
        // with mixed ones also breaks the adjacency, because the labels on its two sides are not
        // compared with each other.
        if (!sa || !sb || !SINGLE_SCRIPTS.count(*sa) || !SINGLE_SCRIPTS.count(*sb) || *sa == *sb) continue;
        directions[*sa][{a, b}] += 1;
    }
    const PairCounts alpha = _mutual_best(directions["alpha"]);
    const PairCounts cjk = _mutual_best(directions["cjk"]);
    std::int64_t alpha_total = 0;
    std::int64_t cjk_total = 0;
    for (const auto& [pair, count] : alpha) alpha_total += count;
    for (const auto& [pair, count] : cjk) cjk_total += count;
    std::set<KeyPair> out;
    // Equal totals give no evidence of which script comes first, so nothing is paired. This also
    // covers the case where neither direction kept a pair.
    if (alpha_total == cjk_total) return out;
    for (const auto& [pair, count] : alpha_total > cjk_total ? alpha : cjk) out.insert(pair);
    return out;
}

// ---- trimming ----------------------------------------------------------------------------

std::pair<std::int64_t, std::int64_t> _trim(std::u32string_view text, std::int64_t start, std::int64_t end, bool pdf) {
    // A line feed may be trimmed from Word text but not from PDF text, where it stays part of the
    // content. A range made up wholly of trimmed characters comes back as start == end, both at
    // the old end; callers test for that equality.
    const auto allowed = [pdf](char32_t c) { return HWS.count(c) > 0 || (!pdf && c == U'\n'); };
    while (start < end && allowed(text[static_cast<std::size_t>(start)])) ++start;
    while (start < end && allowed(text[static_cast<std::size_t>(end - 1)])) --end;
    return {start, end};
}

// ---- recovery anchors -----------------------------------------------------------------------

std::map<std::string, std::set<std::string>> recovery_anchors(const PreparedSource& source, const Roster& roster,
                                                              const docx::DocxProfileContext* context) {
    // Maps each unit whose header-like text belongs to an excluded candidate to the label blocks
    // whose speech bodies cover it. An empty map means no recovery, which is the answer for a PDF,
    // for a layout other than Separate, without a selected hypothesis, or when the roster excludes
    // nobody.
    std::map<std::string, std::set<std::string>> none;
    const auto* word = std::get_if<DocxDocumentPtr>(&source.document);
    if (!word || !*word) return none;
    if (!std::holds_alternative<Separate>(source.profile.speaker)) return none;
    if (!context) return none;
    // The context is matched by address, not by content: its spans and block ids hold for that
    // very document object.
    if (context->document != word->get()) return none;
    const auto& evidence = context->evidence;
    if (!evidence.selected_key) return none;
    if (std::none_of(roster.resolutions.begin(), roster.resolutions.end(),
                     [](const Resolution& r) { return r.kind == "excluded"; }))
        return none;

    // A hypothesis counts when every one of its gates passed; one without gates passes too.
    std::vector<const docx::CoreHypothesisEvidence*> supported;
    for (const auto& h : evidence.hypotheses) {
        if (std::all_of(h.gates.begin(), h.gates.end(), [](const docx::GateEvidence& g) { return g.passed; }))
            supported.push_back(&h);
    }
    std::vector<const docx::CoreHypothesisEvidence*> matching;
    std::set<std::string> keys;
    for (const auto* h : supported) {
        if (h->kind == "separate") {
            matching.push_back(h);
            keys.insert(h->key);
        }
    }
    // Word-style hypotheses are admitted as further evidence if a comparison calls them compatible
    // with a supported "separate" one. A comparison may name the pair in either order, so both
    // sides are tried.
    std::set<std::string> compatible;
    for (const auto& c : evidence.comparisons) {
        if (!c.compatible) continue;
        if (keys.count(c.left)) compatible.insert(c.right);
        else if (keys.count(c.right)) compatible.insert(c.left);
    }
    for (const auto* h : supported) {
        if (h->kind == "word_style" && compatible.count(h->key)) matching.push_back(h);
    }

    using Ranges = std::map<std::string, std::set<std::pair<std::int64_t, std::int64_t>>>;
    // Both maps are keyed by the evidence's block ids and are later looked up by unit id, so for
    // Word the two kinds of id must be the same strings.
    Ranges labels;
    Ranges bodies;
    for (const auto* h : matching) {
        for (const auto& event : h->occurrences) {
            labels[event.label.block_id].emplace(event.label.start, event.label.end);
            for (const auto& span : event.bodies) bodies[span.block_id].emplace(span.start, span.end);
        }
    }
    // The header has to fit inside one single range. Two ranges that only cover it together do not
    // count, since ranges are not joined.
    const auto covered = [](const Occurrence& item, const Ranges& ranges) {
        const auto it = ranges.find(item.unit_id);
        if (it == ranges.end()) return false;
        for (const auto& [s, e] : it->second)
            if (s <= item.header.start && item.header.end <= e) return true;
        return false;
    };
    // Each candidate must have a resolution; a missing one raises KeyError instead of being taken
    // as not excluded.
    std::map<std::string, std::string> decisions;
    for (const auto& r : roster.resolutions) decisions[r.candidate_id] = r.kind;
    std::map<std::string, const Occurrence*> eligible;
    for (const auto& candidate : roster.candidates->candidates) {
        const auto it = decisions.find(candidate.id);
        if (it == decisions.end()) throw KeyError(candidate.id);
        if (it->second != "excluded") continue;
        const auto total = static_cast<std::int64_t>(candidate.occurrences.size());
        std::int64_t speakers = 0;
        std::int64_t body = 0;
        for (const auto& o : candidate.occurrences) {
            speakers += covered(o, labels) ? 1 : 0;
            body += covered(o, bodies) ? 1 : 0;
        }
        // The policy judges the candidate as a whole, from how many of its occurrences fall in
        // label ranges and how many in body ranges. Once it agrees, each occurrence is eligible,
        // but it still needs a covering body span below to get an anchor.
        if (!leafmill::POLICY.supports_body_only(total, speakers, body)) continue;
        for (const auto& o : candidate.occurrences) eligible[o.unit_id] = &o;
    }
    // The value is a set because several events may claim the same unit through different labels.
    // walk_unit recovers the text only when exactly one label is left and it is the unit of the
    // open scope, so conflicting claims lead to no recovery.
    std::map<std::string, std::set<std::string>> anchors;
    for (const auto* h : matching) {
        for (const auto& event : h->occurrences) {
            for (const auto& span : event.bodies) {
                const auto found = eligible.find(span.block_id);
                if (found == eligible.end()) continue;
                const Occurrence& o = *found->second;
                if (span.start <= o.header.start && o.header.end <= span.end)
                    anchors[o.unit_id].insert(event.label.block_id);
            }
        }
    }
    return anchors;
}

// ---- unavailable content ---------------------------------------------------------------------

std::pair<std::int64_t, std::vector<RecognitionIssue>> _unavailable(const PreparedSource& source) {
    // The count returned is the number of issues built here, so the two halves of the pair agree
    // for both formats.
    std::vector<RecognitionIssue> issues;
    if (const auto* word = std::get_if<DocxDocumentPtr>(&source.document)) {
        // Codes in this set become EXCLUDED_SOURCE_CONTENT, those in the next set
        // UNSUPPORTED_SOURCE_CONTENT. A diagnostic whose code is in neither raises no issue and is
        // not counted.
        static const std::set<std::string_view> ignored{"HEADER_IGNORED", "FOOTER_IGNORED", "FOOTNOTE_PART_IGNORED",
                                                        "ENDNOTE_PART_IGNORED"};
        static const std::set<std::string_view> unavailable{"MACRO_IGNORED",       "UNSUPPORTED_IMAGE",
                                                            "TEXTBOX_UNSUPPORTED", "EQUATION_UNSUPPORTED",
                                                            "EMBEDDED_PAYLOAD_UNSUPPORTED", "UNSUPPORTED_MARKUP"};
        std::unordered_map<docx::SourceLocator, std::int64_t, docx::SourceLocatorHash> ordinals;
        for (const auto& unit : source.units)
            if (unit.paragraph) ordinals[unit.paragraph->source_locator] = unit.ordinal();
        for (const auto& diagnostic : (*word)->diagnostics) {
            const std::string_view code = docx::code_text(diagnostic.code);
            const bool is_ignored = ignored.count(code) > 0;
            if (!is_ignored && !unavailable.count(code)) continue;
            // The first source reference that belongs to a unit gives the position. Content that
            // lies outside the units, such as a header part, can leave it empty, and the issue is
            // still reported.
            std::optional<std::int64_t> ordinal;
            for (const auto& ref : diagnostic.source_refs) {
                const auto it = ordinals.find(ref);
                if (it != ordinals.end()) {
                    ordinal = it->second;
                    break;
                }
            }
            issues.push_back({is_ignored ? "EXCLUDED_SOURCE_CONTENT" : "UNSUPPORTED_SOURCE_CONTENT", ordinal});
        }
        return {static_cast<std::int64_t>(issues.size()), issues};
    }
    // For a PDF the position stored in the issue is the page index of the region, whereas Word
    // stores a unit ordinal.
    const auto& document = std::get<PdfDocumentPtr>(source.document);
    for (const auto& region : pdf::pdf_unavailable_regions(*document))
        issues.push_back({"UNSUPPORTED_SOURCE_CONTENT", region.page_index});
    return {static_cast<std::int64_t>(issues.size()), issues};
}

// ---- PDF event ordering -------------------------------------------------------------------------

bool PdfEvent::vertical_valid() const { return std::isfinite(bottom) && std::isfinite(top) && bottom < top; }

std::vector<PdfEvent> _pdf_event_order(const std::vector<PdfEvent>& events) {
    // Orders one page's events by anchor, but moves an event back to its `first` key when all
    // events between the two keys lie at or above its top. Take anchor {0,2}, first {0,7} and top
    // 300: if the events between have bottoms 420 and 350, the least is 350, so the event is
    // placed by {0,7}, after them. With a bottom of 280 among them it would stay at {0,2}.
    std::vector<const PdfEvent*> sorted;
    sorted.reserve(events.size());
    for (const auto& e : events) sorted.push_back(&e);
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const PdfEvent* a, const PdfEvent* b) { return a->anchor < b->anchor; });
    const std::size_t n = sorted.size();
    constexpr double INF = std::numeric_limits<double>::infinity();
    // A minimum tree over the bottoms: leaves stand at n to 2n-1 and each inner node holds the
    // lesser of its two children. An event without a valid vertical extent gets minus infinity,
    // which makes the test below fail for any range containing it, so nothing is moved past an
    // event of unknown height.
    std::vector<double> tree(2 * n, INF);
    for (std::size_t k = 0; k < n; ++k) tree[n + k] = sorted[k]->vertical_valid() ? sorted[k]->bottom : -INF;
    for (std::size_t k = n; k-- > 1;) tree[k] = std::min(tree[2 * k], tree[2 * k + 1]);
    if (n > 0) tree[0] = INF;
    // Takes a half-open range of sorted positions. An empty range gives infinity, so an event with
    // nothing between its two keys passes the test.
    const auto minimum = [&](std::size_t start, std::size_t end) {
        start += n;
        end += n;
        double result = INF;
        while (start < end) {
            if (start & 1U) result = std::min(result, tree[start++]);
            if (end & 1U) result = std::min(result, tree[--end]);
            start >>= 1U;
            end >>= 1U;
        }
        return result;
    };
    std::vector<std::pair<const std::vector<std::int64_t>*, const PdfEvent*>> placed;
    placed.reserve(n);
    for (std::size_t i = 0; i < n; ++i) {
        const PdfEvent& e = *sorted[i];
        const std::vector<std::int64_t>* key = &e.anchor;
        if (e.first > e.anchor && e.vertical_valid()) {
            // The sort by anchor above is what makes this binary search valid. Because `first` is
            // greater than the event's own anchor, the found end lies beyond i, and the range i +
            // 1 to end is well formed.
            const auto it = std::lower_bound(sorted.begin(), sorted.end(), e.first,
                                             [](const PdfEvent* x, const std::vector<std::int64_t>& k) {
                                                 return x->anchor < k;
                                             });
            const auto end = static_cast<std::size_t>(it - sorted.begin());
            if (minimum(i + 1, end) >= e.top) key = &e.first;
        }
        placed.emplace_back(key, &e);
    }
    // Keys are compared through pointers into the caller's events, which outlive this function.
    // Stability matters on equal keys: an event moved to the anchor of another had the smaller
    // anchor, so it stays ahead of that one.
    std::stable_sort(placed.begin(), placed.end(), [](const auto& a, const auto& b) { return *a.first < *b.first; });
    std::vector<PdfEvent> out;
    out.reserve(n);
    for (const auto& [key, e] : placed) out.push_back(*e);
    return out;
}

// ---- PDF presentation -------------------------------------------------------------------------

namespace {

// The unit id of a "block:" id: the text between its first and second ":".
std::optional<std::string> unit_of_block(const std::string& id) {
    // For "block:u7:0:12" the search for the second colon starts at 6, the length of "block:", and
    // the result is "u7". Ids with another prefix, such as "line:", belong to no unit and give
    // nothing.
    if (id.rfind("block:", 0) != 0) return std::nullopt;
    const auto second = id.find(':', 6);
    return id.substr(6, second == std::string::npos ? std::string::npos : second - 6);
}

std::vector<std::int64_t> key_of(const pdf::Enumeration& e) { return {e.begin(), e.end()}; }

// A unit can carry several enumerations; the smallest is its place in reading order. An empty list
// is refused, since there would be no element to dereference.
std::vector<std::int64_t> least_key(const pdf::PdfRecognitionUnit& unit) {
    if (unit.original_enumeration.empty()) throw InvariantError();
    return key_of(*std::min_element(unit.original_enumeration.begin(), unit.original_enumeration.end()));
}

const pdf::PdfDocumentIRV4& pdf_document(const PreparedSource& source) {
    const auto* document = std::get_if<PdfDocumentPtr>(&source.document);
    if (!document || !*document) throw InvariantError();
    return **document;
}

}  // namespace

std::shared_ptr<const Projection> _pdf_presentation(const PreparedSource& source, const Projection& projection) {
    // Reorders the projection's blocks for a PDF without structure. Units of one page region
    // travel together as one event, each loose line is an event of its own, and _pdf_event_order
    // arranges the events of each page. The ledger, uncertified lines and withdrawn units are
    // passed on as they are.
    if (!source.geometry) throw InvariantError();
    // The ledger is walked backwards with overwriting, so when a line occurs more than once its
    // first ledger entry decides its order.
    std::unordered_map<std::string, std::vector<std::int64_t>> line_order;
    for (auto it = source.geometry->ledger.rbegin(); it != source.geometry->ledger.rend(); ++it)
        line_order[it->source.line_id] = key_of(it->enumeration);
    std::unordered_map<std::string, std::vector<const RecognizedBlock*>> unit_parts;
    for (const auto& block : projection.blocks)
        if (auto unit = unit_of_block(block.id)) unit_parts[*unit].push_back(&block);
    // Regions stand in the order in which their first unit appears, and units keep source order
    // inside a region. The map only finds the slot of a region already opened, so its own sorting
    // does not affect the result.
    std::vector<std::pair<std::pair<std::int64_t, std::int64_t>, std::vector<const Unit*>>> regions;
    std::map<std::pair<std::int64_t, std::int64_t>, std::size_t> region_index;
    for (const auto& unit : source.units) {
        if (!unit.pdf) throw InvariantError();
        const std::pair key{unit.pdf->page_index, unit.pdf->region_index};
        const auto [it, fresh] = region_index.emplace(key, regions.size());
        if (fresh) regions.push_back({key, {}});
        regions[it->second].second.push_back(&unit);
    }
    const auto& document = pdf_document(source);
    std::unordered_map<std::string, pdf::BBox> line_boxes;
    for (const auto& page : document.pages)
        for (const auto& block : page->blocks)
            for (const auto& line : block->lines) line_boxes.insert_or_assign(line->id, line->bbox);

    std::map<std::int64_t, std::vector<PdfEvent>> events;
    for (const auto& [key, units] : regions) {
        // `first` keeps the key of the region's first unit in source order, while `anchor` is
        // lowered below to the least key of all its units. The two differ when the region does not
        // begin with its lowest-numbered line, and that difference is what lets the event be
        // moved. The infinite bounds are starting values for the union of the boxes.
        PdfEvent event{least_key(*units.front()->pdf), least_key(*units.front()->pdf), {},
                        std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity()};
        for (const Unit* unit : units) {
            event.anchor = std::min(event.anchor, least_key(*unit->pdf));
            // A region whose units have no blocks still yields an event. It adds nothing to the
            // output, but its box counts when another event is tested for moving past it.
            const auto found = unit_parts.find(unit->id);
            if (found != unit_parts.end())
                for (const auto* block : found->second) event.blocks.push_back(*block);
            event.bottom = std::min(event.bottom, unit->pdf->bbox.y0);
            event.top = std::max(event.top, unit->pdf->bbox.y1);
        }
        // The leading element of the anchor groups events by page, and the map then yields the
        // pages in ascending order.
        const std::int64_t page = event.anchor.front();
        events[page].push_back(std::move(event));
    }
    // A loose line has equal `first` and `anchor`, so it is never moved itself; other events may
    // be moved past it. A line missing from the ledger or the document breaks an invariant and
    // throws.
    for (const auto& block : projection.blocks) {
        if (block.id.rfind("line:", 0) != 0) continue;
        if (block.sources.empty()) throw InvariantError();
        const std::string& line = block.sources.front().source;
        const auto order = line_order.find(line);
        const auto box = line_boxes.find(line);
        if (order == line_order.end() || box == line_boxes.end()) throw InvariantError();
        events[order->second.front()].push_back({order->second, order->second, {block}, box->second.y0, box->second.y1});
    }
    std::vector<RecognizedBlock> blocks;
    blocks.reserve(projection.blocks.size());
    for (const auto& [page, page_events] : events)
        for (const auto& event : _pdf_event_order(page_events))
            for (const auto& block : event.blocks) blocks.push_back(block);
    return std::make_shared<const Projection>(std::move(blocks), projection.ledger, projection.uncertified_lines,
                                              projection.withdrawn_units);
}

// ---- structure presentation ---------------------------------------------------------------------

std::pair<std::int64_t, std::int64_t> _unit_offsets(const RecognizedBlock& block) {
    // Reads the offsets back out of an id built by Call::block: "block:u7:4:20" splits into four
    // fields and gives {4, 20}. A unit id containing a colon would produce more fields and is
    // refused.
    std::vector<std::string> fields;
    std::size_t from = 0;
    for (;;) {
        const auto at = block.id.find(':', from);
        fields.push_back(block.id.substr(from, at == std::string::npos ? std::string::npos : at - from));
        if (at == std::string::npos) break;
        from = at + 1;
    }
    if (fields.size() != 4) throw InvariantError();
    // At most 18 digits are accepted, which always fits a 64-bit integer, so stoll cannot
    // overflow. Signs, blanks and empty fields are refused as well.
    const auto number = [](const std::string& s) {
        if (s.empty() || s.size() > 18 || !std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; }))
            throw InvariantError();
        return static_cast<std::int64_t>(std::stoll(s));
    };
    return {number(fields[2]), number(fields[3])};
}

std::shared_ptr<const Projection> _structure_presentation(const PreparedSource& source, const Projection& projection) {
    using Position = std::tuple<std::int64_t, std::int64_t, std::int64_t>;
    const auto& document = pdf_document(source);
    std::unordered_map<std::string, Position> positions;
    for (const auto& page : document.pages)
        for (const auto& block : page->blocks)
            for (const auto& line : block->lines)
                positions.insert_or_assign(line->id, Position{page->ordinal, block->ordinal, line->ordinal});
    // Each line that a block or slice names must exist in the document. An unknown one throws, as
    // it would have no place in the order.
    const auto position = [&](const std::string& line) {
        const auto it = positions.find(line);
        if (it == positions.end()) throw InvariantError();
        return it->second;
    };
    std::unordered_map<std::string, std::vector<const RecognizedBlock*>> groups;
    std::vector<std::pair<Position, const RecognizedBlock*>> lines;
    for (const auto& block : projection.blocks) {
        if (auto unit = unit_of_block(block.id)) {
            groups[*unit].push_back(&block);
        } else {
            if (block.sources.empty()) throw InvariantError();
            lines.emplace_back(position(block.sources.front().source), &block);
        }
    }
    // The records are deliberately left unsorted, so the order of source.units prevails even where
    // anchors run backwards. Units without blocks are skipped.
    std::vector<std::pair<Position, std::vector<const RecognizedBlock*>>> records;
    for (const auto& unit : source.units) {
        const auto it = groups.find(unit.id);
        if (it == groups.end()) continue;
        if (unit.view.slices.empty()) throw InvariantError();
        // The anchor is the earliest native position among all slices, since the first slice of a
        // unit need not be its topmost line.
        Position anchor = position(unit.view.slices.front().source);
        for (const auto& slice : unit.view.slices) anchor = std::min(anchor, position(slice.source));
        auto group = it->second;
        // Blocks of a unit are sorted by their numeric offsets. Comparing the ids as text would
        // put offset 10 before offset 4.
        std::vector<std::pair<std::pair<std::int64_t, std::int64_t>, const RecognizedBlock*>> keyed;
        for (const auto* b : group) keyed.emplace_back(_unit_offsets(*b), b);
        std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
        group.clear();
        for (const auto& [k, b] : keyed) group.push_back(b);
        records.emplace_back(anchor, std::move(group));
    }
    std::stable_sort(lines.begin(), lines.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<RecognizedBlock> blocks;
    blocks.reserve(projection.blocks.size());
    // Walks the sorted lines once. Before each unit it emits the lines that stand strictly ahead
    // of the unit's anchor, and the loop after it emits those that follow the last unit.
    std::size_t pending = 0;
    for (const auto& [anchor, group] : records) {
        while (pending < lines.size() && lines[pending].first < anchor) blocks.push_back(*lines[pending++].second);
        for (const auto* b : group) blocks.push_back(*b);
    }
    for (; pending < lines.size(); ++pending) blocks.push_back(*lines[pending].second);
    return std::make_shared<const Projection>(std::move(blocks), projection.ledger, projection.uncertified_lines,
                                              projection.withdrawn_units);
}

// ---- the call --------------------------------------------------------------------------------

namespace {

// A speaker header found in a unit before the walk. The character is absent while the speaker is
// unresolved, and the candidate is absent for a header found through a manually added character.
// Under recognize_unresolved no opening is marked excluded.
struct Opening {
    Occurrence occurrence;
    std::optional<std::string> character_id;
    std::optional<std::string> candidate_id;
    bool excluded;
};

// A speaker header and everything attributed to it; shared by reference.
struct Scope {
    Occurrence occurrence;
    std::optional<std::string> character_id;
    std::optional<std::string> candidate_id;
    // The unit and range of the header itself, from the blanks in front of it up to the first
    // character of its body. finalise turns this range into a header part or a text block.
    const Unit* unit;
    std::int64_t start;
    std::int64_t end;
    std::optional<std::u32string> hint;
    // Set once a dialogue block is attributed to this scope; a header still unused at the end
    // becomes plain text.
    bool used = false;
    std::optional<LetterScript> script = std::nullopt;
    // The preceding scope in the other script, if the two labels are counterparts. The link runs
    // from the later scope to the earlier one, while `paired` is set on both so that neither is
    // paired again. The pointer is not owning: _pending keeps both alive.
    Scope* partner = nullptr;
    bool paired = false;
};

std::int64_t length(const Unit& unit) { return static_cast<std::int64_t>(unit.text.size()); }

// The state of one recognition. It is meant for a single run, because assemble moves the
// identities and issues out.
class Call {
public:
    Call(const std::shared_ptr<const PreparedSource>& source, const std::shared_ptr<const Roster>& roster,
         const RecognizeOptions& options)
        : _source_ptr(source), _roster_ptr(roster), _source(*source), _roster(*roster), _options(options) {}

    Recognition run() {
        set_up();
        walk();
        resume();
        finalise();
        return assemble();
    }

private:
    // These are references to the caller's shared pointers, not copies, so both pointers must
    // outlive the call.
    const std::shared_ptr<const PreparedSource>& _source_ptr;
    const std::shared_ptr<const Roster>& _roster_ptr;
    const PreparedSource& _source;
    const Roster& _roster;
    RecognizeOptions _options;

    bool _pdf = false;
    std::unordered_map<std::string, UnitRole> _roles;
    std::unordered_map<std::string, std::vector<Opening>> _openings;
    std::vector<Occurrence> _all_occurrences;
    std::map<std::string, std::set<std::string>> _anchors;
    std::set<std::int64_t> _indented_units;
    std::set<std::int64_t> _wide_left_units;
    // The pieces of each unit's text in the order they were recorded. Headers are added last, so
    // the lists are out of text order until assemble sorts them.
    std::unordered_map<std::string, std::vector<ViewPart>> _parts;
    std::vector<BlockIdentity> _identities;
    std::vector<RecognitionIssue> _issues;
    // Owns each scope opened in the walk until the end. _scope, the partner links and _body_owners
    // are raw pointers into it; holding the scopes by unique_ptr keeps those addresses stable
    // while the vector grows.
    std::vector<std::unique_ptr<Scope>> _pending;
    Scope* _scope = nullptr;
    std::optional<std::int64_t> _previous_sequence;
    std::map<std::pair<std::u32string, bool>, std::optional<std::u32string>> _hint_facts;
    // PDF unit index to the scope that last spoke in it, for scopes with a known character. resume
    // uses it to carry a speech on past a stage direction.
    std::map<std::int64_t, Scope*> _body_owners;
    std::set<KeyPair> _counterparts;
    // Ids of blocks reported as UNCLASSIFIED_CONTENT. It is filled in resume and must be complete
    // before `eligible` is asked.
    std::set<std::string> _unclassified;

    const Speaker& speaker() const { return _source.profile.speaker; }
    bool separate() const { return std::holds_alternative<Separate>(speaker()); }
    bool inline_with(std::string_view continuation) const {
        const auto* layout = std::get_if<Inline>(&speaker());
        return layout && layout->continuation == continuation;
    }
    const UnitRole& role_of(const Unit& unit) const {
        const auto it = _roles.find(unit.id);
        if (it == _roles.end()) throw KeyError(unit.id);
        return it->second;
    }

    // ---- set-up ----

    void set_up() {
        // Validation comes first because all later steps rely on the roster belonging to this
        // source.
        validate_roster(_roster_ptr, _source_ptr);
        _pdf = _source.profile.source_format == "pdf";
        std::map<std::string, const Resolution*> resolutions;
        for (const auto& r : _roster.resolutions) resolutions[r.candidate_id] = &r;
        const auto resolution_of = [&](const Candidate& c) -> const Resolution& {
            const auto it = resolutions.find(c.id);
            if (it == resolutions.end()) throw KeyError(c.id);
            return *it->second;
        };
        // Labels of excluded candidates are withheld from the unit classification, so it works
        // with just the names that may still be speakers.
        std::set<std::u32string> retained;
        for (const auto& c : _roster.candidates->candidates)
            if (resolution_of(c).kind != "excluded") retained.insert(c.label_key);
        for (auto& [id, role] : classify_units(_source, retained)) _roles[id] = role;

        for (const auto& c : _roster.candidates->candidates) {
            const Resolution& r = resolution_of(c);
            // With recognize_unresolved the roster's decisions are ignored: no character and no
            // exclusion is taken over, yet the candidate id stays, so blocks can still be traced
            // to their candidate.
            for (const auto& o : c.occurrences) {
                _all_occurrences.push_back(o);
                _openings[o.unit_id].push_back(
                    {o, _options.recognize_unresolved ? std::nullopt : r.character_id, c.id,
                     !_options.recognize_unresolved && r.kind == "excluded"});
            }
        }
        // This runs after the candidates' openings are in, because units that already have one are
        // skipped, and before the counterparts are computed, because it adds occurrences that take
        // part in the pairing.
        manual_openings();
        if (_options.allow_recovery && !_options.recognize_unresolved)
            _anchors = recovery_anchors(_source, _roster, _options.format_context);
        // These two sets stay empty for other layouts. The tests against them in the walk then
        // fail without a further check of the format.
        if (_pdf && separate() && _source.geometry) {
            _indented_units.insert(_source.geometry->indented_unit_indices.begin(),
                                   _source.geometry->indented_unit_indices.end());
            _wide_left_units.insert(_source.geometry->wide_left_unit_indices.begin(),
                                    _source.geometry->wide_left_unit_indices.end());
        }
        if (_options.cross_script) _counterparts = counterpart_keys(_all_occurrences);
    }

    // Opens scopes for characters that the roster holds without a candidate. Their names were not
    // found by extraction, so the separate header lines of the source are matched against display
    // names and aliases here.
    void manual_openings() {
        if (!separate() || _options.recognize_unresolved) return;
        std::map<std::u32string, std::string> manual_names;
        bool any = false;
        for (const auto& character : _roster.characters) {
            if (character.candidate_id) continue;
            any = true;
            manual_names[character.display_name] = character.id;
            for (const auto& alias : character.aliases) manual_names[alias] = character.id;
        }
        if (!any) return;
        std::vector<std::pair<std::int64_t, std::vector<const Unit*>>> groups;
        std::map<std::int64_t, std::size_t> group_index;
        for (const auto& unit : _source.units) {
            const auto [it, fresh] = group_index.emplace(unit.sequence, groups.size());
            if (fresh) groups.push_back({unit.sequence, {}});
            groups[it->second].second.push_back(&unit);
        }
        // Units are grouped by sequence to find the last one with content. A name standing there
        // has no speech after it, so it is not taken as a header.
        for (const auto& [sequence, units] : groups) {
            const Unit* last = nullptr;
            for (const Unit* unit : units)
                if (!unit->blank()) last = unit;
            for (const Unit* unit : units) {
                if (_openings.count(unit->id)) continue;
                if (role_of(*unit) != "ordinary") continue;
                if (unit == last) continue;
                // A nominated source limits which of its original units may open a manual speaker:
                // those not listed among the original manual positions are passed over. Units
                // outside the original set are not restricted by this.
                if (_source.nomination && _source.nomination->original_units.count(unit->id) &&
                    !_source.nomination->original_manual_positions.count(unit->id))
                    continue;
                const auto header = separate_header(unit->text);
                if (!header) continue;
                // In a PDF the header must also have a following unit, so that there is a
                // continuation for the speech.
                if (_pdf && !(unit->pdf && unit->pdf->following)) continue;
                const auto name = manual_names.find(label_key(header->observed_label));
                if (name == manual_names.end()) continue;
                Occurrence o = occurrence(_source, *unit, *header);
                _all_occurrences.push_back(o);
                _openings[unit->id].push_back({std::move(o), name->second, std::nullopt, false});
            }
        }
    }

    // ---- block construction ----

    void block(const Unit& unit, std::int64_t start, std::int64_t end, const std::string& kind, Scope* owner = nullptr,
               const std::optional<IssueCode>& code = std::nullopt, bool whole_whitespace = false,
               Scope* partner = nullptr) {
        // Records the range as a block of the given kind, with trimmed edges kept as "layout"
        // parts so that no character of the range is lost. A range covering a whole Word unit is
        // not trimmed, except for dialogue in the inline layouts that do not continue over blank
        // separation.
        bool full_docx_unit = false;
        if (!_pdf && start == 0 && end == length(unit)) {
            full_docx_unit = kind != "dialogue" || separate() || std::holds_alternative<SpeakerStyle>(speaker()) ||
                             std::holds_alternative<LineHead>(speaker()) || inline_with("blank_separated");
        }
        std::int64_t low = start;
        std::int64_t high = end;
        if (!whole_whitespace && !full_docx_unit) std::tie(low, high) = _trim(unit.text, start, end, _pdf);
        auto& parts = _parts[unit.id];
        // A range of nothing but trimmed characters leaves a layout part and no block. It also
        // yields no identity or issue, and it does not mark the owner as used.
        if (low == high) {
            if (start < end) parts.emplace_back("layout", start, end);
            return;
        }
        if (start < low) parts.emplace_back("layout", start, low);
        // The id carries the trimmed offsets, and _unit_offsets later reads them back to order the
        // blocks of a unit, so the two formats must change together.
        const std::string id = "block:" + unit.id + ":" + std::to_string(low) + ":" + std::to_string(high);
        const bool dialogue = kind == "dialogue";
        std::optional<std::string> occurrence_id;
        if (dialogue && owner) occurrence_id = owner->occurrence.id;
        parts.emplace_back("block", low, high, id, kind, occurrence_id);
        if (high < end) parts.emplace_back("layout", high, end);
        if (dialogue) {
            if (!owner) throw InvariantError();
            owner->used = true;
            // Units with an unresolved speaker are not registered, so resume continues speeches of
            // known characters and no others.
            if (unit.pdf && owner->character_id) _body_owners[unit.pdf->index] = owner;
            BlockIdentity identity{id, owner->character_id, owner->hint, owner->candidate_id, owner->occurrence.id};
            // The partner is noted for a passage that mixes both scripts. The block still belongs
            // to its owner; the partner ids record the second possible speaker.
            if (partner) {
                identity.partner_occurrence_id = partner->occurrence.id;
                identity.partner_candidate_id = partner->candidate_id;
            }
            _identities.push_back(std::move(identity));
            if (!owner->character_id) _issues.push_back({"UNRESOLVED_SPEAKER", unit.ordinal(), id});
        }
        if (code) _issues.push_back({*code, unit.ordinal(), id});
    }

    // ---- content splitting ----

    void content(const Unit& unit, std::int64_t start, std::int64_t end) {
        // Splits a range by the unit's mixed-content plan, and what lies between the planned
        // segments goes to plain_content. For the range 5 to 30 with a stage direction at 10 to
        // 15, the pieces are 5 to 10, the direction, then 15 to 30.
        const auto plan = plan_for(_source, unit);
        std::vector<std::tuple<std::int64_t, std::int64_t, std::string>> segments;
        if (plan) {
            for (const auto& [lo, hi] : plan->stages) segments.emplace_back(lo, hi, "stage_direction");
            for (const auto& [lo, hi] : plan->texts) segments.emplace_back(lo, hi, "text");
            std::sort(segments.begin(), segments.end());
        }
        std::int64_t cursor = start;
        for (const auto& [lo, hi, type] : segments) {
            // A unit with several headers is handed over in several ranges, so segments belonging
            // to another range are passed over. A segment that straddles the edge of this one
            // would be cut in two, and is refused instead.
            if (hi <= start || lo >= end) continue;
            if (!(start <= lo && lo < hi && hi <= end))
                throw std::invalid_argument("mixed segment crosses content boundary");
            if (cursor < lo) plain_content(unit, cursor, lo);
            block(unit, lo, hi, type);
            cursor = hi;
        }
        if (cursor < end) plain_content(unit, cursor, end);
    }

    void plain_content(const Unit& unit, std::int64_t start, std::int64_t end) {
        // Text goes to the open scope unless there is none or the unit stands in the wide left
        // margin. The margin case reports the text as unclassified but leaves the scope open, so a
        // later unit can continue the speech.
        const bool off_layout = unit.pdf && _wide_left_units.count(unit.pdf->index);
        if (off_layout || !_scope) {
            block(unit, start, end, "text", nullptr, "UNCLASSIFIED_CONTENT");
            return;
        }
        if (const auto* style = std::get_if<SpeakerStyle>(&speaker())) {
            // With style-based speakers, a paragraph counts as speech only if it has one of the
            // dialogue styles. One without a style is unclassified even while a speaker is open.
            const auto& id = unit.facts.paragraph_style_id;
            if (!id || std::find(style->dialogue_style_ids.begin(), style->dialogue_style_ids.end(), *id) ==
                           style->dialogue_style_ids.end()) {
                block(unit, start, end, "text", nullptr, "UNCLASSIFIED_CONTENT");
                return;
            }
        }
        const auto piece = std::u32string_view(unit.text).substr(static_cast<std::size_t>(start),
                                                                  static_cast<std::size_t>(end - start));
        // The unit that holds the header is left out: what follows a name on its own line belongs
        // to that name, whichever script it uses.
        const bool mixed = _options.cross_script && _scope->unit != &unit && letter_script(piece) == "mixed";
        Scope* owner = continuation_owner(_scope, unit, piece);
        block(unit, start, end, "dialogue", owner, std::nullopt, false, mixed ? _scope->partner : nullptr);
    }

    Scope* continuation_owner(Scope* current, const Unit& unit, std::u32string_view piece) const {
        // Hands a continuation to the paired scope when its script is the partner's and not the
        // owner's. If an alpha header follows its cjk counterpart, an all-cjk unit below goes to
        // the cjk speaker. Text that is mixed or has no letters stays with the current owner,
        // because a partner's script is a single one.
        if (!_options.cross_script || current->unit == &unit || !current->script ||
            !SINGLE_SCRIPTS.count(*current->script))
            return current;
        const auto s = letter_script(piece);
        if (s != current->script && current->partner && current->partner->script == s) return current->partner;
        return current;
    }

    bool counterpart(const Occurrence& first, const Occurrence& second) const {
        // The order counts: `first` must be the label that normally comes first. The reversed pair
        // is not in the set.
        return _counterparts.count({label_key(first.base_label), label_key(second.base_label)}) > 0;
    }

    // ---- unit walk ----

    void walk() {
        for (const auto& unit : _source.units) walk_unit(unit);
    }

    void walk_unit(const Unit& unit) {
        // A speech does not cross from one sequence to another. On the first unit the previous
        // sequence is empty, so the comparison is unequal there too.
        if (_previous_sequence != unit.sequence) _scope = nullptr;
        _previous_sequence = unit.sequence;
        const UnitRole& role = role_of(unit);
        const std::int64_t size = length(unit);
        // A blank unit keeps the scope open, so a speech can go on after an empty line.
        if (role == "blank") {
            if (size > 0) _parts[unit.id].emplace_back("layout", 0, size);
            return;
        }
        // A PDF unit of blank text that was not classified as blank. If it is indented it is mere
        // layout inside a speech. Otherwise it is reported and ends the speech, and
        // whole_whitespace keeps it from being trimmed down to nothing.
        if (_pdf && unit.blank()) {
            if (unit.pdf && _indented_units.count(unit.pdf->index)) {
                if (size > 0) _parts[unit.id].emplace_back("layout", 0, size);
            } else {
                block(unit, 0, size, "text", nullptr, "UNCLASSIFIED_CONTENT", true);
                _scope = nullptr;
            }
            return;
        }
        if (role != "ordinary") {
            struct Row {
                const char* type;
                std::optional<IssueCode> code;
                bool keep;
            };
            // For each role: the block type, the issue to report if any, and whether the open
            // speech may continue afterwards. A stage direction lets the speaker go on, a scene
            // heading does not.
            static const std::map<std::string, Row, std::less<>> table{
                {"stage", {"stage_direction", std::nullopt, true}},
                {"heading", {"text", "SCENE_HEADING_FALLBACK", false}},
                {"cue", {"text", "CUE_EFFECT_FALLBACK", true}},
                {"ambiguous", {"text", "STRUCTURAL_AMBIGUITY", true}},
                {"excluded", {"text", "EXCLUDED_SOURCE_CONTENT", false}},
                {"unresolved", {"text", "UNCLASSIFIED_CONTENT", false}},
                {"quoted_text", {"text", std::nullopt, true}}};
            const auto it = table.find(role);
            if (it == table.end()) throw InvariantError();
            block(unit, 0, size, it->second.type, nullptr, it->second.code);
            // The table's value for "ambiguous" is overridden here: the speech survives such a
            // unit in Word but ends at it in a PDF.
            const bool keep = role == "ambiguous" ? !_pdf : it->second.keep;
            if (!keep) _scope = nullptr;
            return;
        }
        std::vector<const Opening*> found;
        if (const auto it = _openings.find(unit.id); it != _openings.end())
            for (const auto& o : it->second) found.push_back(&o);
        // Openings were collected candidate by candidate, so they must be put into text order
        // before the cursor moves through them.
        std::stable_sort(found.begin(), found.end(), [](const Opening* a, const Opening* b) {
            return a->occurrence.header.start < b->occurrence.header.start;
        });
        if (found.empty()) {
            // Without a header in the unit, a layout with no continuation cannot carry the earlier
            // speech into it. A paragraph in a speaker style also ends that speech, even though no
            // name was recognised there.
            if (inline_with("none")) _scope = nullptr;
            if (const auto* style = std::get_if<SpeakerStyle>(&speaker())) {
                const auto& id = unit.facts.paragraph_style_id;
                if (id && std::find(style->speaker_style_ids.begin(), style->speaker_style_ids.end(), *id) !=
                              style->speaker_style_ids.end())
                    _scope = nullptr;
            }
            content(unit, 0, size);
            return;
        }
        const auto hws_at = [&](std::int64_t i) { return HWS.count(unit.text[static_cast<std::size_t>(i)]) > 0; };
        std::int64_t cursor = 0;
        for (std::size_t index = 0; index < found.size(); ++index) {
            const Opening& opening = *found[index];
            const Header& head = opening.occurrence.header;
            // Blanks before a header go to the header and not to the speech ahead of it. In "Ann:
            // hi  Bob: yo" the second header begins at 9, but Ann's stretch ends at 7 and Bob's
            // starts there. The cursor is the lower limit, so text already handled is not taken
            // again.
            std::int64_t start = head.start;
            while (start > cursor && hws_at(start - 1)) --start;
            std::int64_t next_start = index + 1 < found.size() ? found[index + 1]->occurrence.header.start : size;
            while (next_start > head.end && hws_at(next_start - 1)) --next_start;
            if (cursor < start) content(unit, cursor, start);
            // A trailing header opens no speech. Its whole stretch becomes text, and the scope is
            // closed so that later units are not given to the previous speaker.
            if (opening.occurrence.trailing) {
                _scope = nullptr;
                block(unit, start, next_start, "text", nullptr, "UNUSED_SPEAKER_HEADER");
                cursor = next_start;
                continue;
            }
            if (opening.excluded) {
                // An excluded name may really be part of the current speech. For Word that needs
                // exactly one anchor, naming the open scope's unit; _anchors is empty when
                // recovery is off, so the option needs no test there. For a PDF the unit must be
                // indented and recovery allowed.
                bool recover = separate() && _scope && _scope->character_id;
                if (recover) {
                    if (!_pdf) {
                        const auto anchor = _anchors.find(unit.id);
                        recover = anchor != _anchors.end() && anchor->second.size() == 1 &&
                                  *anchor->second.begin() == _scope->unit->id;
                    } else {
                        recover = _options.allow_recovery && unit.pdf && _indented_units.count(unit.pdf->index);
                    }
                }
                if (recover) {
                    block(unit, start, next_start, "dialogue", _scope);
                } else {
                    block(unit, start, next_start, "text", nullptr, "EXCLUDED_SOURCE_CONTENT");
                    // After an excluded name the earlier speech may continue for separate headers
                    // in Word and for blank-separated inline text. Elsewhere the scope closes, so
                    // that the excluded name's lines are not credited to the wrong speaker.
                    if (!((separate() && !_pdf) || inline_with("blank_separated"))) _scope = nullptr;
                }
                cursor = next_start;
                continue;
            }
            // A header without a body position has its body start at the next boundary, which
            // means none in this unit. The minimum keeps the body from running into the next
            // header.
            std::int64_t body_start = std::min(head.body_start.value_or(next_start), next_start);
            const std::int64_t trimmed_start = _trim(unit.text, body_start, next_start, _pdf).first;
            // Hints are cached by label and by whether the speaker is unresolved, as the same
            // label can have different hints in the two states.
            const std::pair hint_key{opening.occurrence.observed_label, !opening.character_id.has_value()};
            auto hint = _hint_facts.find(hint_key);
            if (hint == _hint_facts.end())
                hint = _hint_facts.emplace(hint_key, speaker_hint(hint_key.first, hint_key.second)).first;
            auto owner = std::make_unique<Scope>(Scope{opening.occurrence, opening.character_id,
                                                         opening.candidate_id, &unit, start, trimmed_start,
                                                         hint->second});
            if (_options.cross_script) {
                owner->script = letter_script(label_key(opening.occurrence.observed_label));
                // Pairs the new header with the open scope when their scripts differ and the
                // labels are known counterparts in this order. The `paired` flags limit a scope to
                // one pairing, so a run of three headers does not form a chain.
                if (_scope && !_scope->paired && owner->script && _scope->script &&
                    SINGLE_SCRIPTS.count(*owner->script) && SINGLE_SCRIPTS.count(*_scope->script) &&
                    *owner->script != *_scope->script && counterpart(_scope->occurrence, opening.occurrence)) {
                    owner->partner = _scope;
                    owner->paired = true;
                    _scope->paired = true;
                }
            }
            _scope = owner.get();
            _pending.push_back(std::move(owner));
            // An empty body is not recorded. The scope stays open for the units that follow, as
            // with a name on a line of its own.
            if (trimmed_start < next_start) content(unit, trimmed_start, next_start);
            cursor = next_start;
        }
        // What is left here is the run of blanks cut from the end of the last stretch. Passing it
        // on keeps the parts covering the whole unit.
        if (cursor < size) content(unit, cursor, size);
        if (inline_with("none")) _scope = nullptr;
    }

    // ---- resumption and finalisation ----

    bool eligible(const Unit& unit) {
        // Tells whether a unit may be turned into resumed speech: a single line of ordinary text
        // without a header, all of whose blocks are still unclassified. Once resume has made it
        // dialogue the answer becomes false, so a unit is not claimed twice and the loop there
        // ends.
        if (role_of(unit) != "ordinary") return false;
        if (_openings.count(unit.id)) return false;
        if (unit.blank()) return false;
        if (unit.text.find(U'\r') != std::u32string::npos) return false;
        if (unit.text.find(U'\n') != std::u32string::npos) return false;
        bool any = false;
        for (const auto& part : _parts[unit.id]) {
            if (part.kind != "block") continue;
            any = true;
            if (part.type != "text" || !part.block || !_unclassified.count(*part.block)) return false;
        }
        return any;
    }

    void resume() {
        if (!_pdf || !separate() || !_options.allow_recovery || _options.recognize_unresolved) return;
        if (!_source.geometry) return;
        const auto* document = std::get_if<PdfDocumentPtr>(&_source.document);
        if (!document || !*document) return;
        if (_body_owners.empty()) return;
        std::map<std::int64_t, const Unit*> by_index;
        for (const auto& unit : _source.units)
            if (unit.pdf) by_index[unit.pdf->index] = &unit;
        // A stage direction that also holds a speaker header starts something new, so it cannot
        // bridge two halves of one speech.
        std::set<std::int64_t> stages;
        for (const auto& [index, unit] : by_index)
            if (role_of(*unit) == "stage" && !_openings.count(unit->id)) stages.insert(index);
        for (const auto& issue : _issues)
            if (issue.code == "UNCLASSIFIED_CONTENT" && issue.block_id) _unclassified.insert(*issue.block_id);
        std::set<std::int64_t> returns;
        for (const auto& [index, unit] : by_index)
            if (eligible(*unit)) returns.insert(index);
        if (stages.empty()) return;
        std::set<std::int64_t> bodies;
        for (const auto& [index, owner] : _body_owners) bodies.insert(index);
        // The certifier gets the known speech units, the stage directions and the units that may
        // be given back. Each proof names the unit before the interruption, the directions
        // between, and the unit where the speech resumes.
        const auto proofs = pdf::certify_stage_continuations(**document, *_source.geometry, bodies, stages, returns);
        std::set<std::string> replaced_blocks;
        for (const auto& proof : proofs) {
            if (!by_index.count(proof.before) || !by_index.count(proof.resume) ||
                std::any_of(proof.stages.begin(), proof.stages.end(),
                            [&](std::int64_t i) { return !by_index.count(i); }))
                continue;
            const auto owner = _body_owners.find(proof.before);
            if (owner == _body_owners.end()) throw InvariantError();
            const Unit* resumed = by_index.at(proof.resume);
            // Moves along the `following` links from the proven unit, giving each eligible unit to
            // the earlier speaker. It stops at the first unit that has a header, is already
            // attributed or has no successor.
            while (eligible(*resumed)) {
                auto& parts = _parts[resumed->id];
                // The old block ids are noted before the parts are cleared, because their
                // UNCLASSIFIED_CONTENT issues must go too. The owner has a known character, so the
                // new dialogue block raises no issue that this removal could take away by mistake.
                for (const auto& part : parts)
                    if (part.block) replaced_blocks.insert(*part.block);
                parts.clear();
                block(*resumed, 0, length(*resumed), "dialogue", owner->second);
                if (!resumed->pdf) throw InvariantError();
                if (!resumed->pdf->following) break;
                const auto next = by_index.find(*resumed->pdf->following);
                if (next == by_index.end()) break;
                resumed = next->second;
            }
        }
        std::erase_if(_issues, [&](const RecognitionIssue& issue) {
            return issue.block_id && replaced_blocks.count(*issue.block_id);
        });
    }

    void finalise() {
        // Runs after the walk and resumption, because any later unit could still have marked a
        // scope as used. Used headers become header parts; the others are kept as text with an
        // issue, so the name is not lost from the output.
        for (const auto& scope : _pending) {
            if (scope->start == scope->end) continue;
            if (scope->used) {
                _parts[scope->unit->id].push_back(ViewPart::header(scope->start, scope->end, scope->occurrence.id));
            } else {
                block(*scope->unit, scope->start, scope->end, "text", nullptr, "UNUSED_SPEAKER_HEADER");
            }
        }
    }

    // ---- assembly ----

    Recognition assemble() {
        std::unordered_map<std::string, std::string> remapped;
        std::vector<UnitView> views;
        views.reserve(_source.units.size());
        for (const auto& unit : _source.units) {
            // Sorting restores text order, since the headers were appended in finalise after all
            // bodies.
            std::vector<ViewPart> sorted = _parts[unit.id];
            std::stable_sort(sorted.begin(), sorted.end(),
                             [](const ViewPart& a, const ViewPart& b) { return a.start < b.start; });
            std::vector<ViewPart> merged;
            for (auto& part : sorted) {
                if (!merged.empty()) {
                    ViewPart& last = merged.back();
                    // Text blocks that touch are joined into one, which keeps the id of the first.
                    // Blocks at 0 to 5 and 5 to 9 become one part from 0 to 9. Dialogue is not
                    // joined, as its blocks have identities of their own.
                    if (last.kind == "block" && part.kind == "block" && last.type == "text" && part.type == "text" &&
                        last.end == part.start) {
                        if (!last.block || !part.block) throw InvariantError();
                        last.end = part.end;
                        remapped[*part.block] = *last.block;
                        continue;
                    }
                }
                merged.push_back(std::move(part));
            }
            views.push_back(unit.view.with_parts(std::move(merged)));
        }
        // Issues that named a block now merged into its predecessor are pointed at the surviving
        // id.
        for (auto& issue : _issues) {
            if (!issue.block_id) continue;
            const auto it = remapped.find(*issue.block_id);
            if (it != remapped.end()) issue.block_id = it->second;
        }
        auto projection = project(*_source.inventory, views);
        if (_pdf) {
            projection = _source.structure ? _structure_presentation(_source, *projection)
                                           : _pdf_presentation(_source, *projection);
            // Collects the lines with a geometry issue other than the two reasons tested here. An
            // uncertified line found among them is reported as ambiguous, any other as
            // unclassified.
            std::set<std::string> ambiguous;
            if (_source.geometry)
                for (const auto& issue : _source.geometry->issues)
                    if (issue.reason != "unproven_adjacency" && issue.reason != "page_mark")
                        ambiguous.insert(issue.line_ids.begin(), issue.line_ids.end());
            std::unordered_map<std::string, std::int64_t> pages;
            if (const auto* document = std::get_if<PdfDocumentPtr>(&_source.document); document && *document)
                for (const auto& page : (*document)->pages)
                    for (const auto& block : page->blocks)
                        for (const auto& line : block->lines) pages.insert_or_assign(line->id, page->ordinal);
            // Uncertified lines belong to no unit, so they are reported by page and by the id
            // "line:" plus the line id.
            for (const auto& line : projection->uncertified_lines) {
                const auto page = pages.find(line);
                _issues.push_back({ambiguous.count(line) ? "STRUCTURAL_AMBIGUITY" : "UNCLASSIFIED_CONTENT",
                                   page == pages.end() ? std::nullopt : std::optional<std::int64_t>(page->second),
                                   "line:" + line});
            }
        }
        auto [count, unavailable] = _unavailable(_source);
        for (auto& issue : unavailable) _issues.push_back(std::move(issue));
        remember_projection(_source, projection);
        // Occurrences were gathered by candidate with the manual ones last, so they are sorted
        // into source order; equal keys keep their gathering order.
        std::vector<std::pair<OrderKey, std::size_t>> order;
        order.reserve(_all_occurrences.size());
        for (std::size_t i = 0; i < _all_occurrences.size(); ++i)
            order.emplace_back(_all_occurrences[i].order_key(), i);
        std::stable_sort(order.begin(), order.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
        std::vector<Occurrence> occurrences;
        occurrences.reserve(order.size());
        for (const auto& [key, i] : order) occurrences.push_back(_all_occurrences[i]);
        return Recognition{_source.context, projection, std::move(_identities), std::move(_issues), count,
                           std::move(occurrences)};
    }
};

}  // namespace

Recognition recognize(const std::shared_ptr<const PreparedSource>& source, const std::shared_ptr<const Roster>& roster,
                      const RecognizeOptions& options) {
    // Both pointers are checked before the Call is built, because its constructor dereferences
    // them at once.
    if (!source || !roster) throw std::invalid_argument("recognition needs a source and a roster");
    return Call(source, roster, options).run();
}

}  // namespace leafmill::v11
