/*
 * Builds small DOCX packages in memory, runs them through parse_docx and checks the resulting
 * DocumentIR or the diagnostic carried by a DocxIngestionError. Most tests hand body markup to
 * parse_body for a successful parse or to body_error for a refused one, and both go through parse.
 * Tests that need other package parts edit a Docx directly and call parse or parse_docx
 * themselves. The cases together fix the parser's contract: text offsets, source paths, style and
 * numbering resolution, warning order, and which inputs end the parse.
 */
#include "app/leafmill/docx/parser.h"

#include "app/leafmill/log.h"
#include "tests/app/leafmill/docx/docx_fixture.h"

#include <gtest/gtest.h>

using namespace leafmill::docx;
using docx_fixture::Docx;

namespace {

// Serialises the package on each call, so a test can change a part with set and parse the same
// Docx again. The default name ends in .docx to keep the legacy extension check out of the way.
DocumentIR parse(const Docx& d, const std::string& name = "play.docx") { return parse_docx(d.bytes(), name); }

DocumentIR parse_body(const std::string& body, const std::string& styles = "", const std::string& numbering = "") {
    return parse(Docx::with_body(body, styles, numbering));
}

// Runs f and returns the first diagnostic of the DocxIngestionError it throws. If nothing is
// thrown, it records a non-fatal failure and returns a placeholder with the message "none", so the
// caller's own comparisons still run. Other exception types are not caught here and reach the test
// framework.
IRDiagnostic error_of(const std::function<void()>& f) {
    try {
        f();
    } catch (const DocxIngestionError& e) {
        return e.diagnostics().front();
    }
    ADD_FAILURE() << "no error";
    return IRDiagnostic{Severity::Error, Code::INVALID_ZIP, "none"};
}

IRDiagnostic body_error(const std::string& body, const std::string& styles = "", const std::string& numbering = "") {
    return error_of([&] { parse_body(body, styles, numbering); });
}

// Keeps order and duplicates, so a test can compare the exact sequence of warnings or count the
// repeats of one code.
std::vector<Code> codes(const DocumentIR& doc) {
    std::vector<Code> out;
    for (const auto& d : doc.diagnostics) out.push_back(d.code);
    return out;
}

// The text goes into the markup unescaped, so callers must pass characters that are already valid
// inside an XML element.
std::string P(const std::string& text) { return "<w:p><w:r><w:t>" + text + "</w:t></w:r></w:p>"; }

// Ends in an open bracket so that tests append the index and the rest of the path, as in BODY_P +
// "1]/w:r[2]". Indexes start at 1.
const std::string BODY_P = "/w:document[1]/w:body[1]/w:p[";

}  // namespace

