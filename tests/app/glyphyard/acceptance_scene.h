/*
 * Builds the inputs of the structure acceptance checks from one editable description. The
 * evidence, the document page and the structure record are derived anew on each call from the same
 * glyphs, lines and runs, so edits made between calls take effect. A test can run the partition
 * and one chosen stage to see the reasons left, or the whole evaluation. Spans refer to glyphs by
 * their index in the glyph vector, so inserting a glyph shifts the meaning of later ordinals.
 */
#pragma once
// A page for the structure acceptance checks: evidence glyphs, the lines of
// its document-model page (each span the union of its glyphs' boxes, its
// origin the first glyph's pen), the structure runs and the structure nodes.
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/glyphyard/structure_acceptance.h"
#include "app/leafmill/pdf/document_ir_v4.h"
#include "app/leafmill/text.h"
#include "glyph_fixtures.h"

namespace glyphyard::testing {

namespace acceptance = glyphyard::structure_acceptance;

// The glyph moved to the baseline `y`.
inline Glyph on_row(Glyph g, double y) {
    // The pen and both vertical box edges move by the same amount, so the box keeps its height and
    // its place around the baseline. A pen at 700 moved to 688 gives -12. The glyph is passed by
    // value, so the caller's copy stays as it was.
    const double dy = y - g.matrix[5];
    g.matrix[5] += dy;
    g.bbox[1] += dy;
    g.bbox[3] += dy;
    return g;
}

// Known graphics facts: a rectangular clip over the whole page and a black fill.
inline graphics_state::Graphics proven() {
    graphics_state::Graphics s;
    s.known = true;
    s.clip_kind = "rect";
    // The same extent as the page boxes in page(). Change them together, or the clip no longer
    // covers the whole page.
    s.clip = {0, 0, 612, 792};
    s.fill = {"gray", {0.0}};
    s.parameters = graphics_state::DEFAULTS;
    return s;
}

// The order of `ordinals` matters: texts are joined in that order and the first one supplies the
// origin. An empty list gives a span with neither box nor origin.
struct SpanSpec {
    std::vector<std::int64_t> ordinals;
    std::string provenance = "native_text";
    std::optional<std::string> text = std::nullopt;  // default: the glyphs' texts
};

struct RunSpec {
    // Half-open range of glyph ordinals: 0 to 4 in plain() covers its glyphs 0, 1, 2 and 3.
    std::int64_t start, end;
    std::optional<std::int64_t> paragraph;
    Strings issues = {};
    std::int64_t scope = 0;
    std::optional<std::int64_t> mcid = 0;
};

struct Scene {
    std::vector<Glyph> glyphs;
    std::vector<std::vector<SpanSpec>> lines;
    std::vector<RunSpec> runs;
    // Two paragraphs are there from the start, so a test can give a run to 11 instead of 10
    // without adding a node.
    std::vector<std::shared_ptr<const StructureNode>> nodes = {
        std::make_shared<const StructureNode>(10, 1, "P", 10, Strings{}),
        std::make_shared<const StructureNode>(11, 1, "P", 11, Strings{})};
    std::vector<std::shared_ptr<const StructureReference>> references;
    std::vector<Position> events;
    std::vector<graphics_state::Resource> resources;
    Strings blockers;
    Strings page_issues;
    // Passed to the page's provenance as it is, not counted from the glyphs, so a test that needs
    // another number sets it here.
    std::int64_t unmapped = 0;
    std::vector<acceptance::Annotation> annotations;
    std::function<void()> check;

    // "ab c" owned by paragraph 10 on one line, every glyph proven visible.
    static Scene plain() {
        Scene s;
        s.glyphs = {glyph(0, 100), glyph(1, 106, 6, "b"), space(2, 112), glyph(3, 115, 6, "c")};
        // One line of three spans: glyphs 0 and 1 together, the space alone, then glyph 3.
        s.lines = {{{{0, 1}}, {{2}}, {{3}}}};
        s.runs = {{0, 4, 10}};
        s.prove_all();
        return s;
    }

    // Covers only the glyphs present at the time of the call and overwrites their graphics. Add
    // glyphs before it, and make one glyph differ after it.
    void prove_all() {
        for (auto& g : glyphs) g.graphics = proven();
    }

    evidence::Page evidence() const {
        evidence::Page page = page_of(glyphs, events);
        page.graphics_resources = resources;
        page.graphics_blockers = blockers;
        return page;
    }

