/*
 * Checks parse_ppt from the file name and bytes it is given to the pages, frames, paragraphs, runs
 * and diagnostics it returns. A few tests read presentations written by LibreOffice; the others
 * start from Deck::of, which makes a complete package around the given slides. A test then
 * replaces or removes entries in the deck's parts, and zip writes the result, so changes have to
 * be made before that call. Refusals are compared as code and message through refusal and
 * refusal_of, and diagnostics as short strings through codes.
 */
#include "app/leafmill/ppt/parser.h"

#include "tests/app/leafmill/ppt/ppt_fixture.h"

#include <gtest/gtest.h>

#include <functional>
#include <unordered_set>

namespace {

using leafmill::ppt::Diagnostic;
using leafmill::ppt::parse_ppt;
using leafmill::ppt::ParseOptions;
using leafmill::ppt::PptDocumentIR;
using leafmill::ppt::PptIngestionError;
using ppt_fixture::Deck;
using ppt_fixture::run;
using ppt_fixture::shape;
using ppt_fixture::slide;

// Only PptIngestionError is turned into a string. Another exception escapes and fails the test, so
// parse_ppt itself has to turn archive and XML failures into this type.
std::string refusal(const std::function<void()>& action) {
    try {
        action();
        return "ok";
    } catch (const PptIngestionError& e) {
        return e.code() + " " + e.message();
    }
}

// The fixed name has a valid extension, so a refusal can only come from the deck or the options.
std::string refusal_of(const Deck& deck, const std::optional<ParseOptions>& options = std::nullopt) {
    const std::string bytes = deck.zip();
    return refusal([&] { (void)parse_ppt(bytes, "deck.pptx", options); });
}

PptDocumentIR parse(const Deck& deck) { return parse_ppt(deck.zip(), "deck.pptx"); }

// Each entry is the code, "@" and the page, with "-" where the diagnostic has no page, as in
// "HIDDEN_SLIDE@2". Order and repeats are kept, so comparing the whole list checks both.
std::vector<std::string> codes(const PptDocumentIR& ir) {
    std::vector<std::string> out;
    for (const auto& d : ir.diagnostics) out.push_back(d.code + "@" + (d.page ? std::to_string(*d.page) : "-"));
    return out;
}

// Made by: libreoffice -env:UserInstallation=file:///<tmp> --headless --convert-to pptx three_scenes.fodp
// (LibreOffice 7.4); slide two is hidden, slide three has a line break and
// speaker notes.
TEST(PptReader, ReadsAPresentationWrittenByLibreOffice) {
    const std::string bytes = ppt_fixture::read_fixture("three_scenes.pptx");
    ASSERT_FALSE(bytes.empty());
    // The name is a Windows path with its extension in upper case: the folders must be cut at the
    // backslash and the extension accepted as it is.
    const PptDocumentIR ir = parse_ppt(bytes, "C:\\shows\\Three_Scenes.PPTX");
    EXPECT_EQ(ir.basename, "Three_Scenes.PPTX");
    EXPECT_EQ(ir.byte_length, static_cast<std::int64_t>(bytes.size()));
    EXPECT_EQ(ir.width_emu, 10080625);
    EXPECT_EQ(ir.height_emu, 5670550);
    ASSERT_EQ(ir.pages.size(), 3u);
    EXPECT_EQ(ir.pages[0].native_id, "256");
    EXPECT_EQ(ir.pages[2].part, "ppt/slides/slide3.xml");
    ASSERT_EQ(ir.pages[0].frames.size(), 1u);
    // A step in a path carries no index when the element is the only one of its name among its
    // siblings. The second paragraph below therefore reads a:p[2], while its single run stays a:r.
    EXPECT_EQ(ir.pages[0].frames[0].path, "/p:sld/p:cSld/p:spTree/p:sp/p:txBody");
    ASSERT_EQ(ir.pages[0].frames[0].paragraphs.size(), 2u);
    EXPECT_EQ(ir.pages[0].frames[0].paragraphs[0].text, "MARIA: Good evening.");
    EXPECT_EQ(ir.pages[0].frames[0].paragraphs[1].text, "JOHN: Caf\xC3\xA9 au lait?");
    EXPECT_EQ(ir.pages[0].frames[0].paragraphs[1].runs[0].path, "/p:sld/p:cSld/p:spTree/p:sp/p:txBody/a:p[2]/a:r");
    EXPECT_FALSE(ir.pages[0].hidden);
    EXPECT_TRUE(ir.pages[1].hidden);
    const auto& line = ir.pages[2].frames[0].paragraphs[0];
    EXPECT_EQ(line.text, "First line\nsecond line");
    ASSERT_EQ(line.runs.size(), 3u);
    // The break becomes a run of its own between the two text runs, so joining the runs in order
    // gives the paragraph text. Indexes count per element name: the second text run is a:r[2]
    // although it is the third child run.
    EXPECT_EQ(line.runs[1].text, "\n");
    EXPECT_EQ(line.runs[1].path, "/p:sld/p:cSld/p:spTree/p:sp/p:txBody/a:p/a:br");
    EXPECT_EQ(line.runs[2].path, "/p:sld/p:cSld/p:spTree/p:sp/p:txBody/a:p/a:r[2]");
    const auto got = codes(ir);
    EXPECT_NE(std::find(got.begin(), got.end(), "HIDDEN_SLIDE@2"), got.end());
    EXPECT_NE(std::find(got.begin(), got.end(), "NOTES_OMITTED@3"), got.end());
    // Slide three must be the one place where notes are reported, whatever the rest of the code
    // says.
    EXPECT_EQ(std::count_if(got.begin(), got.end(), [](const std::string& c) { return c.rfind("NOTES", 0) == 0; }), 1);
    for (const auto& page : ir.pages) {
        for (const auto& frame : page.frames) {
            for (const auto& p : frame.paragraphs) EXPECT_EQ(p.text.find("Secret"), std::string::npos);
        }
    }
}

// Made as above from slide_transitions.fodp: LibreOffice writes slide
// transitions as markup-compatibility alternate content, which is refused.
TEST(PptReader, AlternateContentFromARealFileIsRefused) {
    const std::string bytes = ppt_fixture::read_fixture("slide_transitions.pptx");
    // One slide feature stops the whole presentation; the slide is not skipped and no partial
    // result is returned.
    EXPECT_EQ(refusal([&] { (void)parse_ppt(bytes, "t.pptx"); }),
              "UNSUPPORTED_PROFILE Strict or alternate presentation markup is unsupported.");
}

TEST(PptReader, NamesAndLegacySignature) {
    const std::string legacy = "UNSUPPORTED_FORMAT Save legacy or encrypted presentations as an unencrypted .pptx file.";
    const std::string good = Deck::of({slide(shape({run("x")}))}).zip();
    struct Case {
        std::string name;
        std::string data;
        std::string expected;
    };
    // The extension is looked for after the last slash of either kind, so "folder.pptx/" has an
    // empty file name and is refused. Data beginning with the eight bytes of the legacy signature
    // is refused even under a .pptx name. Text that is no archive, and empty data, come back as a
    // malformed package.
    const std::vector<Case> cases = {
        {"a\\b\\Show.PPTX", good, "ok"},
        {"show.ppt", good, legacy},
        {"show.pptx.bak", good, legacy},
        {"folder.pptx/", good, legacy},
        {"show.pptx", std::string("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8) + "rest", legacy},
        {"show.pptx", "not a zip", "INVALID_PACKAGE The PPTX package is malformed or unreadable."},
        {"show.pptx", "", "INVALID_PACKAGE The PPTX package is malformed or unreadable."},
    };
    for (const auto& c : cases) EXPECT_EQ(refusal([&] { (void)parse_ppt(c.data, c.name); }), c.expected) << c.name;
    // Both kinds of slash may be mixed in one name.
    EXPECT_EQ(parse_ppt(good, "a\\b/Show.PPTX").basename, "Show.PPTX");
}

TEST(PptReader, PresentationPartChecks) {
    const std::string macro = "application/vnd.ms-powerpoint.presentation.macroEnabled.main+xml";
    const std::string only = "UNSUPPORTED_FORMAT Only non-macro PPTX presentations are supported.";
    struct Case {
        const char* why;
        std::function<void(Deck&)> change;
        std::string expected;
    };
    // Each change touches one part of a deck that parses without it, so the refusal has only that
    // one cause.
    const std::vector<Case> cases = {
        {"macro-enabled", [&](Deck& d) { d.parts["[Content_Types].xml"] = ppt_fixture::content_types(macro); }, only},
        {"declared twice",
         [&](Deck& d) {
             // Both declarations name the same part with the same correct type. Repeating it is
             // still refused, so the main part must be declared just once.
             d.parts["[Content_Types].xml"] = ppt_fixture::content_types(
                 ppt_fixture::MAIN_TYPE, "<Override PartName=\"/ppt/presentation.xml\" ContentType=\"" +
                                             ppt_fixture::MAIN_TYPE + "\"/>");
         },
         only},
        {"declared by extension only",
         [&](Deck& d) {
             // The default gives the presentation part the right type by its extension, but only
             // an Override naming the part itself is accepted.
             d.parts["[Content_Types].xml"] =
                 "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\"><Default "
                 "Extension=\"xml\" ContentType=\"" + ppt_fixture::MAIN_TYPE + "\"/></Types>";
         },
         only},
        {"no office-document relationship", [](Deck& d) { d.parts["_rels/.rels"] = ppt_fixture::rels({}); },
         "INVALID_PACKAGE Presentation relationship is missing."},
        {"a Word root", [](Deck& d) { d.parts["ppt/presentation.xml"] = "<w:document xmlns:w=\"urn:w\"/>"; },
         "UNSUPPORTED_FORMAT Input is not a Transitional PPTX presentation."},
    };
    for (const auto& c : cases) {
        // A fresh deck for each case keeps one change from reaching the next.
        Deck d = Deck::of({slide(shape({run("x")}))});
        c.change(d);
        EXPECT_EQ(refusal_of(d), c.expected) << c.why;
    }
}

TEST(PptReader, SlideDimensions) {
    struct Case {
        std::string size;
        std::string expected;
    };
    const std::string invalid = "INVALID_PACKAGE Invalid slide dimensions.";
    // The numbers are read as integers with blanks around them and a leading plus allowed. Values
    // that are read but are not positive, and a missing one, count as invalid dimensions. Text
    // such as "wide" or "12.5" fails while being read and so comes out as a malformed package.
    const std::vector<Case> cases = {
        {"<p:sldSz cx=\" +9144000 \" cy=\"6858000\"/>", "ok"},
        {"<p:sldSz cx=\"9144000\"/>", invalid},
        {"<p:sldSz cx=\"-1\" cy=\"6858000\"/>", invalid},
        {"<p:sldSz cx=\"0\" cy=\"6858000\"/>", invalid},
        {"<p:sldSz cx=\"wide\" cy=\"6858000\"/>", "INVALID_PACKAGE The PPTX package is malformed or unreadable."},
        {"<p:sldSz cx=\"12.5\" cy=\"6858000\"/>", "INVALID_PACKAGE The PPTX package is malformed or unreadable."},
        {"", "INVALID_PACKAGE Slide dimensions are missing."},
    };
    // The decks have no slides, so nothing but the size element decides the outcome.
    for (const auto& c : cases) EXPECT_EQ(refusal_of(Deck::of({}, c.size)), c.expected) << c.size;
    // Being accepted is not enough: the blanks and the sign must leave the plain value.
    EXPECT_EQ(parse(Deck::of({}, "<p:sldSz cx=\" +9144000 \" cy=\"7\"/>")).width_emu, 9144000);
}

TEST(PptReader, SlideListAndIdentities) {
    // The presentation part is rewritten without a slide list, which differs from an empty list
    // but has to give the same result.
    Deck none = Deck::of({});
    none.parts["ppt/presentation.xml"] = "<p:presentation xmlns:p=\"" + ppt_fixture::P_NS +
                                         "\"><p:sldSz cx=\"1\" cy=\"1\"/></p:presentation>";
    EXPECT_TRUE(parse(none).pages.empty()) << "no slide list, no pages, no failure";

    ParseOptions two;
    // Two slides under a limit of two pass, so the limit itself is still allowed.
    two.max_slides = 2;
    const Deck deck2 = Deck::of({slide(""), slide("")});
    EXPECT_EQ(refusal_of(deck2, two), "ok");
    Deck deck3 = Deck::of({slide(""), slide(""), slide("")});
    deck3.parts.erase("ppt/slides/slide1.xml");
    deck3.parts["ppt/slides/slide1.xml"] = "<broken";  // never read: the count is held first
    EXPECT_EQ(refusal_of(deck3, two), "RESOURCE_LIMIT PPT ingestion resource limit exceeded.");

    const std::string invalid = "INVALID_PACKAGE Invalid slide identity or relationship.";
    // The list is swapped while the slides and the relationships stay: rId1 and rId2 lead to the
    // slides "one" and "two", and rIdM to the master.
    auto with_list = [](const std::string& list) {
        Deck d = Deck::of({slide(shape({run("one")})), slide(shape({run("two")}))});
        d.parts["ppt/presentation.xml"] = "<p:presentation xmlns:p=\"" + ppt_fixture::P_NS + "\" xmlns:r=\"" +
                                          ppt_fixture::R_NS + "\"><p:sldIdLst>" + list +
                                          "</p:sldIdLst><p:sldSz cx=\"1\" cy=\"1\"/></p:presentation>";
        return d;
    };
    // These four lists repeat an id, leave it out, name a relationship that does not exist, and
    // name one of the wrong kind. All get the same refusal.
    EXPECT_EQ(refusal_of(with_list("<p:sldId id=\"5\" r:id=\"rId1\"/><p:sldId id=\"5\" r:id=\"rId2\"/>")), invalid);
    EXPECT_EQ(refusal_of(with_list("<p:sldId r:id=\"rId1\"/>")), invalid);
    EXPECT_EQ(refusal_of(with_list("<p:sldId id=\"5\" r:id=\"rId9\"/>")), invalid);
    EXPECT_EQ(refusal_of(with_list("<p:sldId id=\"5\" r:id=\"rIdM\"/>")), invalid) << "a master, not a slide";
    // Ids must differ but relationships may repeat: the same slide listed twice gives two pages
    // with one part name and equal text.
    const PptDocumentIR same = parse(with_list("<p:sldId id=\"5\" r:id=\"rId2\"/><p:sldId id=\"6\" r:id=\"rId2\"/>"));
    ASSERT_EQ(same.pages.size(), 2u);
    EXPECT_EQ(same.pages[0].part, same.pages[1].part);
    EXPECT_EQ(same.pages[1].frames[0].paragraphs[0].text, "two");

    // The relationship has the slide type, but the part it leads to holds a layout, so the root
    // element is tested as well.
    Deck wrong_root = Deck::of({"<p:sldLayout xmlns:p=\"" + ppt_fixture::P_NS + "\"/>"});
    EXPECT_EQ(refusal_of(wrong_root), "INVALID_PACKAGE Invalid slide root.");
}

TEST(PptReader, HiddenSlidesAndEmptyText) {
    struct Case {
        std::string show;
        bool hidden;
    };
    // Only "0" and "false" in lower case hide a slide. "False" is left visible, and a missing
    // attribute means shown.
    const std::vector<Case> cases = {{" show=\"0\"", true}, {" show=\"false\"", true}, {" show=\"False\"", false},
                                     {" show=\"1\"", false}, {"", false}};
    for (const auto& c : cases) {
        // The attribute goes on the second slide so that the diagnostic has to carry page 2 and
        // not simply the first page.
        const PptDocumentIR ir = parse(Deck::of({slide(shape({run("a")})), slide(shape({run("b")}), c.show)}));
        EXPECT_EQ(ir.pages[1].hidden, c.hidden) << c.show;
        const auto got = codes(ir);
        EXPECT_EQ(std::find(got.begin(), got.end(), "HIDDEN_SLIDE@2") != got.end(), c.hidden) << c.show;
    }
    // The first paragraph has two runs of blanks around a break and the second is empty. White
    // space does not count as text, so the page is reported as having none, yet all three runs
    // stay in the model.
    const PptDocumentIR blank = parse(Deck::of({slide(shape({run("  ") + "<a:br/>" + run(" "), ""}))}));
    EXPECT_EQ(codes(blank), std::vector<std::string>{"NO_TEXT@1"});
    ASSERT_EQ(blank.pages[0].frames[0].paragraphs.size(), 2u);
    EXPECT_EQ(blank.pages[0].frames[0].paragraphs[0].runs.size(), 3u) << "the frames and runs are kept";
    EXPECT_TRUE(blank.pages[0].frames[0].paragraphs[1].runs.empty());
    EXPECT_EQ(blank.pages[0].frames[0].paragraphs[1].text, "");
}

TEST(PptReader, RunsFieldsAndBreaks) {
    const std::string field = "<a:fld id=\"{1}\" type=\"slidenum\"><a:t>7</a:t></a:fld>";
    // The second paragraph holds two fields showing 7, a field without text and an empty run. The
    // third has only property elements, which give no runs.
    const PptDocumentIR ir = parse(Deck::of({slide(shape(
        {run("A") + "<a:br/>" + run("B"), field + field + "<a:fld id=\"{2}\" type=\"datetime\"/>" + "<a:r/>",
         "<a:pPr/><a:endParaRPr/>"}))}));
    const auto& paragraphs = ir.pages[0].frames[0].paragraphs;
    ASSERT_EQ(paragraphs.size(), 3u);
    EXPECT_EQ(paragraphs[0].text, "A\nB");
    EXPECT_EQ(paragraphs[0].runs[1].text, "\n");
    // A field contributes the text stored with it, here "7" twice; nothing is calculated from the
    // field type.
    EXPECT_EQ(paragraphs[1].text, "77");
    ASSERT_EQ(paragraphs[1].runs.size(), 4u) << "a field without text and a run without text are runs";
    EXPECT_EQ(paragraphs[1].runs[2].text, "");
    EXPECT_EQ(paragraphs[1].runs[2].path, "/p:sld/p:cSld/p:spTree/p:sp/p:txBody/a:p[2]/a:fld[3]");
    // The run has no index although three fields come before it, since only siblings of the same
    // name are counted.
    EXPECT_EQ(paragraphs[1].runs[3].path, "/p:sld/p:cSld/p:spTree/p:sp/p:txBody/a:p[2]/a:r");
    EXPECT_TRUE(paragraphs[2].runs.empty());
    EXPECT_EQ(codes(ir), std::vector<std::string>{"CACHED_FIELD@1"}) << "one field diagnostic for the slide";
}

TEST(PptReader, TextLimitCountsCharacters) {
    // Five characters: "ab", a line break, "\xC3\xA9" (one character) and "d".
    const Deck deck = Deck::of({slide(shape({run("ab") + "<a:br/>"})), slide(shape({run("\xC3\xA9" "d")}))});
    ParseOptions exact;
    exact.max_text = 5;
    EXPECT_EQ(refusal_of(deck, exact), "ok");
    ParseOptions less;
    less.max_text = 4;
    EXPECT_EQ(refusal_of(deck, less), "RESOURCE_LIMIT PPT ingestion resource limit exceeded.");
}

TEST(PptReader, ContentDiagnosticsComeInTheirOrder) {
    // Slide one has its own picture, a bullet, a field and the hidden mark; slide two has only a
    // table with two cells.
    Deck d = Deck::of({slide("<p:pic/>" + shape({"<a:pPr><a:buChar char=\"-\"/></a:pPr>" + run("x"),
                                                  "<a:fld id=\"{1}\"><a:t>1</a:t></a:fld>"}),
                             " show=\"0\""),
                       slide("<p:graphicFrame><a:graphic><a:graphicData uri=\"" +
                             std::string("http://schemas.openxmlformats.org/drawingml/2006/table") +
                             "\"><a:tbl><a:tr><a:tc><a:txBody><a:p>" + run("c1") +
                             "</a:p></a:txBody></a:tc><a:tc><a:txBody><a:p>" + run("c2") +
                             "</a:p></a:txBody></a:tc></a:tr></a:tbl></a:graphicData></a:graphic></p:graphicFrame>")});
    d.parts["ppt/slideLayouts/slideLayout1.xml"] =
        "<p:sldLayout xmlns:p=\"" + ppt_fixture::P_NS + "\" xmlns:a=\"" + ppt_fixture::A_NS +
        "\"><a:t>Click to add title</a:t></p:sldLayout>";
    d.parts["ppt/slideMasters/slideMaster1.xml"] =
        "<p:sldMaster xmlns:p=\"" + ppt_fixture::P_NS + "\"><p:pic/></p:sldMaster>";
    // This replaces the whole relationships part of slide one, so the layout has to be listed
    // again or the slide would lose its layout and master. The last value of the second entry
    // makes the hyperlink external.
    d.parts["ppt/slides/_rels/slide1.xml.rels"] =
        ppt_fixture::rels({{"rId1", "slideLayout", "../slideLayouts/slideLayout1.xml"},
                           {"rId2", "hyperlink", "https://example.org/", true}});
    const PptDocumentIR ir = parse(d);
    // A code appears once for each slide even with two causes: slide one and the master both hold
    // a picture. On slide one the picture is reported before the template text because the slide
    // is searched before its layout. Slide two has no picture of its own, so that report comes
    // from the master, after the layout's text. The external link belongs to no page and comes
    // last.
    EXPECT_EQ(codes(ir), (std::vector<std::string>{"CACHED_FIELD@1", "NON_TEXT_OMITTED@1", "TEMPLATE_TEXT_OMITTED@1",
                                                   "BULLET_OMITTED@1", "HIDDEN_SLIDE@1", "TEMPLATE_TEXT_OMITTED@2",
                                                   "NON_TEXT_OMITTED@2", "EXTERNAL_LINK_IGNORED@-"}))
        << "a table alone causes nothing; the master's picture reaches every slide";
    // Each table cell is a frame of its own, in reading order, and the path tells the cells apart.
    ASSERT_EQ(ir.pages[1].frames.size(), 2u);
    EXPECT_EQ(ir.pages[1].frames[1].paragraphs[0].text, "c2");
    EXPECT_EQ(ir.pages[1].frames[1].path,
              "/p:sld/p:cSld/p:spTree/p:graphicFrame/a:graphic/a:graphicData/a:tbl/a:tr/a:tc[2]/a:txBody");
    EXPECT_EQ(ir.diagnostics.back().message, "External relationships are not fetched.");
}

TEST(PptReader, SlidesWithoutLayoutAndDefaultNamespacePaths) {
    // The presentation elements use the default namespace and have no prefix. The first shape has
    // no text body and gives no frame, but it still counts for the position of the second.
    Deck d = Deck::of({"<sld xmlns=\"" + ppt_fixture::P_NS + "\" xmlns:a=\"" + ppt_fixture::A_NS +
                       "\"><cSld><spTree><sp/><sp><txBody><a:p>" + run("x") + "</a:p></txBody></sp></spTree></cSld></sld>"});
    // Without its relationships part the slide has no layout, and the master is reached only
    // through one, so the text placed in the master below must cause no diagnostic.
    d.parts.erase("ppt/slides/_rels/slide1.xml.rels");
    d.parts["ppt/slideMasters/slideMaster1.xml"] =
        "<p:sldMaster xmlns:p=\"" + ppt_fixture::P_NS + "\" xmlns:a=\"" + ppt_fixture::A_NS + "\"><a:t>m</a:t></p:sldMaster>";
    const PptDocumentIR ir = parse(d);
    EXPECT_TRUE(ir.diagnostics.empty()) << "no layout: no layout or master scan";
    // Elements without a prefix appear as "*" in the path, since a bare name would not match a
    // namespaced element in XPath. Prefixed elements keep their names, as the next path shows.
    EXPECT_EQ(ir.pages[0].frames[0].path, "/*/*/*/*[2]/*");
    EXPECT_EQ(ir.pages[0].frames[0].paragraphs[0].runs[0].path, "/*/*/*/*[2]/*/a:p/a:r");
}

TEST(PptReader, ModelValuesCompareAndHashByValue) {
    const Deck deck = Deck::of({slide(shape({run("x")}))});
    const PptDocumentIR a = parse(deck);
    // The same deck is parsed again to get a separate object, so equality and equal hashes must
    // come from the contents.
    const PptDocumentIR b = parse(deck);
    EXPECT_EQ(a, b);
    EXPECT_EQ(std::hash<PptDocumentIR>{}(a), std::hash<PptDocumentIR>{}(b));
    EXPECT_EQ(a.ir_version, "0");
    EXPECT_EQ(a.parser, "zyl-presentationml/0.1.0");
    EXPECT_EQ(a.fidelity_profile, "ppt-neutral-v0");
    // A copy is written out by hand with each value as parsed except the path of the single run,
    // four levels down. Equality must therefore compare all the way to the runs.
    const PptDocumentIR moved{a.basename, a.byte_length, a.width_emu, a.height_emu,
                              {leafmill::ppt::PptPage{1, "256", "ppt/slides/slide1.xml", false,
                                                      {leafmill::ppt::PptTextFrame{
                                                          a.pages[0].frames[0].path,
                                                          {leafmill::ppt::PptParagraph{
                                                              "x", {leafmill::ppt::PptRun{"x", "/elsewhere"}}}}}}}},
                              a.diagnostics};
    EXPECT_NE(a, moved) << "one run's path differs";
    // The two equal values fall together and the changed one stays apart, which gives two entries.
    // This needs hash and equality to agree.
    std::unordered_set<PptDocumentIR> set{a, b, moved};
    EXPECT_EQ(set.size(), 2u);
    const Diagnostic whole{"EXTERNAL_LINK_IGNORED", "External relationships are not fetched."};
    EXPECT_FALSE(whole.page.has_value());
}

TEST(PptReader, CancellationDuringTheTextWalk) {
    int calls = 0;
    ParseOptions options;
    // The callback answers true from the 41st call on. The deck must be large enough for the
    // parser to ask that often; with too few runs the parse would finish and the result would be
    // "ok".
    options.is_cancelled = [&] { return ++calls > 40; };
    const Deck deck = Deck::of({slide(shape({run("a"), run("b"), run("c"), run("d"), run("e"), run("f")}))});
    EXPECT_EQ(refusal_of(deck, options), "CANCELLED PPT ingestion cancelled.");
}

}  // namespace

namespace {

// The most slides, all sharing one large master: the master is parsed and
// scanned once, so the parse stays well inside a tight budget and every
// page still carries the master's diagnostics.
TEST(PptReader, SharedMasterOfManySlidesIsScannedOnce) {
    // All the slides are the same text, so the time that the test measures goes into the shared
    // parts and the number of pages.
    std::vector<std::string> slides(2000, slide(shape({run("line")})));
    Deck d = Deck::of(slides);
    std::string master = "<p:sldMaster xmlns:p=\"" + ppt_fixture::P_NS + "\" xmlns:a=\"" + ppt_fixture::A_NS + "\">";
    // Both 7919 and 100003 are prime, so the 50,000 attribute values all differ; for i = 13 the
    // product 102947 leaves 2944. The largest product is about 396 million and fits an int.
    for (int i = 0; i < 50000; ++i) master += "<a:x n=\"" + std::to_string(i * 7919 % 100003) + "\"/>";
    // The picture and the text stand at the very end, so a scan cannot stop early and must pass
    // all 50,000 elements to find them.
    d.parts["ppt/slideMasters/slideMaster1.xml"] = master + "<p:pic/><a:t>m</a:t></p:sldMaster>";
    ParseOptions budget;
    // Scanning the master again for each slide would mean 2000 times 50,000, or 100 million
    // elements, which this budget of ten seconds is there to catch.
    budget.timeout_seconds = 10;
    const PptDocumentIR ir = parse_ppt(d.zip(), "many.pptx", budget);
    ASSERT_EQ(ir.pages.size(), 2000u);
    // Two diagnostics for each of 2000 pages make 4000: results found once must still be reported
    // for each page, and the last one has to carry the last page number.
    EXPECT_EQ(ir.diagnostics.size(), 4000u) << "NON_TEXT_OMITTED and TEMPLATE_TEXT_OMITTED on every page";
    EXPECT_EQ(ir.diagnostics.back().page, 2000);
}

}  // namespace
