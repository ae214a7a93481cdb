// The structure acceptance of one page: its view of the audit, its
// annotations and the stages of its evaluation.
#include "app/glyphyard/structure_acceptance.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "app/glyphyard/graphics_state.h"
#include "app/glyphyard/object_access.h"
#include "app/leafmill/pdf/page_interpreter.h"
#include "app/leafmill/pdf/structure_rows.h"
#include "app/leafmill/text.h"

namespace glyphyard::structure_acceptance {

namespace rows = leafmill::pdf::structure_rows;
using leafmill::pdf::Object;

// Sets up the lookup view of the audit, reads annotation rectangles, supplies the range and box
// helpers, and implements the step budget and three stages of a page's evaluation. partition has
// to run before the other stages, because it gives each glyph its class and fills owner and body,
// which later stages read. Stages report by adding codes to the shared reasons set and do not
// return a verdict. They charge their work through tick, whose Exhausted exception ends the
// evaluation from whatever depth it is thrown.
AuditView AuditView::of(const std::vector<std::shared_ptr<const StructureNode>>& nodes,
                        const std::vector<std::shared_ptr<const StructureReference>>& references) {
    AuditView view;
    for (std::size_t i = 0; i < nodes.size(); ++i) {
        // When an object number repeats, the last record wins in both maps, so node_order still
        // gives the position of the record kept in nodes.
        view.nodes[nodes[i]->object_id] = nodes[i];
        view.node_order[nodes[i]->object_id] = static_cast<std::int64_t>(i);
    }
    // The key has no room for a stream number, so a reference into a stream with the same MCID
    // would replace the page's own entry.
    for (const auto& r : references)
        if (!r->stream_object) view.references[{r->page_object, r->mcid}] = r;
    return view;
}

bool AuditView::operator==(const AuditView& o) const {
    // Sizes are compared first because std::equal reads as many entries of b as a holds. Two null
    // records count as equal, and a null never equals a record.
    auto same = [](const auto& a, const auto& b) {
        return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](const auto& x, const auto& y) {
                   return x.first == y.first && (x.second == y.second || (x.second && y.second && *x.second == *y.second));
               });
    };
    return node_order == o.node_order && same(nodes, o.nodes) && same(references, o.references);
}

std::vector<Annotation> annotation_rects(
    const leafmill::pdf::PdfPageObject& page,
    const object_access::Resolver& resolver,
    const std::function<void()>& check) {
    auto resolved = [&](Object v) {
        // Follows at most 32 references, and a value that is still a reference after that throws.
        // A missing object becomes null, which ends the loop.
        for (int hops = 0; v.is_ref(); ++hops) {
            if (hops >= 32) throw leafmill::pdf::PdfNestingError("reference chain too long");
            v = resolver(v.as_ref()).value_or(Object());
        }
        return v;
    };
    try {
        if (!page.attrs || !page.attrs->count("Annots")) return {};
        const Object annots = resolved(page.attrs->at("Annots"));
        if (annots.is_null()) return {};
        // The single absent entry makes annotation_checks report "annotation_unknown", whereas an
        // empty list reports nothing.
        if (!annots.is_array() || !annots.as_array()) return {std::nullopt};
        std::vector<Annotation> out;
        for (const auto& element : *annots.as_array()) {
            if (check) check();
            const Object annot = resolved(element);
            // Stays absent unless every test below passes, and is pushed either way, so the result
            // keeps one entry per array element.
            Annotation rect;
            if (annot.is_dict() && annot.as_dict() && annot.as_dict()->count("Rect")) {
                const Object r = resolved(annot.as_dict()->at("Rect"));
                if (r.is_array() && r.as_array() && r.as_array()->size() == 4) {
                    Box v;
                    // A coordinate that is not a finite number is dropped, which leaves fewer than
                    // four and so keeps the rectangle absent.
                    for (const auto& n : *r.as_array())
                        if (n.is_number() && std::isfinite(n.as_number())) v.push_back(n.as_number());
                    // The corners may come in either order: 200 50 100 80 becomes 100 50 200 80.
                    // meets relies on the lower value coming first.
                    if (v.size() == 4)
                        rect = Box{std::min(v[0], v[2]), std::min(v[1], v[3]), std::max(v[0], v[2]),
                                   std::max(v[1], v[3])};
                }
            }
            out.push_back(rect);
        }
        return out;
    } catch (...) {
        // Rectangles already collected are dropped here, so a malformed read makes the whole list
        // unknown instead of leaving a partial one that looks complete.
        if (object_access::malformed_read()) return {std::nullopt};
        throw;
    }
}

