#include "app/leafmill/docx/source_view.h"

#include "app/leafmill/docx/parser.h"
#include "app/leafmill/docx/zip_archive.h"
#include "tests/app/leafmill/docx/docx_fixture.h"

#include <gtest/gtest.h>

using namespace leafmill::docx;
using docx_fixture::Docx;

namespace {

std::map<std::string, std::string> unpack(const std::string& bytes, std::vector<std::string>* order = nullptr) {
    ZipReader r(bytes);
    std::map<std::string, std::string> out;
    for (const auto& e : r.entries()) {
        out[e.name] = r.read_all(e);
        if (order) order->push_back(e.name);
    }
    return out;
}

std::string anchor_name(const IRParagraph& p) { return "zyl_source_" + p.id.substr(4); }

}  // namespace

TEST(DocxSourceView, AnchorsEveryBlockAfterItsProperties) {
    auto d = Docx::with_body(
        "<w:p><w:pPr><w:jc w:val=\"left\"/></w:pPr><w:r><w:t>A</w:t></w:r></w:p>"
        "<w:p/><w:p><w:bookmarkStart w:id=\"0\" w:name=\"zyl_source_old\"/><w:bookmarkEnd w:id=\"0\"/>"
        "<w:bookmarkStart w:id=\"2\" w:name=\"keep\"/><w:bookmarkEnd w:id=\"2\"/></w:p>"
        "<w:tbl><w:tr><w:tc><w:p/></w:tc></w:tr></w:tbl>");
    d.set("_rels/.rels", docx_fixture::rels({{docx_fixture::OFFICE_DOC, "word/document.xml"},
                                             {"http://x/link", "http://example.org", "External"}}));
    d.set("notes.xml", "left alone");
    const std::string valid = d.bytes();
    const auto doc = parse_docx(valid, "a.docx");
    // The reader refuses this spelling; the view drops it all the same.
    d.set("_rels/.rels", docx_fixture::rels({{docx_fixture::OFFICE_DOC, "word/document.xml"},
                                             {"http://x/link", "http://example.org", "External"},
                                             {"http://x/link", "http://example.org/2", "eXtErNaL"}}));
    const std::string bytes = d.bytes();
    std::vector<std::string> order_in, order_out;
    const auto before = unpack(bytes, &order_in);
    const auto after = unpack(source_view_package(bytes, doc), &order_out);
    EXPECT_EQ(order_in, order_out);
    EXPECT_EQ(after.at("notes.xml"), "left alone");
    const std::string& xml = after.at("word/document.xml");
    EXPECT_EQ(xml.rfind("<?xml version=\"1.0\" encoding=\"UTF-8\"?>", 0), 0u);
    const std::string first = "<w:pPr><w:jc w:val=\"left\"/></w:pPr><w:bookmarkStart w:id=\"1\" w:name=\"" +
                              anchor_name(doc.blocks[0]) + "\"/><w:bookmarkEnd w:id=\"1\"/>";
    EXPECT_NE(xml.find(first), std::string::npos) << xml;
    EXPECT_NE(xml.find("<w:p><w:bookmarkStart w:id=\"3\" w:name=\"" + anchor_name(doc.blocks[1]) +
                       "\"/><w:bookmarkEnd w:id=\"3\"/></w:p>"),
              std::string::npos);
    EXPECT_NE(xml.find("w:id=\"4\" w:name=\"" + anchor_name(doc.blocks[2])), std::string::npos);
    EXPECT_NE(xml.find("w:id=\"5\" w:name=\"" + anchor_name(doc.blocks[3])), std::string::npos);
    EXPECT_EQ(xml.find("zyl_source_old"), std::string::npos);
    EXPECT_NE(xml.find("<w:bookmarkStart w:id=\"0\"/>"), std::string::npos);
    EXPECT_NE(xml.find("w:name=\"keep\""), std::string::npos);
    EXPECT_EQ(after.at("_rels/.rels").find("example.org"), std::string::npos);
    EXPECT_NE(after.at("_rels/.rels").find("word/document.xml"), std::string::npos);

    // The copy reads back with the same blocks; a second pass unnames the first
    // anchors and adds new ones under fresh ids, so each name stays unique.
    const std::string copy = source_view_package(valid, doc);
    const auto again = parse_docx(copy, "a.docx");
    ASSERT_EQ(again.blocks.size(), doc.blocks.size());
    const auto twice = unpack(source_view_package(copy, again)).at("word/document.xml");
    const std::string name = "w:name=\"" + anchor_name(doc.blocks[0]) + "\"";
    const auto at = twice.find(name);
    ASSERT_NE(at, std::string::npos);
    EXPECT_EQ(twice.find(name, at + 1), std::string::npos);
    EXPECT_NE(twice.find("<w:bookmarkStart w:id=\"1\"/>"), std::string::npos);
    EXPECT_NE(twice.find("w:id=\"6\" " + name), std::string::npos);
}

TEST(DocxSourceView, MissingParagraphIsRefused) {
    const std::string bytes = Docx::with_body("<w:p/>").bytes();
    auto doc = parse_docx(bytes, "a.docx");
    doc.blocks[0].source_locator.path = "/w:document[1]/w:body[1]/w:p[7]";
    try {
        source_view_package(bytes, doc);
        ADD_FAILURE();
    } catch (const std::invalid_argument& e) {
        EXPECT_STREQ(e.what(), "Source paragraph unavailable");
    }
    doc.blocks[0].source_locator.part = "word/absent.xml";
    EXPECT_NO_THROW(source_view_package(bytes, doc));
}