TEST(DocxParser, LegacyDocRefusedBeforeOpening) {
    const std::string good = Docx::with_body(P("x")).bytes();
    // The bytes are a good package here, so the name alone causes the refusal. The extension
    // matches in any letter case and after a backslash path.
    EXPECT_EQ(error_of([&] { parse_docx(good, "dir\\Old.DoC"); }).code, Code::UNSUPPORTED_LEGACY_DOC);
    const std::string cfb = std::string("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8) + "rest";
    // The reverse case: the name looks right, and the leading bytes of the content alone cause the
    // refusal.
    const auto e = error_of([&] { parse_docx(cfb, "x.docx"); });
    EXPECT_EQ(e.message, "Legacy binary Word .doc is unsupported; provide a DOCX copy.");
    // Only the end of the name counts, so "a.doc.bak" is accepted although it contains ".doc".
    for (const char* name : {"a.docx", "a.dotx", "a.doc.bak"}) EXPECT_NO_THROW(parse_docx(good, name)) << name;
    // Both slash kinds separate directories, and the last of either one wins. A name that ends in
    // a separator gives an empty basename, not an error.
    EXPECT_EQ(parse_docx(good, "c:\\dir/sub\\Play.docx").source.basename, "Play.docx");
    EXPECT_EQ(parse_docx(good, "dir/").source.basename, "");
}

TEST(DocxParser, CancellationAndSourceRecord) {
    const std::string good = Docx::with_body(P("x")).bytes();
    int calls = 0;
    const auto cancelled = error_of([&] {
        // The callback asks to cancel on its first call. The count of exactly 1 checked below
        // shows that the parser stops at once and does not ask again.
        parse_docx(good, "a.docx", ParseOptions{.is_cancelled = [&] { return ++calls >= 1; }});
    });
    EXPECT_EQ(cancelled.code, Code::CANCELLED);
    EXPECT_EQ(calls, 1);
    int late = 0;
    // Cancels from the 41st poll onward. This also proves that the parser keeps polling during the
    // work: with 40 polls or fewer nothing would be thrown and error_of would record a failure.
    EXPECT_EQ(error_of([&] { parse_docx(good, "a.docx", ParseOptions{.is_cancelled = [&] { return ++late > 40; }}); })
                  .code,
              Code::CANCELLED);
    const auto doc = parse_docx(good, "a.docx");
    EXPECT_EQ(doc.source.byte_length, static_cast<std::int64_t>(good.size()));
    EXPECT_EQ(doc.source.media_type, "application/vnd.openxmlformats-officedocument.wordprocessingml.document");
    EXPECT_EQ(doc.parser, ParserDescriptor{});
    EXPECT_EQ(doc.ir_version, "0");
    EXPECT_FALSE(doc.source.core_title);
}

TEST(DocxParser, CoreTitle) {
    auto d = Docx::with_body(P("x"));
    // This supplies the whole package relationships part, so it has to name the main document
    // again besides the core properties.
    d.set("_rels/.rels", docx_fixture::rels({{docx_fixture::OFFICE_DOC, "word/document.xml"},
                                             {docx_fixture::CORE_REL_T, "docProps/core.xml"}}));
    const auto core = [](const std::string& title) {
        return "<cp:coreProperties xmlns:cp=\"http://schemas.openxmlformats.org/package/2006/metadata/core-properties\" "
               "xmlns:dc=\"http://purl.org/dc/elements/1.1/\">" + title + "</cp:coreProperties>";
    };
    d.set("docProps/core.xml", core("<dc:title>  Hamlet </dc:title>"));
    // The title is kept exactly as written, including the spaces around it. An empty title
    // element, tested next, counts as no title at all.
    EXPECT_EQ(parse(d).source.core_title, "  Hamlet ");
    d.set("docProps/core.xml", core("<dc:title/>"));
    EXPECT_FALSE(parse(d).source.core_title);
    // Malformed core properties end the whole parse, even though they only feed the title.
    d.set("docProps/core.xml", "<broken>");
    EXPECT_EQ(error_of([&] { parse(d); }).code, Code::MALFORMED_XML);
    // The core properties part still holds the broken markup from the step above, yet the expected
    // error is about relationships. The duplicate relationship must therefore be detected before
    // the part itself is parsed.
    d.set("_rels/.rels", docx_fixture::rels({{docx_fixture::OFFICE_DOC, "word/document.xml"},
                                             {docx_fixture::CORE_REL_T, "docProps/core.xml"},
                                             {docx_fixture::CORE_REL_T, "docProps/core.xml"}}));
    EXPECT_EQ(error_of([&] { parse(d); }).code, Code::MALFORMED_RELATIONSHIP);
}

TEST(DocxParser, ReaderSetUpProfileChecks) {
    auto d = Docx::with_body("");
    // Two bodies and, below, no body at all are both refused, since the parser needs exactly one.
    d.set("word/document.xml", std::string("<w:document xmlns:w=\"") + docx_fixture::W_NS +
                                   "\"><w:body/><w:body/></w:document>");
    EXPECT_EQ(error_of([&] { parse(d); }).message, "Exactly one main document body is required.");
    d.set("word/document.xml", std::string("<w:document xmlns:w=\"") + docx_fixture::W_NS + "\"/>");
    EXPECT_EQ(error_of([&] { parse(d); }).part, "word/document.xml");
    // A root without the WordprocessingML namespace is refused as an unsupported profile, not
    // reported as a missing body.
    d.set("word/document.xml", "<document/>");
    EXPECT_EQ(error_of([&] { parse(d); }).message, "Only the narrow Transitional WordprocessingML profile is supported.");
}

TEST(DocxParser, WorkedParagraphExample) {
    // The first run gives "Ab" plus a newline for the break and covers offsets 0 to 3. The second
    // gives a tab and "c" and covers 3 to 5. Run ends are exclusive, so each run starts where the
    // previous one ended.
    const auto doc = parse_body(
        "<w:p><w:pPr><w:pageBreakBefore/></w:pPr><w:r><w:t>Ab</w:t><w:br/></w:r>"
        "<w:r><w:lastRenderedPageBreak/><w:tab/><w:t>c</w:t></w:r></w:p>");
    ASSERT_EQ(doc.blocks.size(), 1u);
    const auto& p = doc.blocks[0];
    EXPECT_EQ(p.text, "Ab\n\tc");
    EXPECT_FALSE(p.is_blank);
    ASSERT_EQ(p.runs.size(), 2u);
    EXPECT_EQ(p.runs[0].text_start, 0);
    EXPECT_EQ(p.runs[0].text_end, 3);
    EXPECT_EQ(p.runs[1].text_end, 5);
    ASSERT_EQ(p.breaks.size(), 3u);
    // The page break from the paragraph properties comes first and sits at offset 0. It adds no
    // character to the text.
    EXPECT_EQ(p.breaks[0].kind, "page_before");
    EXPECT_EQ(p.breaks[0].text_offset, 0);
    EXPECT_EQ(p.breaks[1].kind, "line");
    // A line break's offset is the position of its own newline, here 2, just after "Ab". The last
    // rendered page break adds no text, so its offset 3 is simply where the second run begins.
    EXPECT_EQ(p.breaks[1].text_offset, 2);
    EXPECT_EQ(p.breaks[2].kind, "last_rendered_page");
    EXPECT_EQ(p.breaks[2].text_offset, 3);
    EXPECT_EQ(p.id, block_id(p.source_locator));
    EXPECT_EQ(p.source_locator.path, BODY_P + "1]");
    EXPECT_EQ(p.runs[1].source_locator.path, BODY_P + "1]/w:r[2]");
    EXPECT_EQ(p.kind, "paragraph");
}

TEST(DocxParser, RunTextPiecesAndOffsets) {
    const auto doc = parse_body(
        "<w:p><w:r><w:t>\xF0\x9F\x98\x80</w:t></w:r><w:r><w:t>  sp  </w:t></w:r><w:r/>"
        "<w:r><w:noBreakHyphen/><w:softHyphen/><w:cr/><w:br w:type=\"page\"/><w:br w:type=\"column\"/>"
        "<w:bookmarkStart/><w:drawing/></w:r></w:p>"
        "<w:p/><w:p><w:r><w:t>\t\xC2\xA0\xE3\x80\x80 </w:t></w:r></w:p><w:p><w:r><w:softHyphen/></w:r></w:p>"
        "<w:p><w:r><w:t>\xE2\x80\x8B</w:t></w:r></w:p>");
    const auto& p = doc.blocks[0];
    // The first run holds one character that takes four UTF-8 bytes, and its end is 1. Offsets
    // therefore count code points, not bytes, and must not be used to index the std::string
    // directly.
    EXPECT_EQ(p.runs[0].text_end, 1);
    EXPECT_EQ(p.runs[1].text, "  sp  ");
    // A run without content is still kept as an entry, with an empty range.
    EXPECT_EQ(p.runs[2].text_start, p.runs[2].text_end);
    // The two hyphen elements become U+2011 and U+00AD, and w:cr and both typed breaks each become
    // a newline. The bookmark and the drawing add nothing.
    EXPECT_EQ(p.runs[3].text, "\xE2\x80\x91\xC2\xAD\n\n\n");
    std::vector<std::string> kinds;
    for (const auto& b : p.breaks) kinds.push_back(b.kind);
    EXPECT_EQ(kinds, (std::vector<std::string>{"line", "page", "column"}));
    // The runs before end at 1, 7 and 7. The two hyphens take positions 7 and 8, so the first
    // newline lands at 9.
    EXPECT_EQ(p.breaks[0].text_offset, 9);
    // Tab, no-break space and ideographic space count as blank, as does a paragraph without runs.
    // A soft hyphen or a zero width space makes a paragraph non-blank although neither normally
    // shows.
    const std::vector<bool> blanks = {false, true, true, false, false};
    for (std::size_t i = 0; i < blanks.size(); ++i) EXPECT_EQ(doc.blocks[i].is_blank, blanks[i]) << i;
    EXPECT_TRUE(doc.blocks[1].runs.empty());
    EXPECT_TRUE(doc.blocks[1].breaks.empty());
    EXPECT_FALSE(doc.blocks[1].paragraph_style);
}

TEST(DocxParser, WhitespaceOnlyTextPiecesAreKept) {
    const auto doc = parse_body(
        "<w:p><w:r><w:t>To</w:t></w:r><w:r><w:t xml:space=\"preserve\"> </w:t></w:r><w:r><w:t> </w:t></w:r>"
        "<w:r><w:t><![CDATA[be]]></w:t></w:r></w:p>");
    // Two single-space runs stand between the words, one with xml:space="preserve" and one
    // without, and both spaces must survive. The CDATA section is read as ordinary text.
    EXPECT_EQ(doc.blocks[0].text, "To  be");
}

TEST(DocxParser, UnsupportedContentEndsTheParse) {
    for (const char* body : {"<w:p><w:fldSimple/></w:p>", "<w:p><w:r><w:fldChar/></w:r></w:p>",
                             "<w:p><w:r><w:br w:type=\"other\"/></w:r></w:p>", "<w:foo/>",
                             "<w:tbl><w:tr><w:tc><w:sectPr/></w:tc></w:tr></w:tbl>", "<w:tbl><w:p/></w:tbl>",
                             "<w:tbl><w:tr><w:p/></w:tr></w:tbl>"}) {
        const auto e = body_error(body);
        EXPECT_EQ(e.code, Code::UNSUPPORTED_PROFILE) << body;
        EXPECT_EQ(e.message, "Unsupported main-story structure prevents trustworthy extraction.") << body;
        // Fatal on purpose, because the next line dereferences details.
        ASSERT_TRUE(e.details) << body;
        // The feature is a qualified name of the form {namespace}local, so it starts with a brace.
        // The check after the loop compares one in full.
        EXPECT_EQ(e.details->feature.value().substr(0, 1), "{") << body;
    }
    EXPECT_EQ(body_error("<w:p><w:fldSimple/></w:p>").details->feature, q("fldSimple"));
    // Being out of place is not enough for a refusal: cell properties directly under the body are
    // skipped.
    EXPECT_NO_THROW(parse_body("<w:tcPr/>" + P("x")));
}

TEST(DocxParser, ScanPolicy) {
    struct Case {
        std::string body;
        Code code;
        const char* message;
    };
    // The table below stores raw pointers into these two strings, so they have to be declared
    // before it and outlive it.
    const std::string complex = "Complex revision markup requires a copy with revisions accepted or flattened.";
    const std::string structure = "Revision structure requires a copy with revisions accepted or flattened.";
    // Deletions and property changes are refused even inside a drawing's text box. An insertion is
    // refused when it marks a paragraph's properties, is empty, holds bare text, or contains
    // another revision. An insertion wrapping a deletion gives the structure message, so the outer
    // element decides.
    const std::vector<Case> failures = {
        {"<w:p><w:del/></w:p>", Code::TRACKED_CHANGE_AMBIGUOUS, complex.c_str()},
        {"<w:p><w:pPr><w:pPrChange/></w:pPr></w:p>", Code::TRACKED_CHANGE_AMBIGUOUS, complex.c_str()},
        {"<w:p><w:r><w:drawing><w:txbxContent><w:del/></w:txbxContent></w:drawing></w:r></w:p>",
         Code::TRACKED_CHANGE_AMBIGUOUS, complex.c_str()},
        {"<w:p><w:pPr><w:rPr><w:ins/></w:rPr></w:pPr></w:p>", Code::TRACKED_CHANGE_AMBIGUOUS, structure.c_str()},
        {"<w:p><w:ins/></w:p>", Code::TRACKED_CHANGE_AMBIGUOUS, structure.c_str()},
        {"<w:p><w:ins>text</w:ins></w:p>", Code::TRACKED_CHANGE_AMBIGUOUS, structure.c_str()},
        {"<w:p><w:ins><w:del/></w:ins></w:p>", Code::TRACKED_CHANGE_AMBIGUOUS, structure.c_str()},
        {"<w:ins><w:p><w:ins><w:r/></w:ins></w:p></w:ins>", Code::TRACKED_CHANGE_AMBIGUOUS, structure.c_str()},
        {"<mc:AlternateContent/>", Code::UNSUPPORTED_PROFILE,
         "Markup Compatibility processing is unsupported; provide a flattened copy."},
        {"<w:p mc:MustUnderstand=\"x\"/>", Code::UNSUPPORTED_PROFILE,
         "Markup Compatibility processing is unsupported; provide a flattened copy."},
        {"<w:sdt><w:sdtPr/></w:sdt>", Code::UNSUPPORTED_PROFILE, "Content control has no unique content container."},
        {"<w:sdt><w:sdtContent/><w:sdtContent/></w:sdt>", Code::UNSUPPORTED_PROFILE,
         "Content control has no unique content container."},
    };
    for (const auto& c : failures) {
        const auto e = body_error(c.body);
        EXPECT_EQ(e.code, c.code) << c.body;
        EXPECT_EQ(e.message, c.message) << c.body;
        EXPECT_EQ(e.source_refs.size(), 1u) << c.body;
    }
    // An empty MustUnderstand demands nothing and passes, and Ignorable alone is no reason to
    // refuse.
    EXPECT_NO_THROW(parse_body("<w:p mc:MustUnderstand=\"\" mc:Ignorable=\"w14\"/>"));

    const auto doc = parse_body(
        "<w:ins><w:p><w:r><w:t>A</w:t></w:r></w:p></w:ins>"
        "<w:p><w:commentRangeStart/><w:hyperlink><w:r><w:t>B</w:t></w:r></w:hyperlink><w:commentRangeEnd/>"
        "<w:r><w:commentReference/></w:r><w:sdt><w:sdtPr/><w:sdtContent><w:ins><w:r><w:t>C</w:t></w:r></w:ins>"
        "</w:sdtContent></w:sdt><m:oMath/></w:p><!-- note --><?pi x?>" + P("D"));
    // One warning for each flagged element in source order: insertion, range start, range end,
    // comment reference, content control, inner insertion, equation. The hyperlink is flattened
    // without a warning.
    EXPECT_EQ(codes(doc), (std::vector<Code>{Code::TRACKED_CHANGE_PRESENT, Code::COMMENT_PRESENT, Code::COMMENT_PRESENT,
                                             Code::COMMENT_PRESENT, Code::CONTENT_CONTROL_FLATTENED,
                                             Code::TRACKED_CHANGE_PRESENT, Code::EQUATION_UNSUPPORTED}));
    ASSERT_EQ(doc.blocks.size(), 3u);
    EXPECT_EQ(doc.blocks[0].text, "A");
    // "B" comes out of the hyperlink and "C" out of the insertion inside the content control. The
    // equation adds no text.
    EXPECT_EQ(doc.blocks[1].text, "BC");
    // The index counts w:p siblings only. The first block sits inside w:ins, so the third block is
    // the body's second direct paragraph.
    EXPECT_EQ(doc.blocks[2].source_locator.path, BODY_P + "2]");
    EXPECT_EQ(doc.diagnostics[0].message, "Unambiguous inserted content is included in source order.");
    EXPECT_EQ(doc.diagnostics[1].message, "Feature was flattened or excluded according to docx-neutral-v0-effective-format-1.");
}

TEST(DocxParser, TablesSectionsAndOrdinals) {
    const std::string cell = "<w:tc><w:tcPr/>" + P("c") + "</w:tc>";
    // Placed between two paragraphs of one cell below, to show how nesting affects the table and
    // paragraph counters.
    const std::string nested = "<w:tbl><w:tr>" + cell + "</w:tr></w:tbl>";
    const auto doc = parse_body(
        P("a") + "<w:tbl><w:tblPr/><w:tblGrid/><w:bookmarkStart/><w:tr><w:trPr/>" + cell +
        "<w:tc>" + P("x") + nested + P("y") + "</w:tc></w:tr><w:customXml><w:tr>" + cell + "</w:tr></w:customXml></w:tbl>" +
        "<w:tbl><w:tblPr><w:tblStyle w:val=\"Grid\"/></w:tblPr><w:tr>" + cell + "</w:tr></w:tbl>" +
        "<w:p><w:pPr><w:sectPr><w:type w:val=\"nextPage\"/></w:sectPr></w:pPr></w:p><w:sectPr/>");
    ASSERT_EQ(doc.blocks.size(), 8u);
    for (std::size_t i = 0; i < doc.blocks.size(); ++i) EXPECT_EQ(doc.blocks[i].ordinal, static_cast<std::int64_t>(i));
    EXPECT_FALSE(doc.blocks[0].table_context);
    const auto& t1 = *doc.blocks[1].table_context;
    EXPECT_EQ(t1.coordinates.size(), 1u);
    // Table, row and cell numbers start at 1, unlike block ordinals, which start at 0.
    EXPECT_EQ((std::vector<std::int64_t>{t1.coordinates[0].table, t1.coordinates[0].row, t1.coordinates[0].cell}),
              (std::vector<std::int64_t>{1, 1, 1}));
    EXPECT_EQ(doc.blocks[2].table_context->paragraph, 1);
    const auto& n = *doc.blocks[3].table_context;
    // A nested paragraph carries one coordinate for each enclosing table, outermost first. Table
    // numbers run through the whole document in source order, so the inner table is 2 and the next
    // top-level table is 3.
    ASSERT_EQ(n.coordinates.size(), 2u);
    EXPECT_EQ(n.coordinates[0].cell, 2);
    EXPECT_EQ(n.coordinates[1].table, 2);
    EXPECT_EQ(n.paragraph, 1);
    // "y" is paragraph 2 of its cell, because the nested table's paragraph between "x" and "y" is
    // not counted.
    EXPECT_EQ(doc.blocks[4].table_context->paragraph, 2);
    // The second row is wrapped in customXml, and it still counts as row 2 of the same table.
    EXPECT_EQ(doc.blocks[5].table_context->coordinates[0].row, 2);
    EXPECT_EQ(doc.blocks[6].table_context->coordinates[0].table, 3);
    const auto found = codes(doc);
    EXPECT_EQ(std::count(found.begin(), found.end(), Code::TABLE_FLATTENED), 3);
    ASSERT_EQ(doc.sections.size(), 2u);
    EXPECT_EQ(doc.sections[0].scope, "paragraph");
    EXPECT_EQ(doc.sections[0].break_kind, "nextPage");
    // A section break inside a paragraph points to that paragraph. The body's own sectPr points to
    // the last block before it, which happens to be the same one here.
    EXPECT_EQ(doc.sections[0].block_id, doc.blocks[7].id);
    EXPECT_EQ(doc.blocks[7].section, doc.sections[0]);
    EXPECT_EQ(doc.sections[1].scope, "body");
    EXPECT_EQ(doc.sections[1].section, 2);
    EXPECT_EQ(doc.sections[1].block_id, doc.blocks[7].id);

    const auto empty = parse_body("<w:sectPr/>");
    ASSERT_EQ(empty.sections.size(), 1u);
    // With no block in front of it, the body section has nothing to point to.
    EXPECT_FALSE(empty.sections[0].block_id);
    const auto ends_with_table = parse_body(P("a") + "<w:tbl><w:tr>" + cell + "</w:tr></w:tbl><w:sectPr/>");
    // The last block may be a paragraph inside a table cell.
    EXPECT_EQ(ends_with_table.sections[0].block_id, ends_with_table.blocks[1].id);
}

TEST(DocxParser, ParagraphPropertiesStayRaw) {
    const auto doc = parse_body(
        "<w:p w14:paraId=\"1A2B\"><w:pPr><w:jc w:val=\"both\"/><w:ind w:left=\"720\" w:hanging=\"360\" right=\"9\"/>"
        "<w:spacing w:lineRule=\"auto\" w:beforeAutospacing=\"yes\"/><w:rPr><w:lang w:val=\"en-GB\"/></w:rPr></w:pPr>"
        "<w:r><w:rPr><w:lang w:eastAsia=\"zh-CN\"/></w:rPr><w:t>x</w:t></w:r><w:r><w:rPr><w:lang/></w:rPr></w:r></w:p>"
        "<w:p><w:pPr><w:ind/><w:pageBreakBefore w:val=\"off\"/></w:pPr></w:p>");
    const auto& p = doc.blocks[0];
    EXPECT_EQ(p.alignment, "both");
    // The right attribute has no w: prefix in the source, so it must not show up here. Comparing
    // the whole struct would reveal it.
    EXPECT_EQ(p.indentation, (IRIndentation{.left = "720", .hanging = "360"}));
    // "yes" is kept as raw text, whereas the same value on pageBreakBefore, tested below, is an
    // error because that element is read as a boolean.
    EXPECT_EQ(p.spacing, (IRSpacing{.line_rule = "auto", .before_autospacing = "yes"}));
    EXPECT_EQ(p.source_locator.native_para_id, "1A2B");
    EXPECT_FALSE(p.runs[0].source_locator.native_para_id);
    // Hints come from the paragraph mark's properties first and then from the runs in order. A
    // lang element without attributes still adds an entry.
    ASSERT_EQ(p.language_hints.size(), 3u);
    EXPECT_EQ(p.language_hints[0].val, "en-GB");
    EXPECT_EQ(p.language_hints[1].east_asia, "zh-CN");
    EXPECT_FALSE(p.language_hints[2].val);
    // An empty ind element gives a present but empty record, while a missing spacing element gives
    // no record.
    EXPECT_EQ(doc.blocks[1].indentation, IRIndentation{});
    EXPECT_FALSE(doc.blocks[1].spacing);
    EXPECT_TRUE(doc.blocks[1].breaks.empty());
    EXPECT_EQ(body_error("<w:p><w:pPr><w:pageBreakBefore w:val=\"yes\"/></w:pPr></w:p>").code,
              Code::INVALID_DIRECT_SIGNAL);
    // Both paragraphs have the same text and sit at p[1]. The native paragraph id on the first one
    // must still lead to a different block id.
    EXPECT_NE(p.id, parse_body("<w:p><w:r><w:t>x</w:t></w:r></w:p>").blocks[0].id);
}

TEST(DocxParser, DirectSignals) {
    const auto doc = parse_body(
        "<w:p><w:r><w:rPr><w:b/><w:i w:val=\"0\"/><w:u w:val=\"double\"/></w:rPr></w:r>"
        "<w:r><w:rPr><w:u w:val=\"none\"/></w:rPr></w:r><w:r><w:rPr><w:u/></w:rPr></w:r><w:r/></w:p>");
    const auto& r = doc.blocks[0].runs;
    // A bare b element means true and "0" means false. For underline, a value other than "none"
    // sets the flag and is also kept as written.
    EXPECT_EQ(r[0].bold, true);
    EXPECT_EQ(r[0].italic, false);
    EXPECT_EQ(r[0].underline, true);
    EXPECT_EQ(r[0].underline_value, "double");
    EXPECT_EQ(r[1].underline, false);
    EXPECT_EQ(r[1].underline_value, "none");
    // A u element without a value says nothing about underline, so both fields stay unset.
    EXPECT_FALSE(r[2].underline);
    EXPECT_FALSE(r[2].underline_value);
    EXPECT_FALSE(r[3].bold);
    EXPECT_EQ(r[3].effective_bold, false);
    // The direct flag is unset, yet the effective one is a definite false, because nothing in the
    // chain turns bold on.
    struct Case {
        const char* rpr;
        const char* message;
    };
    // Accepted values are case-sensitive, and an empty value is an error, not a default. In the
    // last case both elements are bad and the underline error is the one reported.
    for (const Case& c : {Case{"<w:b w:val=\"\"/>", "Invalid direct boolean formatting signal."},
                          Case{"<w:b w:val=\"TRUE\"/>", "Invalid direct boolean formatting signal."},
                          Case{"<w:u w:val=\"Double\"/>", "Invalid underline formatting signal."},
                          Case{"<w:u w:val=\"\"/><w:b w:val=\"x\"/>", "Invalid underline formatting signal."}}) {
        const auto e = body_error(std::string("<w:p><w:r><w:rPr>") + c.rpr + "</w:rPr></w:r></w:p>");
        EXPECT_EQ(e.code, Code::INVALID_DIRECT_SIGNAL) << c.rpr;
        EXPECT_EQ(e.message, c.message) << c.rpr;
    }
}

TEST(DocxParser, EffectiveFormatThroughStyles) {
    const std::string styles = docx_fixture::styles(
        "<w:docDefaults><w:rPrDefault><w:rPr><w:u w:val=\"single\"/></w:rPr></w:rPrDefault></w:docDefaults>"
        "<w:style w:type=\"paragraph\" w:styleId=\"Base\"><w:name w:val=\"Base\"/><w:rPr><w:i/><w:b/></w:rPr></w:style>"
        "<w:style w:type=\"paragraph\" w:styleId=\"Speech\" w:default=\"1\"><w:name w:val=\"Speech\"/>"
        "<w:basedOn w:val=\"Base\"/><w:rPr><w:i w:val=\"false\"/></w:rPr></w:style>"
        "<w:style w:type=\"character\" w:styleId=\"Strong\"><w:basedOn w:val=\"Strong2\"/><w:rPr><w:b/>"
        "<w:u w:val=\"none\"/></w:rPr></w:style>"
        "<w:style w:type=\"character\" w:styleId=\"Strong2\"><w:rPr><w:b/></w:rPr></w:style>"
        "<w:style w:type=\"character\" w:styleId=\"Flip\"><w:rPr><w:b/></w:rPr></w:style>"
        "<w:style w:type=\"paragraph\" w:styleId=\"Loop1\"><w:basedOn w:val=\"Loop2\"/></w:style>"
        "<w:style w:type=\"paragraph\" w:styleId=\"Loop2\"><w:basedOn w:val=\"Loop1\"/></w:style>"
        "<w:style w:type=\"table\" w:styleId=\"Grid\"/>");
    const auto doc = parse_body(
        "<w:p><w:r><w:t>a</w:t></w:r><w:r><w:rPr><w:rStyle w:val=\"Flip\"/></w:rPr></w:r>"
        "<w:r><w:rPr><w:rStyle w:val=\"Strong\"/></w:rPr></w:r>"
        "<w:r><w:rPr><w:rtl/><w:bCs w:val=\"0\"/></w:rPr></w:r>"
        "<w:r><w:rPr><w:rStyle w:val=\"Missing\"/><w:u w:val=\"dash\"/></w:rPr></w:r></w:p>"
        "<w:p><w:pPr><w:pStyle w:val=\"Nope\"/></w:pPr><w:r><w:rPr><w:rStyle w:val=\"Gone\"/></w:rPr></w:r></w:p>"
        "<w:tbl><w:tblPr><w:tblStyle w:val=\"Grid\"/></w:tblPr><w:tr><w:tc><w:p><w:r/><w:r><w:rPr><w:b/></w:rPr></w:r>"
        "</w:p></w:tc></w:tr></w:tbl>",
        styles);
    const auto& r = doc.blocks[0].runs;
    // The optionals keep three answers apart: on, off, and unknown when a style cannot be
    // resolved.
    const auto fmt = [](const IRRun& run) {
        return std::vector<std::optional<bool>>{run.effective_bold, run.effective_italic, run.effective_underline};
    };
    using V = std::vector<std::optional<bool>>;
    // Base turns bold and italic on, and Speech, based on Base, turns italic off again. That
    // leaves bold true and italic false before any character style applies.
    EXPECT_EQ(fmt(r[0]), (V{true, false, true}));  // default paragraph style over Base, doc default underline
    EXPECT_EQ(fmt(r[1]), (V{false, false, true}));  // character style flips bold
    // Strong and its parent Strong2 each flip bold, so it goes from true to false and back to
    // true. Underline does not flip: the value "none" simply replaces the inherited one.
    EXPECT_EQ(fmt(r[2]), (V{true, false, false}));  // two flips; character underline none
    EXPECT_EQ(fmt(r[3]), (V{false, false, true}));  // complex script reads bCs
    // A missing character style might have flipped bold or italic, so both become unknown.
    // Underline stays known because the run sets it directly.
    EXPECT_EQ(fmt(r[4]), (V{std::nullopt, std::nullopt, true}));  // unresolved character style
    EXPECT_EQ(r[4].style, IRStyleRef{"Missing"});
    const auto& p1 = doc.blocks[1];
    EXPECT_EQ(p1.paragraph_style, IRStyleRef{"Nope"});
    // Neither the paragraph style nor the run style resolves and nothing is set directly, so all
    // three stay unknown, even underline, which the document defaults would set.
    EXPECT_EQ(fmt(p1.runs[0]), (V{std::nullopt, std::nullopt, std::nullopt}));
    const auto& cell = doc.blocks[2].runs;
    // The table style is unknown; the default paragraph style then sets bold and italic outright.
    EXPECT_EQ(fmt(cell[0]), (V{true, false, std::nullopt}));
    // Direct bold on the run settles the value.
    EXPECT_EQ(cell[1].effective_bold, true);
    // The paragraph's warning comes before its run's.
    std::vector<Code> unresolved;
    for (const auto& d : doc.diagnostics) {
        if (d.code == Code::STYLE_REFERENCE_UNRESOLVED) unresolved.push_back(d.code);
    }
    // One warning each for Missing, Nope and Gone. The missing reference in the first paragraph
    // takes index 0, which is why the checks below start at 1.
    EXPECT_EQ(unresolved.size(), 3u);
    EXPECT_EQ(doc.diagnostics[1].source_refs[0].path, BODY_P + "2]");
    EXPECT_EQ(doc.diagnostics[2].source_refs[0].path, BODY_P + "2]/w:r[1]");
    EXPECT_EQ(doc.blocks[0].runs[2].style->definition_locator->part, "word/styles.xml");

    // The cycle is found only when a run needs its effective format. The same style on a paragraph
    // without runs, tested next, parses without error.
    EXPECT_EQ(body_error("<w:p><w:pPr><w:pStyle w:val=\"Loop1\"/></w:pPr><w:r/></w:p>", styles).message,
              "Style inheritance cycle is unsupported.");
    EXPECT_NO_THROW(parse_body("<w:p><w:pPr><w:pStyle w:val=\"Loop1\"/></w:pPr></w:p>", styles));
}

TEST(DocxParser, StyleTableConstructionFailures) {
    struct Case {
        std::string styles;
        const char* message;
    };
    const std::vector<Case> cases = {
        {"<w:numbering xmlns:w=\"" + std::string(docx_fixture::W_NS) + "\"/>",
         "Related Word part uses an unsupported root/profile."},
        {docx_fixture::styles("<w:style w:type=\"paragraph\"/>"), "Missing or duplicate style definition identity."},
        {docx_fixture::styles("<w:style w:type=\"paragraph\" w:styleId=\"A\"/><w:style w:type=\"paragraph\" w:styleId=\"A\"/>"),
         "Missing or duplicate style definition identity."},
        {docx_fixture::styles("<w:style w:type=\"paragraph\" w:styleId=\"A\" w:default=\"1\"/>"
                              "<w:style w:type=\"paragraph\" w:styleId=\"B\" w:default=\"on\"/>"),
         "Multiple default styles of the same type are unsupported."},
    };
    // The body uses none of these styles, so the failures come from building the style table, not
    // from looking a style up.
    for (const auto& c : cases) {
        const auto e = body_error(P("x"), c.styles);
        EXPECT_EQ(e.code, Code::UNSUPPORTED_PROFILE);
        EXPECT_EQ(e.message, c.message);
    }
    // Identifiers and defaults are separate for each style type, so A may exist as both a
    // paragraph and a character style. "yes" does not mark a default, so B does not compete with
    // A, and it raises no error either.
    EXPECT_NO_THROW(parse_body(P("x"), docx_fixture::styles(
                                           "<w:style w:type=\"paragraph\" w:styleId=\"A\" w:default=\"1\"/>"
                                           "<w:style w:type=\"character\" w:styleId=\"A\" w:default=\"1\"/>"
                                           "<w:style w:type=\"paragraph\" w:styleId=\"B\" w:default=\"yes\"/>")));
}

TEST(DocxParser, NumberingResolution) {
    // Level 2 is defined twice on purpose. That does no harm until a paragraph asks for it, as the
    // check near the end of this test does.
    const std::string numbering = docx_fixture::numbering(
        "<w:abstractNum w:abstractNumId=\"5\"><w:lvl w:ilvl=\"0\"><w:start w:val=\"3\"/></w:lvl>"
        "<w:lvl w:ilvl=\"2\"/><w:lvl w:ilvl=\"2\"/></w:abstractNum>"
        "<w:num w:numId=\"1\"><w:abstractNumId w:val=\"5\"/></w:num>"
        "<w:num w:numId=\"2\"><w:abstractNumId w:val=\"5\"/><w:lvlOverride w:ilvl=\"0\"><w:startOverride w:val=\"7\"/>"
        "</w:lvlOverride><w:lvlOverride w:ilvl=\"1\"><w:lvl w:ilvl=\"9\"><w:start w:val=\"4\"/></w:lvl></w:lvlOverride></w:num>");
    const auto num = [](const std::string& inner) { return "<w:p><w:pPr><w:numPr>" + inner + "</w:numPr></w:pPr></w:p>"; };
    const auto doc = parse_body(num("<w:ilvl w:val=\"0\"/><w:numId w:val=\"1\"/>") +
                                    num("<w:ilvl w:val=\"0\"/><w:numId w:val=\"2\"/>") +
                                    num("<w:ilvl w:val=\"1\"/><w:numId w:val=\"2\"/>") + num("<w:numId w:val=\"0\"/>") +
                                    num("<w:numId w:val=\"9\"/><w:ilvl w:val=\"0\"/>") + num("<w:numId w:val=\"1\"/>") +
                                    "<w:p/>",
                                "", numbering);
    const auto& a = *doc.blocks[0].numbering;
    EXPECT_EQ(a.abstract_num_id, "5");
    EXPECT_EQ(a.start, "3");
    EXPECT_TRUE(a.definition_locator && a.level_locator);
    EXPECT_FALSE(a.override_locator);
    const auto& b = *doc.blocks[1].numbering;
    // The override's start value is reported next to the level's own start and does not replace
    // it.
    EXPECT_EQ(b.start, "3");
    EXPECT_EQ(b.start_override, "7");
    EXPECT_TRUE(b.override_locator);
    const auto& c = *doc.blocks[2].numbering;
    // The override is for level 1, but the level inside it says 9. The override's own ilvl
    // decides, so a paragraph at level 1 gets this start of 4.
    EXPECT_EQ(c.start, "4");
    EXPECT_EQ(c.level_locator->part, "word/numbering.xml");
    // A numId of 0 is kept as written and gives no warning, although no such definition exists.
    EXPECT_EQ(doc.blocks[3].numbering->num_id, "0");
    // An unknown numId or a missing ilvl leaves the reference unresolved with a warning, and the
    // parse goes on. The warning paths collected below point at the numPr element of those two
    // paragraphs.
    EXPECT_FALSE(doc.blocks[4].numbering->abstract_num_id);
    EXPECT_FALSE(doc.blocks[5].numbering->level);
    EXPECT_FALSE(doc.blocks[6].numbering);
    std::vector<std::string> warned;
    for (const auto& d : doc.diagnostics) {
        if (d.code == Code::NUMBERING_REFERENCE_UNRESOLVED) warned.push_back(d.source_refs[0].path);
    }
    EXPECT_EQ(warned, (std::vector<std::string>{BODY_P + "5]/w:pPr[1]/w:numPr[1]", BODY_P + "6]/w:pPr[1]/w:numPr[1]"}));
    EXPECT_EQ(body_error(num("<w:ilvl w:val=\"2\"/><w:numId w:val=\"1\"/>"), "", numbering).message,
              "Duplicate numbering level.");
    // Unlike a repeated level, a repeated numId fails at once, even though the body uses no
    // numbering.
    EXPECT_EQ(body_error(P("x"), "",
                         docx_fixture::numbering("<w:num w:numId=\"1\"/><w:num w:numId=\"1\"/>")).message,
              "Missing or duplicate numbering identity.");
    // No numbering definitions are supplied here, and the reference still gives one warning, not
    // an error.
    const auto none = parse_body(num("<w:ilvl w:val=\"0\"/><w:numId w:val=\"3\"/>"));
    const auto found = codes(none);
    EXPECT_EQ(std::count(found.begin(), found.end(), Code::NUMBERING_REFERENCE_UNRESOLVED), 1);
}

TEST(DocxParser, MetricsRecordIsLogged) {
    std::vector<leafmill::log::Attributes> records;
    // The sink sees whatever is logged while it is set, so it filters by logger, message and level
    // and copies only the attributes of the completion record.
    leafmill::log::set_record_sink([&](leafmill::log::Level level, std::string_view logger, std::string_view message,
                                       const leafmill::log::Attributes& attrs) {
        if (logger == PARSER_LOGGER && message == "DOCX neutral ingestion completed" &&
            level == leafmill::log::Level::Info) {
            records.push_back(attrs);
        }
    });
    const std::string comment = "<w:commentRangeStart/><w:commentRangeEnd/>";
    const auto doc = parse_body("<w:tbl><w:tr><w:tc>" + P("a") + "</w:tc></w:tr></w:tbl><w:p>" + comment +
                                "<w:r/><w:r/></w:p>");
    // The sink holds a reference to the local vector, so it is removed before the fatal assertion
    // below can leave the test.
    leafmill::log::set_record_sink({});
    ASSERT_EQ(records.size(), 1u);
    const auto& m = records[0]["ingestion_metrics"];
    EXPECT_EQ(m["blocks"], 2);
    EXPECT_EQ(m["runs"], 3);
    EXPECT_EQ(m["package_bytes"], doc.source.byte_length);
    // Entries are pairs of code and count, so the two comment markers collapse into one entry with
    // the number 2.
    EXPECT_EQ(m["diagnostics_by_code"].dump(), R"([["COMMENT_PRESENT",2],["TABLE_FLATTENED",1]])");
    EXPECT_EQ(m["parser"]["name"], "zyl-ooxml");
    // The table comes first in the body, yet its warning comes last. Warnings of different kinds
    // are therefore not strictly in source order.
    EXPECT_EQ(codes(doc), (std::vector<Code>{Code::COMMENT_PRESENT, Code::COMMENT_PRESENT, Code::TABLE_FLATTENED}));
}

TEST(DocxParser, SameBytesGiveEqualDocuments) {
    const auto d = Docx::with_body(P("a") + P("b"));
    // Compares whole documents, so anything that varies between runs, such as a timing, must stay
    // out of DocumentIR.
    EXPECT_EQ(parse(d), parse(d));
}

TEST(DocxParser, EntityExpansionThroughAttributesIsRefusedQuickly) {
    const std::string bytes = Docx::with_body("").set("word/document.xml", docx_fixture::entity_attribute_document()).bytes();
    // Keeps the input small, so a slow parse could only come from expanding the entities and not
    // from reading a large file.
    EXPECT_LT(bytes.size(), 200000u);
    // The clock starts after the package is built, so only the parse counts against the two-second
    // limit.
    const auto started = monotonic_seconds();
    const auto e = error_of([&] { parse_docx(bytes, "entities.docx"); });
    EXPECT_EQ(e.code, Code::UNSAFE_XML);
    EXPECT_EQ(e.part, "word/document.xml");
    EXPECT_LT(monotonic_seconds() - started, 2.0);
}
