/*
 * Checks how the relationship and content-type layer of a DOCX package is built, queried and
 * refused. Most tests start from a small valid package, replace one part, and run it through
 * Package and then Opc; a fault surfaces as DocxIngestionError, whose first diagnostic is
 * compared. Recoverable findings go into a diagnostics vector shared by both stages, so its order
 * is checked as well. Lookups such as content_type, rels_of and related need a successfully built
 * Opc, and ignored parts are reported by a separate call afterwards.
 */
#include "app/leafmill/docx/opc.h"

#include "tests/app/leafmill/docx/docx_fixture.h"

#include <gtest/gtest.h>

using namespace leafmill::docx;
using docx_fixture::Docx;
using docx_fixture::OFFICE_DOC;
using docx_fixture::rels;

namespace {

// Members are destroyed in reverse order, so opc goes before package, and package before the data,
// budget and diagnostics it was built from. Keep that order when adding fields.
struct Built {
    Budget budget;
    std::vector<IRDiagnostic> diagnostics;
    std::string data;
    std::unique_ptr<Package> package;
    std::unique_ptr<Opc> opc;
};

std::unique_ptr<Built> build(const Docx& d) {
    // The struct is on the heap before Package is given its members, so their addresses stay the
    // same when the unique_ptr is returned.
    auto b = std::make_unique<Built>(Built{Budget(), {}, d.bytes(), nullptr, nullptr});
    b->package = std::make_unique<Package>(b->data, b->budget, b->diagnostics);
    b->opc = std::make_unique<Opc>(*b->package);
    return b;
}

// Returns the first diagnostic of the error that f throws. If nothing is thrown, the test is
// marked failed and a placeholder comes back, so the caller's comparisons can still run.
// Exceptions of other types pass through.
IRDiagnostic error_of(const std::function<void()>& f) {
    try {
        f();
    } catch (const DocxIngestionError& e) {
        return e.diagnostics().front();
    }
    ADD_FAILURE() << "no error";
    return IRDiagnostic{Severity::Error, Code::INVALID_ZIP, "none"};
}

IRDiagnostic build_error(const Docx& d) {
    // Building covers both stages, so the diagnostic may come from opening the ZIP or from reading
    // the OPC structure.
    return error_of([&] { build(d); });
}

std::string types_with(const std::string& children) {
    // The namespace matters: a Types element without it is refused as an invalid root, as the
    // first content-type case shows.
    return std::string("<Types xmlns=\"") + std::string(CT) + "\">" + children + "</Types>";
}

// PartName carries a leading slash, while the package API uses names without one, such as
// word/document.xml.
const std::string MAIN_OVERRIDE =
    "<Override PartName=\"/word/document.xml\" ContentType=\"" + std::string(MAIN_TYPE) + "\"/>";
// Relationship parts need a content type like other parts, so a replacement content-types part
// that lacks this default fails even when the main part is declared.
const std::string RELS_DEFAULT =
    "<Default Extension=\"rels\" ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>";

}  // namespace

TEST(DocxOpc, MinimalPackageFindsMainPart) {
    auto b = build(Docx::with_body("<w:p/>"));
    EXPECT_EQ(b->opc->main_part(), "word/document.xml");
    EXPECT_TRUE(b->diagnostics.empty());
    EXPECT_EQ(b->opc->content_type("word/document.xml"), std::string(MAIN_TYPE));
    // The empty string names the package root as the relationship source, which is read from
    // _rels/.rels.
    const auto* root = b->opc->rels_of("");
    ASSERT_TRUE(root);
    EXPECT_EQ(root->front().source_locator.path, "/pr:Relationships[1]/pr:Relationship[1]");
}