TEST(DocxSourceView, ScreensTheArchiveWithTheReaderLimits) {
    const std::string valid = Docx::with_body("<w:p/>").bytes();
    const auto doc = parse_docx(valid, "a.docx");
    std::string noise;  // hardly compressible
    for (std::uint32_t x = 1; noise.size() < 5000;) noise.push_back(static_cast<char>((x = x * 1103515245u + 12345u) >> 24));
    auto with = [&](const std::string& name, const std::string& content, std::optional<std::uint64_t> declared = {}) {
        ZipReader r(valid);
        ZipWriter w;
        for (const auto& e : r.entries()) w.add(e.name, r.read_all(e));
        ZipWriteEntry extra{name, content};
        extra.uncompressed_size_override = declared;
        w.add(extra);
        return w.finish();
    };
    struct Case {
        std::string bytes;
        ParserLimits limits;
        Code code;
        std::string limit_name;  // empty for a refusal that is not a ceiling
    };
    const std::vector<Case> cases = {
        {valid, ParserLimits{.max_file_bytes = 100}, Code::RESOURCE_LIMIT, "max_file_bytes"},
        {valid, ParserLimits{.max_entries = 2}, Code::RESOURCE_LIMIT, "max_entries"},
        {with("big.bin", noise), ParserLimits{.max_entry_bytes = 4000}, Code::RESOURCE_LIMIT,
         "max_entry_bytes"},
        // The directory understates the size: the read itself is bounded.
        {with("lies.bin", noise + noise, 10), ParserLimits{.max_entry_bytes = 6000},
         Code::RESOURCE_LIMIT, "max_entry_bytes"},
        {with("big.bin", noise), ParserLimits{.max_total_bytes = 4000}, Code::RESOURCE_LIMIT,
         "max_total_bytes"},
        {with("big.bin", std::string(5000, 'x')), ParserLimits{.max_compression_ratio = 50.0}, Code::RESOURCE_LIMIT,
         "max_compression_ratio"},
        {with("word/big.xml", "<a>" + std::string(5000, ' ') + "</a>"),
         ParserLimits{.max_compression_ratio = 1e9, .max_xml_part_bytes = 4000},
         Code::RESOURCE_LIMIT, "max_xml_part_bytes"},
        {with("word/_rels/x.xml.rels", "<!DOCTYPE r [<!ENTITY e \"x\">]><r a=\"&e;\"/>"), ParserLimits{},
         Code::UNSAFE_XML, ""},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        try {
            source_view_package(cases[i].bytes, doc, cases[i].limits);
            ADD_FAILURE() << "case " << i << " was copied";
        } catch (const DocxIngestionError& e) {
            EXPECT_EQ(e.code(), cases[i].code) << i;
            if (!cases[i].limit_name.empty()) {
                ASSERT_TRUE(e.diagnostics().front().details.has_value()) << i;
                EXPECT_EQ(e.diagnostics().front().details->limit_name, cases[i].limit_name) << i;
            }
        }
    }
    EXPECT_NO_THROW(source_view_package(with("big.bin", noise), doc));
}

TEST(DocxSourceView, PrettyPrintedAndDefaultNamespaceParts) {
    const std::string W = docx_fixture::W_NS;
    struct Case {
        const char* label;
        std::string document;
        std::string after_properties;  // the properties element as serialised
        std::string attr_prefix;
    };
    const std::vector<Case> cases = {
        {"prefixed, pretty-printed",
         "<w:document xmlns:w=\"" + W + "\">\n  <w:body>\n    <w:p>\n      <w:pPr>\n        <w:jc w:val=\"left\"/>\n"
         "      </w:pPr>\n      <w:r><w:t>A</w:t></w:r>\n    </w:p>\n  </w:body>\n</w:document>",
         "</w:pPr><w:bookmarkStart", "w:"},
        {"default namespace, pretty-printed",
         "<document xmlns=\"" + W + "\">\n  <body>\n    <p>\n      <pPr>\n        <jc/>\n      </pPr>\n"
         "      <r><t>A</t></r>\n    </p>\n  </body>\n</document>",
         "</pPr><bookmarkStart", "w:"},
        {"default namespace with w taken by another namespace",
         "<document xmlns=\"" + W + "\" xmlns:w=\"urn:other\">\n<body>\n<p>\n<pPr/>\n<r><t>A</t></r>\n</p>\n</body>\n"
         "</document>",
         "<pPr/><bookmarkStart", "w0:"},
    };
    for (const auto& c : cases) {
        const std::string bytes = Docx::with_body("").set("word/document.xml", c.document).bytes();
        const auto doc = parse_docx(bytes, "a.docx");
        ASSERT_EQ(doc.blocks.size(), 1u) << c.label;
        const std::string copy = source_view_package(bytes, doc);
        const std::string xml = unpack(copy).at("word/document.xml");
        EXPECT_NE(xml.find(c.after_properties + " " + c.attr_prefix + "id=\"0\" " + c.attr_prefix + "name=\"" +
                           anchor_name(doc.blocks[0]) + "\"/>"),
                  std::string::npos)
            << c.label << "\n" << xml;
        // The copy reads back, and a second pass reserves the first anchor's id.
        const auto again = parse_docx(copy, "a.docx");
        ASSERT_EQ(again.blocks.size(), 1u) << c.label;
        const std::string twice = unpack(source_view_package(copy, again)).at("word/document.xml");
        EXPECT_NE(twice.find(c.attr_prefix + "id=\"1\" " + c.attr_prefix + "name=\"" + anchor_name(again.blocks[0])),
                  std::string::npos)
            << c.label << "\n" << twice;
    }
}