// Each pair is half-open, with the end one past the last match. Classes x x y x with x wanted give
// (0, 2) and (3, 4).
Ranges ranges(const std::vector<std::string>& classes, std::string_view wanted) {
    Ranges out;
    for (std::size_t i = 0; i < classes.size();) {
        if (classes[i] != wanted) {
            ++i;
            continue;
        }
        std::size_t j = i;
        while (j < classes.size() && classes[j] == wanted) ++j;
        out.emplace_back(static_cast<std::int64_t>(i), static_cast<std::int64_t>(j));
        i = j;
    }
    return out;
}

bool meets(const Box& a, const Box& b) {
    return a.at(0) <= b.at(2) && b.at(0) <= a.at(2) && a.at(1) <= b.at(3) && b.at(1) <= a.at(3);
}

// Strict comparison leaves out shared edges: boxes 0 0 10 10 and 10 0 20 10 meet but do not
// overlap, since 10 > 10 is false. A box without width or height overlaps nothing.
bool overlaps(const Box& a, const Box& b) {
    return std::min(a.at(2), b.at(2)) > std::max(a.at(0), b.at(0)) &&
           std::min(a.at(3), b.at(3)) > std::max(a.at(1), b.at(1));
}

double centre(const leafmill::pdf::PdfSpan& span) {
    if (!span.bbox) throw std::logic_error("span without a box");
    return (span.bbox->y0 + span.bbox->y1) / 2;
}

bool axis_aligned(const std::vector<double>& m) {
    if (m.size() != 6) return false;
    // Has to come before the determinant test, because a NaN there compares unequal to zero and
    // would pass.
    if (!std::all_of(m.begin(), m.end(), [](double v) { return std::isfinite(v); })) return false;
    const double a = m[0], b = m[1], c = m[2], d = m[3];
    if (!((b == 0 && c == 0) || (a == 0 && d == 0))) return false;
    // Rejects matrices that flatten a box to a line or point. The quarter turn 0 1 -1 0 gives 0 -
    // (1 * -1) = 1 and passes.
    return a * d - b * c != 0;
}

Evaluation::Evaluation(const evidence::Page& evidence, const leafmill::pdf::PdfPageV4& page,
                       const StructurePage& record, const AuditView& audit,
                       const std::vector<Annotation>& annotations, std::function<void()> check)
    : evidence(evidence), page(page), record(record), audit(audit), annotations(annotations),
      check(std::move(check)), glyphs(evidence.glyphs) {}

// The check runs before the charge, so a cancellation is reported ahead of a spent budget. A total
// of exactly PAGE_STEPS still passes.
void Evaluation::tick(std::int64_t n) {
    if (check) check();
    steps += n;
    if (steps > PAGE_STEPS) throw Exhausted();
}

