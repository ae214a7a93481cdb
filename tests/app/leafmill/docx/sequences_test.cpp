#include "app/leafmill/docx/docx.h"
#include "app/leafmill/docx/sequences.h"
#include "app/leafmill/docx/style_options.h"

#include "tests/app/leafmill/docx/docx_fixture.h"

#include <gtest/gtest.h>

using namespace leafmill::docx;
using docx_fixture::Docx;

namespace {

std::string P(const std::string& text, const std::string& ppr = "") {
    return "<w:p>" + (ppr.empty() ? "" : "<w:pPr>" + ppr + "</w:pPr>") + "<w:r><w:t xml:space=\"preserve\">" + text +
           "</w:t></w:r></w:p>";
}

std::vector<std::vector<std::string>> texts(const std::vector<ParagraphSequence>& seqs) {
    std::vector<std::vector<std::string>> out;
    for (const auto& s : seqs) {
        out.emplace_back();
        for (const auto* p : s) out.back().push_back(p->text);
    }
    return out;
}

}  // namespace

TEST(DocxSequences, GroupsByCellAndSectionEnd) {
    const std::string cell = [](const std::string& t) { return "<w:tc>" + P(t) + "</w:tc>"; }("");
    (void)cell;
    const auto tc = [](const std::string& inner) { return "<w:tc>" + inner + "</w:tc>"; };
    const std::string body = P("A") + P("B", "<w:sectPr/>") + P("C") + "<w:tbl><w:tr>" + tc(P("c1") + P("c1b")) +
                             tc(P("c2") + "<w:tbl><w:tr>" + tc(P("n1")) + tc(P("n2")) + "</w:tr></w:tbl>" + P("c2b")) +
                             "</w:tr></w:tbl><w:tbl><w:tr>" + tc(P("t3")) + "</w:tr></w:tbl>" + P("D");
    const auto doc = parse_docx(Docx::with_body(body).bytes(), "a.docx");
    using T = std::vector<std::vector<std::string>>;
    EXPECT_EQ(texts(contract_sequences(doc)),
              (T{{"A", "B"}, {"C"}, {"c1", "c1b"}, {"c2"}, {"n1"}, {"n2"}, {"c2b"}, {"t3"}, {"D"}}));
    EXPECT_EQ(texts(contract_sequences(doc, false)), (T{{"A", "B"}, {"C"}, {"D"}}));
    EXPECT_EQ(table_key(*contract_sequences(doc)[4].front()), (TableKey{{1, 1, 2}, {2, 1, 1}}));
    EXPECT_FALSE(table_key(doc.blocks.front()));
    const auto empty = parse_docx(Docx::with_body("").bytes(), "a.docx");
    EXPECT_TRUE(contract_sequences(empty).empty());
    EXPECT_TRUE(contract_sequences(empty, false).empty());
}

TEST(DocxStyleOptions, CountsSamplesAndOrder) {
    const auto styled = [](const std::string& id, const std::string& text) {
        return P(text, "<w:pStyle w:val=\"" + id + "\"/>");
    };
    const std::string long_text(100, 'x');
    const std::string styles = docx_fixture::styles(
        "<w:style w:type=\"paragraph\" w:styleId=\"Heading2\"><w:name w:val=\"heading 2\"/></w:style>"
        "<w:style w:type=\"paragraph\" w:styleId=\"Heading10\"/>"
        "<w:style w:type=\"paragraph\" w:styleId=\"blank\"><w:name w:val=\"Blank\"/></w:style>");
    const std::string body = styled("Heading2", "  one\t\ttwo  ") + styled("Heading2", "later") +
                             styled("blank", " \xC2\xA0\xE3\x80\x80") + styled("Heading10", long_text) +
                             styled("Zeta", "\xE2\x80\x8Bz") + P("plain");
    const auto doc = parse_docx(Docx::with_body(body, styles).bytes(), "a.docx");
    const auto options = style_options(doc.blocks);
    EXPECT_EQ(options.dump(),
              nlohmann::ordered_json::parse(R"([
                {"id": "Heading10", "name": null, "paragraphCount": 1, "sample": ")" + std::string(80, 'x') + R"("},
                {"id": "Heading2", "name": "heading 2", "paragraphCount": 2, "sample": "one two"},
                {"id": "Zeta", "name": null, "paragraphCount": 1, "sample": "\u200bz"},
                {"id": "blank", "name": "Blank", "paragraphCount": 0, "sample": null}])")
                  .dump());
    EXPECT_TRUE(style_options({}).empty());
}