TEST(DocxOpc, ContentTypeFailures) {
    struct Case {
        std::string types;
        const char* message;
    };
    // Extensions are compared without regard to case, so XML and xml collide. Override names are
    // compared after percent-decoding: %41 is A, so /a%41.xml and /aA.xml are the same part. In
    // the last case the main part is typed but the .rels parts are not.
    const std::vector<Case> cases = {
        {"<Types/>", "Invalid content-types root."},
        {types_with("<Default Extension=\"xml\"/>"), "Missing content type."},
        {types_with("<Foo/>"), "Missing content type."},
        {types_with("<Foo ContentType=\"a\"/>"), "Unknown content type declaration."},
        {types_with("<Default Extension=\"XML\" ContentType=\"a\"/><Default Extension=\"xml\" ContentType=\"b\"/>"),
         "Invalid or duplicate default content type."},
        {types_with("<Default Extension=\"a/b\" ContentType=\"a\"/>"), "Invalid or duplicate default content type."},
        {types_with("<Override PartName=\"word/document.xml\" ContentType=\"a\"/>"),
         "Invalid or duplicate content type override."},
        {types_with("<Override PartName=\"/a%41.xml\" ContentType=\"a\"/><Override PartName=\"/aA.xml\" ContentType=\"a\"/>"),
         "Invalid or duplicate content type override."},
        {types_with(MAIN_OVERRIDE), "Package part has no content type."},
    };
    for (const auto& c : cases) {
        auto d = Docx::with_body("<w:p/>");
        d.set("[Content_Types].xml", c.types);
        const auto e = build_error(d);
        EXPECT_EQ(e.code, Code::MALFORMED_OPC) << c.message;
        EXPECT_EQ(e.message, c.message);
    }
    // A missing content-types part gives the general missing-part message, while missing root
    // relationships have a message of their own.
    auto missing = Docx::with_body("<w:p/>");
    missing.remove("[Content_Types].xml");
    EXPECT_EQ(build_error(missing).message, "Required package part is missing.");
    auto no_rels = Docx::with_body("<w:p/>");
    no_rels.remove("_rels/.rels");
    EXPECT_EQ(build_error(no_rels).message, "Package root relationships are missing.");
}

TEST(DocxOpc, DefaultsMatchCaseInsensitiveExtensionsAndWholeNames) {
    auto d = Docx::with_body("<w:p/>");
    // The override for /not/here.xml names a part that is not in the package, and the build must
    // still succeed.
    d.set("[Content_Types].xml",
          types_with(RELS_DEFAULT + MAIN_OVERRIDE + "<Default Extension=\"png\" ContentType=\"image/png\"/>"
                     "<Default Extension=\"license\" ContentType=\"text/plain\"/>"
                     "<Override PartName=\"/not/here.xml\" ContentType=\"x\"/>"));
    // LICENSE has no dot, so its whole name serves as the extension and matches the license
    // default, again ignoring case.
    d.set("media/A.PNG", "x").set("LICENSE", "y");
    auto b = build(d);
    EXPECT_EQ(b->opc->content_type("media/A.PNG"), "image/png");
    EXPECT_EQ(b->opc->content_type("LICENSE"), "text/plain");
}

TEST(DocxOpc, RelationshipFailures) {
    struct Case {
        std::string part;
        std::string content;
        const char* message;
    };
    const std::string ok_root = rels({{OFFICE_DOC, "word/document.xml"}});
    // The two relationships differ in type, target and mode, so the shared Id is what makes them
    // ambiguous. Making one of them external does not lift the rule.
    const std::string dup = std::string("<Relationships xmlns=\"") + std::string(PR) +
                            "\"><Relationship Id=\"a\" Type=\"http://x/y\" Target=\"document.xml\"/>"
                            "<Relationship Id=\"a\" Type=\"http://x/z\" Target=\"http://e\" TargetMode=\"External\"/>"
                            "</Relationships>";
    const std::vector<Case> cases = {
        {"word/_rels/document.xml.rels", dup, "Malformed or ambiguous relationship."},
        {"word/_rels/document.xml.rels", rels({{"http://x/y", "http://e", "external"}}),
         "Malformed or ambiguous relationship."},
        {"word/_rels/document.xml.rels", rels({{"http://x/y", "", "External"}}), "Malformed or ambiguous relationship."},
        {"word/_rels/document.xml.rels", rels({{"urn:x", "styles.xml"}}), "Relationship type must be an absolute URI."},
        {"word/_rels/document.xml.rels", rels({{"http://x/y", "missing.xml"}}), "Internal relationship target is missing."},
        {"word/_rels/document.xml.rels", rels({{"http://x/y", "../../x.xml"}}),
         "Relationship target escapes the package or is ambiguous."},
        {"word/_rels/document.xml.rels", rels({{"http://x/y", "document.xml?x=1"}}),
         "Unsupported internal relationship target."},
        {"word/_rels/document.xml.rels", rels({{"http://x/y", "#frag"}}), "Unsupported internal relationship target."},
        {"word/_rels/document.xml.rels", rels({{"http://x/y", "//host/document.xml"}}),
         "Unsupported internal relationship target."},
        {"word/_rels/document.xml.rels", rels({{"http://x/y", "C:/document.xml"}}),
         "Unsupported internal relationship target."},
        {"word/_rels/document.xml.rels", rels({{"http://x/y", "a%5Cb.xml"}}), "Unsupported internal relationship target."},
        {"word/_rels/document.xml.rels", rels({{"http://x/y", "a%FF.xml"}}), "Invalid internal relationship URI."},
        {"word/_rels/document.xml.rels", "<Relationships/>", "Invalid relationships root."},
        {"word/_rels/missing.xml.rels", ok_root, "Relationship source part is missing."},
        {"word/a/_rels/.rels", ok_root, "Relationship source part is missing."},
        {"extra.rels", ok_root, "Invalid relationship part location."},
    };
    for (const auto& c : cases) {
        auto d = Docx::with_body("<w:p/>");
        d.set(c.part, c.content);
        const auto e = build_error(d);
        EXPECT_EQ(e.code, Code::MALFORMED_RELATIONSHIP) << c.part << " " << c.message;
        EXPECT_EQ(e.message, c.message) << c.content;
    }
}

