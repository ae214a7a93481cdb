/*
 * Certifies the text lines of a page as fragments, proves links between neighbouring lines, and
 * uses both to clear ambiguous rows of a parsed document. Collection goes page by page: observe()
 * takes the evidence page, then observe_source() records the fingerprint of the parsed page with
 * the same ordinal. bind_fragments() compares the fingerprints with a document and hands frozen
 * copies of the maps to a Bound. Its assess() runs the earlier assessment with repair() as the row
 * hook, sharing one RepairState across the pages. An exhausted budget drops one page's
 * certificates, while a broken sequence or a mismatch throws.
 */
#include "app/glyphyard/fragment_bridge.h"

#include <algorithm>
#include <set>
#include <stdexcept>

#include "app/glyphyard/certificate_ipc.h"
#include "app/glyphyard/cross_object.h"
#include "app/glyphyard/font_transition.h"
#include "app/glyphyard/overlap_policy.h"
#include "app/leafmill/pdf/geometry_policy.h"
#include "app/leafmill/text.h"

namespace glyphyard::fragment_bridge {

using pdf::GEOMETRY_POLICY;

// ---- collector ----

Collector::Collector(CollectorOptions options)
    : EarlierCollector(std::move(options.base)), fragment_limits(options.fragment_limits) {}

Collector Collector::rebuilt(const CertificateEvidence& evidence, Check check) {
    Collector c(CollectorOptions{recognition_bridge::CollectorOptions{std::move(check)}});
    c.source_pages = evidence.source_pages;
    for (const auto& [page, digest] : evidence.pages) c.pages.push_back(recognition_bridge::PageReceipt{page, digest});
    c.proofs = evidence.proofs;
    // The keys are taken from the records themselves, so of two records with one key the later
    // replaces the earlier in its place. bind_fragments() on the rebuilt collector then sees the
    // maps under the same kind of key as after observe().
    for (const auto& f : evidence.fragments) c.fragments.put({f->page, f->line_id}, f);
    for (const auto& l : evidence.links) c.links.put({l->page, l->left, l->right}, l);
    c.structure = evidence.structure;
    c.acceptance = evidence.acceptance;
    return c;
}

std::string Collector::observe_source(const std::shared_ptr<const pdf::PdfPageV4>& page, const Check& check_arg) {
    const auto both = [&] {
        if (check_arg) check_arg();
        run_check();
    };
    both();
    // The evidence page has to be observed first. With one source page recorded and two evidence
    // pages observed, only ordinal 1 passes: it equals the 1 source page, and 1 + 1 equals the 2
    // evidence pages.
    if (page->ordinal != static_cast<std::int64_t>(source_pages.size()) ||
        static_cast<std::int64_t>(pages.size()) != page->ordinal + 1)
        throw std::invalid_argument("source/evidence page sequence");
    source_pages.push_back(evidence::canonical_digest(page));
    both();
    return source_pages.back();
}

Bound Collector::bind_fragments(std::shared_ptr<const pdf::PdfDocumentIRV4> document) const {
    // The sizes must agree first, because the loop below indexes both lists with one counter and a
    // shorter document would be read past its end.
    if (source_pages.size() != document->pages.size()) throw std::invalid_argument("incomplete source fingerprints");
    for (std::size_t i = 0; i < source_pages.size(); ++i) {
        run_check();
        if (evidence::canonical_digest(document->pages[i]) != source_pages[i])
            throw std::invalid_argument("source geometry/font/locator mismatch");
    }
    // The base binding still needs the document, so it is made before the pointer is moved into
    // the Bound on the next statement.
    EarlierBound original = bind(document);
    return Bound(std::move(document), std::move(original), std::make_shared<const FragmentMap>(fragments),
                 std::make_shared<const LinkMap>(links), check);
}

// ---- fragment certification ----

void Collector::observe(const evidence::Page& page, const std::vector<evidence::LegacyLine>& legacy,
                        const Check& check_arg) {
    // The base observation comes first because the test below reads the receipt at the back of
    // `pages`. A receipt without a budget flag counts as not abstained.
    EarlierCollector::observe(page, legacy, check_arg);
    if (pages.back().budget_abstained.value_or(false)) {
        partition_counts.add("budget_abstained_pages");
        return;
    }
    // Copied before any certificate of this page is counted, so the handler below can take back
    // partial counts without touching those of earlier pages.
    const Counts prior = partition_counts;
    layout_candidates::Work work(fragment_limits, [&] {
        if (check_arg) check_arg();
        run_check();
    });
    try {
        // Too many glyphs raise the same exception as a spent work counter, so both ceilings end
        // in the one handler. A count equal to the limit still passes.
        if (static_cast<std::int64_t>(page.glyphs.size()) > fragment_limits.glyphs) throw layout_candidates::Exhausted();
        observe_fragments(page, legacy, [&work](std::int64_t n) { work.tick(n); });
    } catch (const layout_candidates::Exhausted&) {
        const std::int64_t index = page.index;
        // Removal goes by page index, so certificates of other pages stay. Other exceptions, such
        // as the one for a duplicate fragment, are not caught here and leave this method.
        fragments.erase_if([index](const FragmentKey& key) { return key.first == index; });
        links.erase_if([index](const LinkKey& key) { return std::get<0>(key) == index; });
        // The old counts go back before the abstention is counted; in the other order the restore
        // would wipe out the abstention too.
        partition_counts = prior;
        partition_counts.add("fragment_budget_abstained_pages");
    }
}

namespace {

// Values of the fragment tests that the geometry policy does not hold.
constexpr double BASELINE_SPREAD = 0.12;
constexpr double HEIGHT_RATIO = 1.4;
constexpr double INTERNAL_GAP = 0.5;

double glyph_height(const evidence::Glyph& g) { return g.bbox[3] - g.bbox[1]; }
double glyph_width(const evidence::Glyph& g) { return g.bbox[2] - g.bbox[0]; }

}  // namespace

// Works in two passes. The first judges each line on its own and stores a certificate, certified
// or blocked, with its reasons; the second looks at neighbouring lines and needs the finished
// certificates of both sides. Line and glyph pointers refer into `legacy` and `page`, so they are
// good only during the call.
void Collector::observe_fragments(const evidence::Page& page, const std::vector<evidence::LegacyLine>& legacy,
                                  const Tick& tick) {
    std::map<std::string, const evidence::Glyph*> index;
    for (const auto& g : page.glyphs) index[g.id] = &g;
    const auto glyphs_of = [&index](const evidence::LegacyLine& line) {
        font_transition::Glyphs out;
        out.reserve(line.glyph_ids.size());
        // A glyph id that the page does not hold makes at() throw std::out_of_range instead of
        // yielding a shortened line.
        for (const auto& id : line.glyph_ids) out.push_back(*index.at(id));
        return out;
    };
    // The outermost glyphs of one line. Lines without glyphs get no Edge, so for lines A, empty, B
    // the link pass treats A and B as neighbours.
    struct Edge {
        const evidence::LegacyLine* line;
        const evidence::Glyph* first;
        const evidence::Glyph* last;
    };
    std::vector<Edge> edges;

    for (const auto& line : legacy) {
        tick(1);
        run_check();
        const font_transition::Glyphs glyphs = glyphs_of(line);
        // A set keeps each reason once and in sorted order, however many glyphs raise it. The line
        // is certified exactly when the set ends up empty.
        std::set<std::string> reasons;
        if (glyphs.empty()) reasons.insert("empty");
        for (const auto& g : glyphs) {
            tick(1);
            run_check();
            if (auto reason = layout_candidates::eligible(g)) reasons.insert(*reason);
        }
        if (!glyphs.empty()) {
            double h = glyph_height(glyphs[0]), tallest = h, low = glyphs[0].matrix[5], high = low;
            std::vector<layout_candidates::Box> boxes;
            std::set<std::vector<std::int64_t>> invocations;
            for (const auto& g : glyphs) {
                h = std::min(h, glyph_height(g));
                tallest = std::max(tallest, glyph_height(g));
                low = std::min(low, g.matrix[5]);
                high = std::max(high, g.matrix[5]);
                boxes.push_back(g.bbox);
                invocations.insert(g.invocation);
            }
            // `h` is by now the smallest glyph height of the line, and both tests scale with it.
            // With heights 10 and 12 and vertical origins 100 and 101, the spread 1 is within 0.12
            // * 10 = 1.2 and 12 is within 1.4 * 10 = 14, so neither reason is raised.
            if (high - low > BASELINE_SPREAD * h) reasons.insert("baseline");
            if (tallest > HEIGHT_RATIO * h) reasons.insert("height");
            const layout_candidates::Box box = layout_candidates::union_of(boxes);
            for (const auto& image : page.images) {
                tick(1);
                if (layout_candidates::intersect(box, image.bbox)) reasons.insert("image");
            }
            if (invocations.size() != 1) reasons.insert("invocation");
            for (std::size_t i = 0; i + 1 < glyphs.size(); ++i) {
                // Charged for each pair ahead of the tests below, whether or not the pair turns
                // out to overlap, so the budget is spent before the work is done.
                tick(65);
                const evidence::Glyph& a = glyphs[i];
                const evidence::Glyph& b = glyphs[i + 1];
                // Source order and visual order must agree: ordinals rise by exactly one, and both
                // the origin and the right edge move strictly to the right. A glyph of equal
                // origin or one that ends inside its predecessor blocks the line.
                if (b.ordinal != a.ordinal + 1 || b.matrix[4] <= a.matrix[4] || b.bbox[2] <= a.bbox[2])
                    reasons.insert("order");
                const double gap = b.bbox[0] - a.bbox[2];
                // The smaller height of the pair sets the limit. With heights 10 and 8 a gap of 4
                // still passes, and anything wider blocks the line.
                if (gap > INTERNAL_GAP * std::min(glyph_height(a), glyph_height(b))) reasons.insert("internal_gap");
                // A negative gap means overlapping boxes. It blocks the line only if the overlap
                // policy leaves it unresolved and both proofs come back empty; the painted proof
                // is tried only after the space proof has failed. The proof counters rise even if
                // another reason blocks the line in the end.
                if (gap < 0 && overlap_policy::classify(a, b, &page).basis == "unresolved") {
                    tick(75);
                    if (!font_transition::prove_internal_space(page, glyphs, i).empty())
                        partition_counts.add("certified_internal_space_boundaries");
                    else if (!font_transition::prove_internal_painted(page, glyphs, i).empty())
                        partition_counts.add("certified_internal_painted_boundaries");
                    else
                        reasons.insert("internal_overlap");
                }
            }
            edges.push_back(Edge{&line, index.at(line.glyph_ids.front()), index.at(line.glyph_ids.back())});
        }
        const FragmentKey key{page.index, line.id};
        // Looked up before put(), which would otherwise silently replace the earlier certificate
        // under the same page and line id.
        if (fragments.find(key)) throw std::invalid_argument("duplicate fragment");
        std::vector<std::int64_t> ordinals;
        for (const auto& g : glyphs) ordinals.push_back(g.ordinal);
        const bool certified = reasons.empty();
        fragments.put(key, std::make_shared<const Fragment>(page.index, line.id, std::move(ordinals), line.text,
                                                             certified, Strings(reasons.begin(), reasons.end())));
        partition_counts.add(certified ? "certified_fragments" : "blocked_fragments");
    }

    const auto certified = [&](const evidence::LegacyLine& line) {
        const auto* f = fragments.find({page.index, line.id});
        return f && (*f)->certified;
    };
    // Starting at 1 gives each step a left neighbour; a page with fewer than two non-empty lines
    // runs no step at all.
    for (std::size_t k = 1; k < edges.size(); ++k) {
        tick(1);
        run_check();
        const evidence::LegacyLine& left = *edges[k - 1].line;
        const evidence::LegacyLine& right = *edges[k].line;
        const evidence::Glyph& a = *edges[k - 1].last;
        const evidence::Glyph& b = *edges[k].first;
        const double gap = b.bbox[0] - a.bbox[2];
        const double height = std::min(glyph_height(a), glyph_height(b));
        const double width = std::min(glyph_width(a), glyph_width(b));
        const double width_bound = GEOMETRY_POLICY.spacing_overlap_width * width;
        const double height_bound = GEOMETRY_POLICY.spacing_overlap_height * height;
        const LinkKey key{page.index, left.id, right.id};
        const std::array<std::int64_t, 2> facing{a.ordinal, b.ordinal};
        // A gap that is zero or wider can be linked only as word spacing: the left line must end
        // in a space glyph and the page must carry no graphics blockers. Pairs that fail here are
        // passed over without a counter.
        if (gap >= 0) {
            if (a.text != " " || !page.graphics_blockers.empty()) continue;
            // The range is open below and closed above. repair() accepts gaps up to the join limit
            // without a link, so a proof is sought only for wider ones.
            if (!(GEOMETRY_POLICY.join_gap_height * height < gap && gap <= GEOMETRY_POLICY.native_gap_height * height) ||
                !certified(left) || !certified(right))
                continue;
            tick(150);
            const auto proof = font_transition::prove_word_spacing(page, glyphs_of(left), glyphs_of(right));
            if (!proof) continue;
            links.put(key, std::make_shared<const Link>(page.index, left.id, right.id, facing, gap, proof->gap,
                                                         proof->events, width_bound, height_bound,
                                                         proof->word_spacing));
            partition_counts.add("certified_word_spacing_links");
            continue;
        }
        // An overlap may be no deeper than the tighter of the two bounds. Glyphs without positive
        // width or height are turned away first, since bounds scaled from them would mean nothing.
        if (width <= 0 || height <= 0 || -gap > std::min(width_bound, height_bound)) {
            partition_counts.add("link_exceeds_existing_spacing_bound");
            continue;
        }
        tick(65);
        const std::vector<std::int64_t> chain = cross_object::prove_opaque_chain(&page, a, b, false);
        if (!certified(left) || !certified(right)) {
            partition_counts.add("link_fragment_unproven");
            continue;
        }
        // Stays empty when the link rests on the empty-fragment proof, the one of the three that
        // supplies no hull distance.
        std::optional<double> hull_gap;
        std::vector<std::int64_t> events;
        if (!chain.empty()) {
            // A proven opaque chain stands on both glyphs' outline hulls.
            if (!a.outline || !b.outline || a.outline->page_bounds.size() != 4 || b.outline->page_bounds.size() != 4)
                throw std::logic_error("opaque chain without outline hulls");
            // The left edge of the right glyph's outline minus the right edge of the left glyph's.
            // Zero or more means that the outlines stay apart horizontally although the boxes
            // overlap.
            hull_gap = b.outline->page_bounds[0] - a.outline->page_bounds[2];
            events = chain;
        } else {
            // The remaining proofs are tried in turn, each charged before it runs: first the font
            // transition, then the empty fragment. The pair is dropped only if both yield nothing.
            tick(75);
            if (auto transition = font_transition::prove(page, glyphs_of(left), glyphs_of(right))) {
                hull_gap = transition->first;
                events = std::move(transition->second);
            } else {
                tick(75);
                events = font_transition::prove_empty_fragment(page, glyphs_of(left), glyphs_of(right));
                if (events.empty()) {
                    partition_counts.add("link_opaque_hull_or_chain_unproven");
                    continue;
                }
            }
        }
        // No word spacing is passed for an overlap link. repair() relies on its absence to tell
        // these links from the word-spacing ones.
        links.put(key, std::make_shared<const Link>(page.index, left.id, right.id, facing, gap, hull_gap,
                                                     std::move(events), width_bound, height_bound));
        partition_counts.add("certified_links");
    }
}

// ---- row repair ----

namespace {

// Returns the first reason that keeps a row from being repaired, or nothing. The order of the
// tests matters, since the caller counts and reports that one reason. Passing also guarantees what
// repair() relies on later: one line id per member and a certified fragment for each id.
std::optional<std::string> row_failure(const Bound& bound, const pdf::PdfPageV4& page, const rows::PageRows& prepared,
                                       const rows::Row& row, const std::vector<std::string>& ids) {
    for (const auto& m : row.members)
        if (m.reason || m.line_ids.size() != 1) return "fragment_native_barrier";
    for (const auto& id : ids) {
        const auto* f = bound.fragments->find({page.ordinal, id});
        if (!f || !(*f)->certified) return "fragment_evidence_unproven";
    }
    std::vector<rows::Fragment> native;
    std::int64_t spans = 0;
    for (const auto& m : row.members)
        for (const auto& span : m.native) {
            native.push_back(rows::span_geometry(span, m.line_ids.front(), m.box));
            ++spans;
        }
    // Geometry is judged on the native spans of all members together, not member by member, so a
    // span out of line with those of another member fails the row.
    if (!rows::same_rows(native)) return "baseline_or_height";
    if (!rows::unique_nonadjacent(native)) return "nonadjacent_overlap";
    if (spans > GEOMETRY_POLICY.max_native_spans_per_row) return "row_limit";
    for (const auto& image : page.images)
        if (rows::intersects(row.box, image->bbox)) return "obstacle";
    for (const auto& footprint : prepared.isolated_footprints)
        if (rows::intersects(row.box, footprint)) return "obstacle";
    return std::nullopt;
}

// Tells the observer, if there is one, and never changes the row's outcome. Only exceptions
// derived from std::exception are swallowed; anything else passes through to the caller.
void record(RepairState& state, const std::string& reason, std::int64_t page, const std::vector<std::string>& ids) {
    if (!state.observe) return;
    try {
        state.observe(reason, page, ids);
    } catch (const std::exception&) {
        // An observer that fails is dropped; the row goes on as told.
        state.observe = nullptr;
    }
}

}  // namespace

// Keeps the number and order of the rows: each is moved to the output as it was, or rebuilt
// without its reason. `prepared` is taken by value because its rows are moved out one at a time.
rows::PageRows Bound::repair(RepairState& state, const pdf::PdfPageV4& page, rows::PageRows prepared,
                             const RowHook& row_extension) const {
    const auto run_check = [this] {
        if (check) check();
    };
    std::vector<rows::Row> out;
    out.reserve(prepared.rows.size());
    for (auto& row : prepared.rows) {
        run_check();
        if (row.reason != "ambiguous_row" || row.members.size() < 2) {
            out.push_back(std::move(row));
            continue;
        }
        state.stats.add("ambiguous_multi_rows");
        std::vector<std::string> ids;
        for (const auto& m : row.members) ids.insert(ids.end(), m.line_ids.begin(), m.line_ids.end());
        std::optional<std::string> failure = row_failure(*this, page, prepared, row, ids);
        std::vector<std::shared_ptr<const Link>> used;
        for (std::size_t i = 1; !failure && i < row.members.size(); ++i) {
            run_check();
            const rows::Fragment& a = row.members[i - 1];
            const rows::Fragment& b = row.members[i];
            // Members without a reason of their own carry spans with glyphs.
            pdf::geometry_assert(!a.native.empty() && !b.native.empty() && !a.native.back()->glyph_ordinals.empty() &&
                                 !b.native.front()->glyph_ordinals.empty());
            const std::int64_t last = a.native.back()->glyph_ordinals.back();
            const std::int64_t first = b.native.front()->glyph_ordinals.front();
            // The facing glyphs must follow each other directly in the source. If the left member
            // ends at ordinal 41, the right one must begin at 42.
            if (first != last + 1) {
                failure = "source_order";
                break;
            }
            const double gap = b.box.x0 - a.box.x1;
            const double height = std::min(rows::height(a.box), rows::height(b.box));
            // A small gap needs no proof and adds nothing to `used`; only overlaps and wider gaps
            // go on to the link test.
            if (gap >= 0 && gap <= GEOMETRY_POLICY.join_gap_height * height) continue;
            const auto* link = links->find({page.ordinal, a.line_ids.front(), b.line_ids.front()});
            // The link must name the same two facing glyphs and hold exactly this gap, compared
            // without tolerance, so a link measured on other geometry proves nothing here.
            bool proven = link && (*link)->ordinals == std::array<std::int64_t, 2>{last, first} && (*link)->gap == gap;
            // The sign of the gap decides which kind of link counts: an overlap needs one without
            // word spacing, a positive gap one with positive word spacing and a width within the
            // native limit.
            if (proven && gap < 0) proven = !(*link)->word_spacing;
            if (proven && gap > 0)
                proven = (*link)->word_spacing && *(*link)->word_spacing > 0 &&
                         gap <= GEOMETRY_POLICY.native_gap_height * height;
            if (!proven) {
                failure = gap < 0 ? "negative_gap_unproven" : "positive_gap_unproven";
                break;
            }
            used.push_back(*link);
        }
        // A row whose gaps are all small passes every test yet uses no link. It stays ambiguous
        // under "no_new_proof", because nothing new speaks for it.
        if (failure || used.empty()) {
            const std::string key = failure.value_or("no_new_proof");
            state.stats.add(key);
            record(state, key, page.ordinal, ids);
            out.push_back(std::move(row));
            continue;
        }
        state.stats.add("repaired_multi_rows");
        // The links are counted here because `used` is moved into the proof entry below and is
        // empty for practical purposes after that.
        state.stats.add("joined_links", static_cast<std::int64_t>(used.size()));
        std::int64_t codepoints = 0;
        for (const auto& id : ids) {
            state.recovered.insert({page.ordinal, id});
            codepoints += static_cast<std::int64_t>(leafmill::text::to_u32((*fragments->find({page.ordinal, id}))->text).size());
        }
        state.proofs.push_back(ProofEntry{page.ordinal, ids, std::move(used), codepoints});
        out.push_back(rows::Row{row.box, std::move(row.members), std::nullopt});
    }
    // The other parts are moved only after the loop, since row_failure() reads the isolated
    // footprints of `prepared` for each row tested.
    rows::PageRows repaired{std::move(out),         std::move(prepared.issues), std::move(prepared.isolated_footprints),
                            std::move(prepared.bands), std::move(prepared.layout), std::move(prepared.gutters)};
    if (!row_extension) return repaired;
    return row_extension(page, repaired);
}

std::pair<pdf::GeometryAssessment, Receipt> Bound::assess(const std::shared_ptr<const pdf::PdfDocumentIRV4>& to_assess,
                                                          const RowObserver& observe,
                                                          const RowHook& row_extension) const {
    // Compares addresses, not contents: an equal copy of the document is refused too.
    if (to_assess.get() != document.get()) throw std::invalid_argument("fragment source identity mismatch");
    RepairState state;
    state.observe = observe;
    // The hook adds to the same `state` on each call, so counts, proofs and recovered lines build
    // up over the whole document before they are stamped and returned.
    auto [result, original_receipt] =
        original.assess(to_assess, [&](const pdf::PdfPageV4& page, const rows::PageRows& prepared) {
            return repair(state, page, prepared, row_extension);
        });
    // Stamping reads the recovered lines, so it has to come before `state` is moved into the
    // receipt.
    result = stamp(std::move(result), state);
    if (check) check();
    return {std::move(result), receipt(std::move(state), std::move(original_receipt))};
}

pdf::GeometryAssessment Bound::stamp(pdf::GeometryAssessment assessment, const RepairState& state) const {
    assessment.policy_revision = std::string(REVISION);
    for (auto& unit : assessment.units) {
        unit.policy_revision = std::string(REVISION);
        if (!unit.independent_witness) continue;
        // One recovered line is enough. A unit built from two lines, of which only the second was
        // recovered, is no longer an independent witness.
        for (const auto& s : unit.source_slices)
            if (state.recovered.count({s.page_index, s.line_id})) {
                unit.independent_witness = false;
                break;
            }
    }
    return assessment;
}

Receipt Bound::receipt(RepairState state, recognition_bridge::RepairReceipt original_receipt) const {
    return Receipt{std::move(state.stats), std::move(original_receipt), std::move(state.proofs),
                   std::vector<recognition_bridge::ProofKey>(state.recovered.begin(), state.recovered.end())};
}

}  // namespace glyphyard::fragment_bridge
