// The parse of one PDF file into a revision-4 document.
#include <new>

#include "app/glyphyard/adapter.h"
#include "app/glyphyard/guarded_grouping.h"
#include "app/glyphyard/structure.h"
#include "app/glyphyard/structure_acceptance.h"

#include "app/leafmill/digest.h"
#include "app/leafmill/pdf/mupdf_adapter.h"
#include "app/leafmill/text.h"

namespace glyphyard::adapter {

using namespace leafmill::pdf;

namespace {

// Whitespace by code point, independent of the locale. The zero-width space U+200B is outside the
// last range and so counts as visible.
bool white(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || (c >= 0x1C && c <= 0x20) || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// Empty text is not visible, so a glyph mapped to nothing does not make a page count as having
// text.
bool visible(const std::u32string& text) {
    for (char32_t c : text)
        if (!white(c)) return true;
    return false;
}

// Takes the last path part that is neither empty nor ".": "a/b/./" gives "b", and "/" gives an
// empty string. A ".." is kept like any other name. The end of the path is handled as one more
// separator.
std::string posix_basename(std::string_view path) {
    std::string last;
    std::size_t start = 0;
    for (std::size_t i = 0; i <= path.size(); ++i) {
        if (i == path.size() || path[i] == '/') {
            const auto part = path.substr(start, i - start);
            if (!part.empty() && part != ".") last = std::string(part);
            start = i + 1;
        }
    }
    return last;
}

// Reads a page box in the order the file gives it and throws unless there are exactly four
// numbers.
BBox box_of(Document& doc, const Object& value) {
    const Object v = doc.resolve(value);
    if (!v.is_array() || v.as_array()->size() != 4) throw std::range_error("page box needs four numbers");
    double n[4];
    for (std::size_t i = 0; i < 4; ++i) {
        const Object e = doc.resolve((*v.as_array())[i]);
        if (!e.is_number()) throw std::range_error("page box value is no number");
        n[i] = resource_base::binary32(e.as_number());
    }
    return BBox(n[0], n[1], n[2], n[3]);
}

// Drops blocks and images but keeps provenance and diagnostics, which the document's kind, status
// and diagnostics are computed from after the last page.
std::shared_ptr<const PdfPageV4> without_content(const PdfPageV4& p) {
    return std::make_shared<const PdfPageV4>(p.id, p.source_locator, p.ordinal, p.media_box, p.crop_box, p.bbox,
                                             p.rotation, std::vector<std::shared_ptr<const PdfTextBlock>>{},
                                             std::vector<std::shared_ptr<const PdfImage>>{}, p.provenance,
                                             p.diagnostics);
}

// The session, then the parser's input, then the previous budget.
struct Cleanup {
    // Points at the owner, not the session, because the guard is set up before the session exists.
    // If parsing fails before that, the pointer is still null and there is nothing to close.
    std::unique_ptr<Resources>* session;
    ActiveBudgetSlot::Token token;
    ~Cleanup() {
        if (*session) (*session)->close();
        ACTIVE_BUDGET.reset(token);
    }
};

}  // namespace

// Parses the whole input, page by page, and hands results to the sinks as they arise. The sinks
// build on each other: acceptance needs structure, and structure needs evidence.
std::shared_ptr<const PdfDocumentIRV4> parse_pdf(std::string_view data, std::string_view basename,
                                                 double timeout_seconds, const std::optional<ParseOptions>& options,
                                                 const Sinks& sinks) {
    // 1-3. Input and the callback chain.
    if (!leafmill::text::to_u32_with_surrogates(basename)) fail(Code::INVALID_INPUT);
    if (sinks.structure_sink && !sinks.evidence_sink)
        throw std::invalid_argument("structural diagnostics require native evidence");
    if (sinks.acceptance_sink && !sinks.structure_sink)
        throw std::invalid_argument("structure acceptance requires structural evidence");
    // 4. Header and trailer.
    std::string_view tail = data;
    // Only ASCII whitespace after the end marker is ignored, so "%%EOF" plus line breaks passes.
    // The header has to start at byte 0.
    while (!tail.empty() && std::string_view(" \t\n\r\v\f").find(tail.back()) != std::string_view::npos)
        tail.remove_suffix(1);
    if (data.substr(0, 5) != "%PDF-" || tail.size() < 5 || tail.substr(tail.size() - 5) != "%%EOF")
        fail(Code::MALFORMED_PDF);
    // 5. The document digest, before the budget's clock starts.
    const std::string document_sha = sinks.evidence_sink ? leafmill::sha256_hex(data) : std::string();
    // 6. Statistics.
    STATS.clear();
    // Seeded with zeros so that the keys exist even if parsing stops before the first page; the
    // page method adds to them.
    STATS["resources_seconds"] = 0.0;
    STATS["native_seconds"] = 0.0;
    STATS["events_seconds"] = 0.0;
    STATS["events"] = 0;
    STATS["pages"] = 0;
    // 7-9. Budget, file size, current budget.
    ParseOptions used;
    // Given options replace everything, including the timeout_seconds argument, which counts only
    // for the default limits.
    if (options) {
        used = *options;
    } else {
        ParserLimitValues values;
        values.timeout_seconds = timeout_seconds;
        values.max_object_visits = 4000000;
        used.limits = ParserLimits(values);
    }
    Budget budget(used);
    // Tested before the parser is built, so an oversized file costs no parsing work.
    budget.limit("max_file_bytes", static_cast<std::int64_t>(data.size()));
    std::unique_ptr<Resources> session;
    std::vector<std::shared_ptr<const PdfPageV4>> pages;
    // Refers to the local budget, so a sink may call it only while this function is running.
    const std::function<void()> check = [&budget] { budget.check(); };
    try {
        std::unique_ptr<GuardedParser> parser;
        std::unique_ptr<GuardedDocument> doc;
        // Declared after the parser and the document, so it is destroyed before them and the
        // session closes while both still exist. On an exception this happens before the handlers
        // at the end run.
        Cleanup cleanup{&session, ACTIVE_BUDGET.set(&budget)};
        // 10. The document, without repair.
        parser = std::make_unique<GuardedParser>(data, budget);
        doc = std::make_unique<GuardedDocument>(*parser, budget);
        // 11-12. The structure audit walks the tree now; acceptance records follow the pages.
        std::unique_ptr<structure::StructureAudit> audit;
        if (sinks.structure_sink)
            audit = std::make_unique<structure::StructureAudit>(*doc->catalog(), object_access::resolver_of(*doc), check);
        std::vector<std::shared_ptr<const StructureAcceptancePage>> acceptance;
        std::optional<structure_acceptance::AuditView> audit_view;
        // 13-14. The session and the page list.
        session = std::make_unique<Resources>(budget, *doc, bool(sinks.evidence_sink));
        const std::vector<PdfPageObject> objects = _pages(*doc, budget);
        for (std::size_t i = 0; i < objects.size(); ++i) {
            const PdfPageObject& object = objects[i];
            const auto index = static_cast<std::int64_t>(i);
            const PdfSourceLocator loc(index, object.pageid);
            // Set before any work on the page, so that an error caught below is reported with the
            // page it came from. The glyph and node counts start again here, while the document
            // totals go on.
            budget.locator = loc;
            budget.page_glyphs = 0;
            budget.layout_nodes = 0;
            PageResult run = session->page(object);
            // 17. Evidence.
            std::shared_ptr<const evidence::Page> evidence;
            if (sinks.evidence_sink) {
                std::vector<evidence::ImagePaint> paints;
                for (const auto& im : run.images) paints.push_back({im.bbox, {im.size.first, im.size.second}, im.object});
                std::vector<graphics_state::Resource> resources;
                for (const auto& r : session->graphics_resources) {
                    // The page method leaves an entry empty when it does not trace, so an empty
                    // one here means evidence was requested without the facts it needs.
                    if (!r) throw std::logic_error("graphics resource without its fact");
                    resources.push_back(*r);
                }
                evidence = std::make_shared<const evidence::Page>(evidence::capture(
                    document_sha, index, page_facts(*doc, object),
                    {std::int64_t{0}, std::int64_t{0}, run.box[2], run.box[3]}, run.glyphs, paints, check,
                    session->positions, session->glyph_positions, session->outlines, resources));
                // Must come before the next page is run, since that clears the session's structure
                // scopes.
                if (audit) audit->observe(object, *evidence, session->structure_scopes);
            }
            // 18. Grouping.
            auto blocks = guarded_grouping::group(run.glyphs, loc, budget);
            // 19. The evidence and its lines go to the sink.
            if (evidence) sinks.evidence_sink(evidence, evidence::legacy_mapping(*evidence, blocks), check);
            // 20. Images continue the layout numbering after the blocks.
            std::vector<std::shared_ptr<const PdfImage>> images;
            for (std::size_t j = 0; j < run.images.size(); ++j) {
                const ImageObservation& im = run.images[j];
                // With 3 blocks the images take child numbers 3, 4 and so on. The block list must
                // therefore still be whole here; it is moved into the page record further down.
                const PdfSourceLocator at = loc.child(static_cast<std::int64_t>(blocks.size() + j));
                images.push_back(std::make_shared<const PdfImage>(at.identity("image"), at,
                                                                  BBox(im.bbox[0], im.bbox[1], im.bbox[2], im.bbox[3]),
                                                                  im.size.first, im.size.second, im.object));
            }
            // 21. Text, status, kind.
            bool text = false;
            // One visible character on the page is enough. Glyphs that map only to whitespace do
            // not count as text.
            for (const Glyph& g : run.glyphs) text = text || visible(g.text);
            const bool any_images = !images.empty();
            // Status goes by visible text, while kind goes by glyph count. A page with only space
            // glyphs and no images is "no_extractable_text" but of kind "text"; visible text next
            // to an image or an unmapped glyph is "partial".
            const std::string status = !text ? "no_extractable_text"
                                       : (any_images || run.unmapped > 0) ? "partial"
                                                                          : "text_layer_only";
            const std::string kind = !run.glyphs.empty() ? (any_images ? "text_and_images" : "text")
                                                         : (any_images ? "image_only" : "no_text");
            // 22. Page diagnostics.
            std::vector<std::shared_ptr<const PdfDiagnostic>> diagnostics;
            const auto add = [&](Code code) { diagnostics.push_back(std::make_shared<const PdfDiagnostic>(code, loc)); };
            if (!run.glyphs.empty()) add(Code::READING_ORDER_UNVERIFIED);
            if (run.unmapped > 0) add(Code::UNMAPPED_GLYPH);
            if (any_images) add(Code::IMAGE_CONTENT_NOT_EXTRACTED);
            if (kind == "image_only") add(Code::IMAGE_ONLY_PAGE);
            if (kind == "no_text") add(Code::NO_TEXT_PAGE);
            // 23. The page record.
            const Object media = dict_get(*object.attrs, "MediaBox");
            // The crop box falls back to the media box when the page has none.
            const Object crop = object.attrs->count("CropBox") ? dict_get(*object.attrs, "CropBox") : media;
            const Object rotate = doc->resolve(dict_get(*object.attrs, "Rotate"));
            // Kept as the file states it, so -90 stays -90 here, although the page method worked
            // with 270. The box from the run already has its sides swapped where needed.
            const std::int64_t rotation = rotate.is_number() ? static_cast<std::int64_t>(rotate.as_number()) : 0;
            auto page = std::make_shared<const PdfPageV4>(
                loc.identity("page"), loc, index, box_of(*doc, media), box_of(*doc, crop),
                BBox(run.box[0], run.box[1], run.box[2], run.box[3]), rotation, std::move(blocks), std::move(images),
                PageProvenanceV4(kind, static_cast<std::int64_t>(run.glyphs.size()), run.unmapped, status),
                std::move(diagnostics));
            // Checked before the page reaches the source, acceptance or page sinks.
            validate_page(*page);
            // 24. Source digest, also the structure page's.
            std::optional<std::string> source_digest;
            if (sinks.source_sink) source_digest = sinks.source_sink(page, check);
            // The page record is digested here only when the source sink gave no digest, so a page
            // that already has one is not digested again.
            if (audit) audit->bind_page(source_digest ? *source_digest : evidence::canonical_digest(leafmill::GraphValue(page)));
            // 25. Acceptance, while the structure stays sound.
            if (sinks.acceptance_sink && audit && evidence && audit->status == "available" && audit->issues.empty()) {
                // Built once, at the first page that gets this far, then reused for the later
                // ones.
                if (!audit_view) audit_view = structure_acceptance::AuditView::of(audit->nodes, audit->references);
                acceptance.push_back(structure_acceptance::evaluate(
                    *evidence, *page, *audit->pages.back(), *audit_view,
                    structure_acceptance::annotation_rects(object, object_access::resolver_of(*doc), check), check));
            }
            // 26. Emission keeps only the page's summary here.
            if (sinks.emit_page) {
                // The sink receives the full page, while the list here keeps a copy without blocks
                // and images, so page content does not pile up in this function over a long
                // document.
                sinks.emit_page(page);
                pages.push_back(without_content(*page));
            } else {
                pages.push_back(std::move(page));
            }
        }
        // 27-28. Document kind and status.
        bool any_text = false, any_images = false, all_text_layer = true, all_empty = true;
        std::vector<std::shared_ptr<const PdfDiagnostic>> diagnostics;
        for (const auto& p : pages) {
            // Based on glyph count, not visible text, in line with the page kind.
            any_text = any_text || p->provenance.native_glyph_count != 0;
            any_images = any_images || p->provenance.kind == "text_and_images" || p->provenance.kind == "image_only";
            all_text_layer = all_text_layer && p->provenance.extraction_status == "text_layer_only";
            all_empty = all_empty && p->provenance.extraction_status == "no_extractable_text";
            diagnostics.insert(diagnostics.end(), p->diagnostics.begin(), p->diagnostics.end());
        }
        // A text-only page followed by an image-only page gives kind "mixed". Their statuses
        // differ, so neither "all" flag survives and the document is "partial".
        const std::string kind = any_text ? (any_images ? "mixed" : "text_based") : (any_images ? "image_only" : "no_text");
        const std::string status = all_text_layer ? "text_layer_only" : all_empty ? "no_extractable_text" : "partial";
        auto document = std::make_shared<const PdfDocumentIRV4>(
            PdfSource(posix_basename(basename), static_cast<std::int64_t>(data.size())),
            sinks.emit_page ? std::vector<std::shared_ptr<const PdfPageV4>>{} : pages, kind, status,
            std::move(diagnostics), IDENTITY());
        budget.check();
        // After emission the document holds no pages, so the check of the whole is left out; each
        // page was validated on its own above.
        if (!sinks.emit_page) validate_document(*document);
        budget.check();
        // 31. The structure document, then the acceptance records of a structure that stayed sound.
        if (audit) {
            const auto finished = audit->finish();
            // The structure result is delivered whatever its status. Acceptance records are passed
            // on only if the status is still "available" after finishing, so records gathered
            // earlier are dropped when the structure fails at the end.
            sinks.structure_sink(finished);
            if (sinks.acceptance_sink && finished->status == "available") sinks.acceptance_sink(acceptance);
        }
        return document;
    } catch (const PdfParserError&) {
        // The locator names the last page started, or none if the failure came before the first.
        // Other exception types, such as std::range_error from box_of, are not translated here and
        // reach the caller unchanged.
        fail(Code::MALFORMED_PDF, budget.locator);
    } catch (const FlateError&) {
        fail(Code::MALFORMED_PDF, budget.locator);
    } catch (const std::bad_alloc&) {
        // Running out of memory is reported as a limit, not as a damaged file.
        fail(Code::RESOURCE_LIMIT, budget.locator);
    }
}

}  // namespace glyphyard::adapter