TEST(DocxOpc, TargetResolution) {
    const SourceLocator loc{"word/_rels/document.xml.rels", "/x"};
    // A relative target starts from the folder of the source part, here word, and a leading slash
    // starts from the package root. So media/a.png and /word/media/a.png meet at the same name.
    EXPECT_EQ(resolve_target("word/document.xml", "media/a.png", loc), "word/media/a.png");
    EXPECT_EQ(resolve_target("word/document.xml", "/word/media/a.png", loc), "word/media/a.png");
    EXPECT_EQ(resolve_target("word/document.xml", "../docProps/app.xml", loc), "docProps/app.xml");
    // An empty query is dropped, whereas a query with content, as in document.xml?x=1, is refused
    // when the package is built.
    EXPECT_EQ(resolve_target("word/document.xml", "styles.xml?", loc), "word/styles.xml");
    // With an empty source the base is the package root, and the leading space is trimmed before
    // resolving.
    EXPECT_EQ(resolve_target("", " word/document.xml", loc), "word/document.xml");
    // The source name is recovered by removing the _rels folder and the .rels suffix; for
    // _rels/.rels nothing remains, which is the name of the root.
    EXPECT_EQ(relationship_source("word/_rels/document.xml.rels"), "word/document.xml");
    EXPECT_EQ(relationship_source("_rels/a.xml.rels"), "a.xml");
    EXPECT_EQ(relationship_source("_rels/.rels"), "");
}

TEST(DocxOpc, MainDocumentRules) {
    auto two = Docx::with_body("<w:p/>");
    // Both relationships resolve to the same part, yet they still count as two. The rule is about
    // the number of relationships, not of distinct targets.
    two.set("_rels/.rels", rels({{OFFICE_DOC, "word/document.xml"}, {OFFICE_DOC, "/word/document.xml"}}));
    EXPECT_EQ(build_error(two).code, Code::MISSING_MAIN_DOCUMENT);
    auto external = Docx::with_body("<w:p/>");
    external.set("_rels/.rels", rels({{OFFICE_DOC, "http://x/doc", "External"}}));
    EXPECT_EQ(build_error(external).message, "Exactly one internal main document relationship is required.");
    auto strict = Docx::with_body("<w:p/>");
    // One strict relationship is enough for refusal, even beside a valid transitional one.
    strict.set("_rels/.rels", rels({{OFFICE_DOC, "word/document.xml"}, {std::string(STRICT_REL), "word/document.xml"}}));
    EXPECT_EQ(build_error(strict).message, "Strict OOXML is unsupported.");

    auto macro = Docx::with_body("<w:p/>");
    macro.set("[Content_Types].xml",
              types_with(RELS_DEFAULT +
                         "<Override PartName=\"/word/document.xml\" "
                         "ContentType=\"application/vnd.ms-word.document.macroEnabled.main+xml\"/>"));
    // The pieces are created by hand because build would discard its diagnostics when the
    // constructor throws, and here the macro warning must be read after the refusal.
    std::vector<IRDiagnostic> diags;
    Budget budget;
    const std::string data = macro.bytes();
    Package pkg(data, budget, diags);
    const auto e = error_of([&] { Opc o(pkg); });
    EXPECT_EQ(e.message, "Main part is not a supported Transitional DOCX document type.");
    // The error points at the relationship that selected the main part, not at the part itself.
    EXPECT_EQ(e.source_refs.front().path, "/pr:Relationships[1]/pr:Relationship[1]");
    ASSERT_EQ(diags.size(), 1u);
    EXPECT_EQ(diags.front().code, Code::MACRO_IGNORED);

    // This package is written out in full so that the main part can sit at the root. That is
    // accepted with an informational note, recorded after the warning about the external
    // relationship.
    Docx moved;
    moved.parts = {{"[Content_Types].xml",
                    types_with(RELS_DEFAULT + "<Override PartName=\"/story.xml\" ContentType=\"" +
                               std::string(MAIN_TYPE) + "\"/>")},
                   {"_rels/.rels", rels({{OFFICE_DOC, "story.xml"}, {"http://x/ext", "http://example.org", "External"}})},
                   {"story.xml", docx_fixture::document("")}};
    auto b = build(moved);
    EXPECT_EQ(b->opc->main_part(), "story.xml");
    ASSERT_EQ(b->diagnostics.size(), 2u);
    EXPECT_EQ(b->diagnostics[0].code, Code::EXTERNAL_RELATIONSHIP_IGNORED);
    EXPECT_EQ(b->diagnostics[0].part, "_rels/.rels");
    EXPECT_EQ(b->diagnostics[1].code, Code::MAIN_PART_RELOCATED);
    EXPECT_EQ(b->diagnostics[1].severity, Severity::Info);
    EXPECT_EQ(b->diagnostics[1].part, "story.xml");
}