    std::shared_ptr<const leafmill::pdf::PdfPageV4> page() const {
        using namespace leafmill::pdf;
        // The same pair of numbers opens the StructurePage in record(); keep the two in step.
        const PdfSourceLocator root(0, 3);
        std::vector<std::shared_ptr<const PdfLine>> built;
        for (std::size_t l = 0; l < lines.size(); ++l) {
            std::vector<std::shared_ptr<const PdfSpan>> spans;
            for (const auto& spec : lines[l]) {
                std::string text;
                std::optional<BBox> box;
                std::optional<Point> origin;
                for (auto o : spec.ordinals) {
                    // at() throws for an ordinal without a glyph. A negative one becomes a huge
                    // index in the cast and throws as well.
                    const Glyph& g = glyphs.at(static_cast<std::size_t>(o));
                    text += g.text;
                    const BBox b(g.bbox[0], g.bbox[1], g.bbox[2], g.bbox[3]);
                    // Grows the box to the union so far: 100 to 106 joined with 106 to 112 gives
                    // 100 to 112.
                    box = box ? BBox(std::min(box->x0, b.x0), std::min(box->y0, b.y0), std::max(box->x1, b.x1),
                                     std::max(box->y1, b.y1))
                              : b;
                    if (!origin) origin = Point(g.matrix[4], g.matrix[5]);
                }
                // Replaces the text only. Box, origin and ordinals still come from the glyphs, so
                // a test can make the page's text disagree with the evidence.
                if (spec.text) text = *spec.text;
                // The name comes from the number of spans already in this line, so "s0" starts
                // again on each line and is unique only within it.
                spans.push_back(std::make_shared<const PdfSpanV4>(
                    PdfSpan("s" + std::to_string(spans.size()), root, leafmill::text::to_u32(text), 0, 0, box, origin,
                            std::nullopt, std::nullopt, std::nullopt, spec.ordinals, spec.provenance),
                    nullptr, 0));
            }
            // Every line gets the same unit box and an empty text; the real text and geometry are
            // in its spans.
            built.push_back(std::make_shared<const PdfLine>("l" + std::to_string(l), root, static_cast<std::int64_t>(l),
                                                            BBox(0, 0, 1, 1), "horizontal", U"", std::move(spans)));
        }
        auto block = std::make_shared<const PdfTextBlock>("b", root, 0, BBox(0, 0, 1, 1), built);
        return std::make_shared<const PdfPageV4>(
            "p", root, 0, BBox(0, 0, 612, 792), BBox(0, 0, 612, 792), BBox(0, 0, 612, 792), 0,
            std::vector<std::shared_ptr<const PdfTextBlock>>{block}, std::vector<std::shared_ptr<const PdfImage>>{},
            PageProvenanceV4("text", static_cast<std::int64_t>(glyphs.size()), unmapped, "text_layer_only"),
            std::vector<std::shared_ptr<const PdfDiagnostic>>{});
    }

    StructurePage record() const {
        std::vector<std::shared_ptr<const StructureRun>> built;
        // The paragraph is passed twice, so the two arguments cannot differ in a scene. A run
        // without an mcid also leaves the argument after it unset.
        for (const auto& r : runs)
            built.push_back(std::make_shared<const StructureRun>(r.scope, std::vector<std::int64_t>{20}, r.mcid,
                                                                 r.mcid ? std::optional<std::int64_t>(0) : std::nullopt,
                                                                 r.start, r.end, r.paragraph, r.paragraph, r.issues));
        return StructurePage(0, 3, "", page_issues, std::move(built));
    }

    // Partitions, then runs `stage` and returns the reasons it left.
    std::set<std::string> after(const std::function<void(acceptance::Evaluation&)>& stage) {
        // Named locals declared before `e`, so the objects it is built from outlive it.
        const auto ev = evidence();
        const auto p = page();
        const auto rec = record();
        const auto view = acceptance::AuditView::of(nodes, references);
        acceptance::Evaluation e(ev, *p, rec, view, annotations, check);
        e.partition();
        stage(e);
        // Copied out because `e` ends with this call.
        steps = e.steps;
        return e.reasons;
    }

    // Runs the full check on freshly built inputs. It is const and leaves `steps` untouched.
    std::shared_ptr<const StructureAcceptancePage> evaluate() const {
        const auto ev = evidence();
        const auto p = page();
        const auto rec = record();
        const auto view = acceptance::AuditView::of(nodes, references);
        return acceptance::evaluate(ev, *p, rec, view, annotations, check);
    }

    // Step count from the latest after() call, read once the partition and the stage have both
    // run.
    std::int64_t steps = 0;
};

}  // namespace glyphyard::testing
