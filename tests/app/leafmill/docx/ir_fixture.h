#pragma once
// Small Word documents for the line-evidence and structure-search tests:
// paragraphs written as XML, packed and read through the real reader.
#include "app/leafmill/docx/parser.h"

#include "tests/app/leafmill/docx/docx_fixture.h"

#include <string>
#include <vector>

namespace ir_fixture {

// One run; a line feed in `text` becomes a line-break element.
inline std::string T(const std::string& text, const std::string& rpr = "") {
    std::string out = "<w:r>" + (rpr.empty() ? "" : "<w:rPr>" + rpr + "</w:rPr>");
    std::string piece;
    const auto flush = [&] {
        if (!piece.empty()) out += "<w:t xml:space=\"preserve\">" + piece + "</w:t>";
        piece.clear();
    };
    for (const char c : text) {
        if (c == '\n') {
            flush();
            out += "<w:br/>";
        } else {
            piece += c;
        }
    }
    flush();
    return out + "</w:r>";
}
inline std::string B(const std::string& text) { return T(text, "<w:b/>"); }
inline std::string I(const std::string& text) { return T(text, "<w:i/>"); }

// A paragraph of raw run XML with optional paragraph properties.
inline std::string Pr(const std::string& runs, const std::string& ppr = "") {
    return "<w:p>" + (ppr.empty() ? "" : "<w:pPr>" + ppr + "</w:pPr>") + runs + "</w:p>";
}
// A paragraph of one plain run.
inline std::string P(const std::string& text, const std::string& ppr = "") {
    return Pr(text.empty() ? "" : T(text), ppr);
}
inline std::string style(const std::string& id) { return "<w:pStyle w:val=\"" + id + "\"/>"; }
inline const std::string NUMBERED = "<w:numPr><w:ilvl w:val=\"0\"/><w:numId w:val=\"1\"/></w:numPr>";
inline const std::string SECTION = "<w:sectPr/>";

// A table of one row whose cells hold the given paragraph XML.
inline std::string table(const std::vector<std::string>& cells) {
    std::string out = "<w:tbl><w:tr>";
    for (const auto& c : cells) out += "<w:tc>" + c + "</w:tc>";
    return out + "</w:tr></w:tbl>";
}

// Paragraph styles named by id, so a document may refer to them.
inline std::string styles(const std::vector<std::string>& ids) {
    std::string content;
    for (const auto& id : ids) {
        content += "<w:style w:type=\"paragraph\" w:styleId=\"" + id + "\"><w:name w:val=\"" + id + "\"/></w:style>";
    }
    return docx_fixture::styles(content);
}

inline leafmill::docx::DocumentIR parse(const std::string& body, const std::string& styles_xml = "") {
    return leafmill::docx::parse_docx(docx_fixture::Docx::with_body(body, styles_xml).bytes(), "t.docx");
}

}  // namespace ir_fixture