// Works in two passes: runs fix the classes they can decide, then each glyph left over is classed
// by its text alone.
void Evaluation::partition() {
    const std::size_t n = glyphs.size();
    artifact_run.assign(n, false);
    owner.clear();
    std::vector<std::optional<std::string>> fixed(n);
    for (const auto& run : record.runs) {
        const auto cls = rows::run_class(run->issues, run->paragraph);
        const bool artifact = std::find(run->issues.begin(), run->issues.end(), "artifact") != run->issues.end();
        for (std::int64_t i = run->start; i < run->end; ++i) {
            tick();
            const auto at = static_cast<std::size_t>(i);
            // The audit cut the runs from these glyphs: anything else is a broken invariant.
            if (i < 0 || at >= n) throw std::logic_error("structure run beyond the page's glyphs");
            // Recorded even when the run yields no class, so that the second pass can tell a
            // non-white artifact glyph from one that merely lacks an owner.
            artifact_run[at] = artifact;
            if (cls) {
                fixed[at] = cls;
                if (*cls == rows::P_OWNED) owner[i] = *run->paragraph;
            }
        }
    }
    classes.assign(n, "");
    body.clear();
    for (std::size_t i = 0; i < n; ++i) {
        if (fixed[i]) {
            classes[i] = *fixed[i];
            continue;
        }
        tick();
        if (rows::white(leafmill::text::to_u32(glyphs[i].text))) {
            classes[i] = rows::UNOWNED_WHITESPACE;
        } else {
            classes[i] = rows::UNCLASSIFIED;
            reasons.insert(artifact_run[i] ? "artifact_not_neutral" : "ownership_incomplete");
        }
    }
    // Owned whitespace keeps its class but stays out of body, so a page whose owned glyphs are all
    // white skips the later stages.
    for (std::size_t i = 0; i < n; ++i)
        if (classes[i] == rows::P_OWNED && !rows::white(leafmill::text::to_u32(glyphs[i].text)))
            body.push_back(static_cast<std::int64_t>(i));
}

void Evaluation::structure_and_integrity() {
    std::set<std::int64_t> walked;
    for (const auto& run : record.runs) {
        tick();
        if (rows::run_class(run->issues, run->paragraph) != std::string(rows::P_OWNED)) continue;
        // Tested before the repeat check below, so a later run of a paragraph already walked can
        // still report its scope.
        if (run->scope != 0) reasons.insert("form_scope");
        if (!walked.insert(*run->paragraph).second) continue;
        // From the paragraph up through its parents; the limit also ends a cycle.
        auto node = audit.nodes.find(*run->paragraph);
        // Each node is tested for replacement text, but only its parent for being a container, so
        // the paragraph itself never counts as its own container.
        for (int visited = 0; node != audit.nodes.end() && visited < ANCESTOR_LIMIT; ++visited) {
            tick();
            const auto& n = *node->second;
            if (std::find(n.issues.begin(), n.issues.end(), "replacement_or_alternate_text") != n.issues.end())
                reasons.insert("replacement_text");
            node = audit.nodes.find(n.parent);
            if (node == audit.nodes.end()) break;
            const auto& parent = *node->second;
            // A node whose paragraph is its own object number is itself a paragraph, so this also
            // catches one paragraph nested in another.
            if (CONTAINERS.count(parent.tag) || parent.paragraph == std::optional<std::int64_t>(parent.object_id))
                reasons.insert("unsupported_container");
        }
    }
    // Applies to the whole page, even without an owned run. Any issue on the structure record
    // blocks, whatever its code.
    const auto& facts = evidence.graphics_blockers;
    if (std::any_of(facts.begin(), facts.end(), [](const std::string& f) { return MARKER_BLOCKERS.count(f); }) ||
        !record.issues.empty())
        reasons.insert("marker_blocked");
}

void Evaluation::annotation_checks() {
    const auto matrix = graphics_state::page_matrix(evidence);
    std::vector<Box> boxes;
    // Only body glyphs are compared, so an annotation over artifacts or whitespace adds no reason.
    for (auto i : body) boxes.push_back(glyphs[static_cast<std::size_t>(i)].bbox);
    for (const auto& annotation : annotations) {
        tick();
        if (!annotation) {
            reasons.insert("annotation_unknown");
            continue;
        }
        // The rectangle is mapped through the page matrix first, so that it is compared with the
        // glyph boxes in the same coordinates.
        const Box box = graphics_state::box_transform(*annotation, matrix);
        if (std::any_of(boxes.begin(), boxes.end(), [&](const Box& g) { return meets(box, g); }))
            reasons.insert("annotation_overlaps_text");
    }
}

}  // namespace glyphyard::structure_acceptance