TEST(DocxOpc, RelatedSingletons) {
    auto d = Docx::with_body("<w:p/>", docx_fixture::styles(""));
    auto b = build(d);
    EXPECT_EQ(b->opc->related("word/document.xml", docx_fixture::STYLES_REL, std::string(WORD_TYPE) + "styles+xml"),
              "word/styles.xml");
    // styles.xml has no relationships of its own, so the answer is empty and the expected content
    // type x plays no part.
    EXPECT_EQ(b->opc->related("word/styles.xml", docx_fixture::STYLES_REL, "x"), std::nullopt);
    EXPECT_EQ(error_of([&] { b->opc->related("word/document.xml", docx_fixture::STYLES_REL, "other"); }).message,
              "Related part has an unexpected content type.");
    // Two relationships of one type do not stop the build; they become an error when that
    // singleton is looked up. The x passed below would also mismatch, so the message shows that
    // ambiguity is tested before the content type.
    d.set("word/_rels/document.xml.rels",
          rels({{docx_fixture::STYLES_REL, "styles.xml"}, {docx_fixture::STYLES_REL, "styles.xml"}}));
    auto two = build(d);
    const auto e = error_of([&] { two->opc->related("word/document.xml", docx_fixture::STYLES_REL, "x"); });
    EXPECT_EQ(e.message, "Ambiguous singleton part relationship.");
    EXPECT_EQ(e.part, "word/document.xml");
    // An external relationship is treated as no related part, even though word/styles.xml is still
    // in the package.
    d.set("word/_rels/document.xml.rels", rels({{docx_fixture::STYLES_REL, "http://e/s.xml", "External"}}));
    EXPECT_EQ(build(d)->opc->related("word/document.xml", docx_fixture::STYLES_REL, "x"), std::nullopt);
}

TEST(DocxOpc, IgnoredParts) {
    auto d = Docx::with_body("<w:p/>");
    const std::string header_type = std::string(WORD_TYPE) + "header+xml";
    d.set("[Content_Types].xml",
          types_with(RELS_DEFAULT + MAIN_OVERRIDE + "<Default Extension=\"png\" ContentType=\"image/png\"/>"
                     "<Override PartName=\"/word/header1.xml\" ContentType=\"" + header_type + "\"/>"));
    d.set("word/header1.xml", "<x/>").set("thumb.png", "p").set("word/media/img.png", "p").set("shared.png", "p");
    const std::string thumb = std::string(THUMBNAIL_REL);
    // Both images are thumbnails of the root, but shared.png is also the target of a relationship
    // from the document. That second use is why it is reported while thumb.png stays silent.
    d.set("_rels/.rels", rels({{OFFICE_DOC, "word/document.xml"}, {thumb, "thumb.png"}, {thumb, "shared.png"}}));
    d.set("word/_rels/document.xml.rels", rels({{"http://x/image", "/shared.png"}}));
    auto b = build(d);
    b->opc->report_ignored_parts();
    std::vector<std::pair<Code, std::string>> got;
    // The part is dereferenced without a check, so this loop relies on each diagnostic here naming
    // one.
    for (const auto& diag : b->diagnostics) got.emplace_back(diag.code, *diag.part);
    // The expected order is by part name, not the order in which the parts were set above.
    const std::vector<std::pair<Code, std::string>> expected = {
        {Code::UNSUPPORTED_IMAGE, "shared.png"},
        {Code::HEADER_IGNORED, "word/header1.xml"},
        {Code::UNSUPPORTED_IMAGE, "word/media/img.png"},
    };
    EXPECT_EQ(got, expected);
}
