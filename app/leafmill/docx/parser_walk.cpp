// The two passes of the Word reader over the body: the policy scan and the
// content walk that builds paragraphs and runs.
#include "app/leafmill/docx/parser.h"

#include "app/leafmill/text.h"

#include <unordered_map>
#include <unordered_set>

namespace leafmill::docx {

namespace {

std::string m_tag(std::string_view local) { return "{" + std::string(M) + "}" + std::string(local); }

const std::vector<std::pair<std::string, Code>>& FEATURES() {
    static const std::vector<std::pair<std::string, Code>> table = {
        {q("drawing"), Code::UNSUPPORTED_IMAGE},
        {q("pict"), Code::UNSUPPORTED_IMAGE},
        {q("object"), Code::EMBEDDED_PAYLOAD_UNSUPPORTED},
        {q("txbxContent"), Code::TEXTBOX_UNSUPPORTED},
        {m_tag("oMath"), Code::EQUATION_UNSUPPORTED},
        {m_tag("oMathPara"), Code::EQUATION_UNSUPPORTED},
        {q("commentRangeStart"), Code::COMMENT_PRESENT},
        {q("commentRangeEnd"), Code::COMMENT_PRESENT},
        {q("commentReference"), Code::COMMENT_PRESENT},
        {q("footnoteReference"), Code::FOOTNOTE_REFERENCE},
        {q("endnoteReference"), Code::ENDNOTE_REFERENCE},
        {q("sdt"), Code::CONTENT_CONTROL_FLATTENED},
        {q("customXml"), Code::UNSUPPORTED_MARKUP},
        {q("smartTag"), Code::UNSUPPORTED_MARKUP},
    };
    return table;
}

std::unordered_set<std::string> main_set(std::initializer_list<const char*> names) {
    std::unordered_set<std::string> out;
    for (const char* n : names) out.insert(q(n));
    return out;
}

const std::unordered_set<std::string>& WRAPPERS() {
    static const auto s = main_set({"sdtContent", "ins", "hyperlink", "customXml", "smartTag"});
    return s;
}

const std::unordered_set<std::string>& ANCHORS() {
    static const auto s = main_set({"bookmarkStart", "bookmarkEnd", "proofErr", "permStart", "permEnd",
                                    "commentRangeStart", "commentRangeEnd", "commentReference", "footnoteReference",
                                    "endnoteReference"});
    return s;
}

const std::unordered_set<std::string>& IGNORED_OBJECTS() {
    static const auto s = [] {
        auto out = main_set({"drawing", "pict", "object", "txbxContent"});
        out.insert(m_tag("oMath"));
        out.insert(m_tag("oMathPara"));
        return out;
    }();
    return s;
}

const std::unordered_set<std::string>& REVISION_COMPLEX() {
    static const auto s = main_set({"del",
                                    "delText",
                                    "delInstrText",
                                    "moveFrom",
                                    "moveTo",
                                    "moveFromRangeStart",
                                    "moveFromRangeEnd",
                                    "moveToRangeStart",
                                    "moveToRangeEnd",
                                    "pPrChange",
                                    "rPrChange",
                                    "sectPrChange",
                                    "tblPrChange",
                                    "tblGridChange",
                                    "trPrChange",
                                    "tcPrChange",
                                    "tblPrExChange",
                                    "cellIns",
                                    "cellDel",
                                    "cellMerge",
                                    "numberingChange",
                                    "customXmlInsRangeStart",
                                    "customXmlInsRangeEnd",
                                    "customXmlDelRangeStart",
                                    "customXmlDelRangeEnd",
                                    "customXmlMoveFromRangeStart",
                                    "customXmlMoveFromRangeEnd",
                                    "customXmlMoveToRangeStart",
                                    "customXmlMoveToRangeEnd"});
    return s;
}

bool passed_over(const XmlElement& e) { return ANCHORS().count(e.tag) || IGNORED_OBJECTS().count(e.tag); }

std::int64_t cp_length(const std::string& s) { return static_cast<std::int64_t>(text::code_point_length(s)); }

}  // namespace

void Reader::scan() {
    package.budget.check();
    scan_element(*body);
}

void Reader::scan_node(const XmlNode& node) {
    package.budget.check();
    if (node.kind != XmlNodeKind::Element) return;
    scan_element(*node.element);
}

void Reader::scan_element(const XmlElement& e) {
    if (REVISION_COMPLEX().count(e.tag)) {
        fail(Code::TRACKED_CHANGE_AMBIGUOUS, "Complex revision markup requires a copy with revisions accepted or flattened.",
             {.source = locs.at(&e)});
    }
    if (e.tag == q("ins")) {
        static const auto parents = main_set({"p", "body", "sdtContent", "hyperlink", "tc"});
        bool ok = e.parent && parents.count(e.parent->tag);
        const auto kids = e.elements();
        ok = ok && !kids.empty();
        for (const XmlElement* k : kids) ok = ok && (k->tag == q("r") || k->tag == q("p"));
        for (const XmlElement* a = e.parent; ok && a; a = a->parent) ok = a->tag != q("ins");
        if (!ok) {
            fail(Code::TRACKED_CHANGE_AMBIGUOUS, "Revision structure requires a copy with revisions accepted or flattened.",
                 {.source = locs.at(&e)});
        }
        report(Code::TRACKED_CHANGE_PRESENT, "Unambiguous inserted content is included in source order.", e);
    }
    const auto must = e.attr(MC, "MustUnderstand");
    const auto process = e.attr(MC, "ProcessContent");
    if (e.tag == "{" + std::string(MC) + "}AlternateContent" || (must && !must->empty()) ||
        (process && !process->empty())) {
        fail(Code::UNSUPPORTED_PROFILE, "Markup Compatibility processing is unsupported; provide a flattened copy.",
             {.source = locs.at(&e)});
    }
    for (const auto& [tag, code] : FEATURES()) {
        if (tag == e.tag) {
            report(code, "Feature was flattened or excluded according to docx-neutral-v0-effective-format-1.", e);
            break;
        }
    }
    for (const auto& child : e.children) scan_node(child);
}

void Reader::children(const XmlElement& e, const std::function<void(const XmlElement&)>& visit) {
    for (const auto& node : e.children) {
        package.budget.check();
        if (node.kind != XmlNodeKind::Element) continue;
        const XmlElement& child = *node.element;
        if (child.tag == q("sdt")) {
            const XmlElement* content = nullptr;
            int count = 0;
            for (const XmlElement* k : child.elements()) {
                if (k->tag == q("sdtContent")) {
                    content = k;
                    ++count;
                }
            }
            if (count != 1) {
                fail(Code::UNSUPPORTED_PROFILE, "Content control has no unique content container.",
                     {.source = locs.at(&child)});
            }
            children(*content, visit);
        } else if (WRAPPERS().count(child.tag)) {
            children(child, visit);
        } else {
            visit(child);
        }
    }
}

void Reader::unknown(const XmlElement& e) {
    fail(Code::UNSUPPORTED_PROFILE, "Unsupported main-story structure prevents trustworthy extraction.",
         {.source = locs.at(&e), .details = DiagnosticDetails{.feature = e.tag}});
}

void Reader::story(const XmlElement& container, const std::vector<IRTableCoordinate>& coordinates) {
    children(container, [&](const XmlElement& e) {
        if (e.tag == q("p")) {
            std::optional<IRTableContext> context;
            if (!coordinates.empty()) {
                const std::int64_t n = ++cell_paragraphs[coordinates.back().source_locator.path];
                context = IRTableContext{coordinates, n};
            }
            blocks.push_back(paragraph(e, context));
        } else if (e.tag == q("tbl")) {
            table(e, coordinates);
        } else if (e.tag == q("sectPr") && &container == body) {
            section(e, "body", blocks.empty() ? std::nullopt : std::optional<std::string>(blocks.back().id));
        } else if (passed_over(e) || e.tag == q("tcPr")) {
        } else {
            unknown(e);
        }
    });
}

void Reader::table(const XmlElement& tbl, const std::vector<IRTableCoordinate>& coordinates) {
    const std::int64_t number = ++table_index;
    if (value(tbl, "w:tblPr/w:tblStyle") || refs->default_styles.count("table")) {
        tables_with_unresolved_style_formatting.insert(number);
    }
    report(Code::TABLE_FLATTENED, "Table paragraphs are flattened in source row/cell order.", tbl);
    std::int64_t row = 0;
    children(tbl, [&](const XmlElement& tr) {
        if (tr.tag == q("tblPr") || tr.tag == q("tblGrid") || ANCHORS().count(tr.tag)) return;
        if (tr.tag != q("tr")) unknown(tr);
        ++row;
        std::int64_t cell = 0;
        children(tr, [&](const XmlElement& tc) {
            if (tc.tag == q("trPr") || tc.tag == q("tblPrEx") || ANCHORS().count(tc.tag)) return;
            if (tc.tag != q("tc")) unknown(tc);
            ++cell;
            std::vector<IRTableCoordinate> inner = coordinates;
            inner.push_back(IRTableCoordinate{number, row, cell, locs.at(&tc)});
            story(tc, inner);
        });
    });
}

IRSectionSignal Reader::section(const XmlElement& sect_pr, const std::string& scope,
                                const std::optional<std::string>& paragraph_id) {
    IRSectionSignal signal{static_cast<std::int64_t>(sections.size()) + 1, value(sect_pr, "w:type"),
                           locs.at(&sect_pr), scope, paragraph_id};
    sections.push_back(signal);
    return signal;
}

void Reader::runs(const XmlElement& p, const std::function<void(const XmlElement&)>& visit) {
    children(p, [&](const XmlElement& e) {
        if (e.tag == q("r")) {
            visit(e);
        } else if (e.tag == q("pPr") || passed_over(e)) {
        } else {
            unknown(e);
        }
    });
}

IRParagraph Reader::paragraph(const XmlElement& p, const std::optional<IRTableContext>& context) {
    SourceLocator locator = locs.at(&p);
    locator.native_para_id = p.attr(W14, "paraId");
    std::vector<IRBreak> breaks;
    std::vector<IRRun> run_records;
    std::int64_t offset = 0;
    const XmlElement* ppr = p.first_child(q("pPr"));
    const auto style_id = value(p, "w:pPr/w:pStyle");
    auto paragraph_style = refs->style(style_id, "paragraph", locator);
    if (tri(p, "w:pPr/w:pageBreakBefore", locs) == true) {
        breaks.push_back(IRBreak{"page_before", 0, locs.at(p.find("w:pPr/w:pageBreakBefore"))});
    }
    bool flag = false;
    if (context) {
        for (const auto& c : context->coordinates) flag = flag || tables_with_unresolved_style_formatting.count(c.table);
    }
    runs(p, [&](const XmlElement& r) {
        run_records.push_back(run(r, offset, breaks, style_id, flag));
        offset = run_records.back().text_end;
    });
    std::string joined;
    for (const auto& r : run_records) joined += r.text;
    const XmlElement* ind = p.find("w:pPr/w:ind");
    const XmlElement* spacing = p.find("w:pPr/w:spacing");
    const XmlElement* sect_pr = p.find("w:pPr/w:sectPr");
    std::vector<IRLanguageHint> hints;
    if (ppr) hints = language(*ppr, locs);
    for (const auto& r : run_records) hints.insert(hints.end(), r.language_hints.begin(), r.language_hints.end());
    const std::string id = block_id(locator);
    const auto ordinal = static_cast<std::int64_t>(blocks.size());
    const bool blank = text::is_blank(text::to_u32(joined));
    const auto alignment = value(p, "w:pPr/w:jc");
    std::optional<IRIndentation> indentation;
    if (ind) {
        const auto a = [&](const char* n) { return ind->attr(q(n)); };
        indentation = IRIndentation{a("left"),      a("right"),      a("firstLine"),      a("hanging"),
                                    a("start"),     a("end"),        a("leftChars"),      a("rightChars"),
                                    a("firstLineChars"), a("hangingChars")};
    }
    std::optional<IRSpacing> spacing_record;
    if (spacing) {
        const auto a = [&](const char* n) { return spacing->attr(q(n)); };
        spacing_record = IRSpacing{a("before"),      a("after"),      a("line"),
                                   a("lineRule"),    a("beforeLines"), a("afterLines"),
                                   a("beforeAutospacing"), a("afterAutospacing")};
    }
    auto numbering = refs->numbering(p, locs);
    std::optional<IRSectionSignal> signal;
    if (sect_pr) signal = section(*sect_pr, "paragraph", id);
    return IRParagraph{id,
                       ordinal,
                       joined,
                       blank,
                       std::move(run_records),
                       std::move(paragraph_style),
                       alignment,
                       indentation,
                       spacing_record,
                       std::move(numbering),
                       context,
                       std::move(breaks),
                       signal,
                       std::move(hints),
                       locator};
}

IRRun Reader::run(const XmlElement& r, std::int64_t start, std::vector<IRBreak>& breaks,
                  const std::optional<std::string>& paragraph_style_id, bool conditional_table_style_unknown) {
    std::string joined;
    std::int64_t offset = start;
    children(r, [&](const XmlElement& child) {
        std::string piece;
        if (child.tag == q("t")) {
            piece = child.text_content();
        } else if (child.tag == q("br") || child.tag == q("cr")) {
            const std::string type = child.attr(q("type")).value_or("textWrapping");
            std::string kind;
            if (type == "textWrapping") {
                kind = "line";
            } else if (type == "page") {
                kind = "page";
            } else if (type == "column") {
                kind = "column";
            } else {
                unknown(child);
            }
            breaks.push_back(IRBreak{kind, offset, locs.at(&child)});
            piece = "\n";
        } else if (child.tag == q("lastRenderedPageBreak")) {
            breaks.push_back(IRBreak{"last_rendered_page", offset, locs.at(&child)});
        } else if (child.tag == q("tab")) {
            piece = "\t";
        } else if (child.tag == q("noBreakHyphen")) {
            piece = "\xE2\x80\x91";
        } else if (child.tag == q("softHyphen")) {
            piece = "\xC2\xAD";
        } else if (child.tag == q("rPr") || passed_over(child)) {
            return;
        } else {
            unknown(child);
        }
        joined += piece;
        offset += cp_length(piece);
    });
    const auto underline_value = value(r, "w:rPr/w:u");
    const Tri direct_underline = underline(r, "w:rPr/w:u", locs);
    const EffectiveRunFormat format =
        refs->effective_run_format(paragraph_style_id, r, locs, conditional_table_style_unknown);
    const Tri bold = tri(r, "w:rPr/w:b", locs);
    const Tri italic = tri(r, "w:rPr/w:i", locs);
    auto style = refs->style(value(r, "w:rPr/w:rStyle"), "character", locs.at(&r));
    auto hints = language(r, locs);
    return IRRun{joined,     bold,  italic, direct_underline, underline_value, std::move(style), std::move(hints),
                 start,      offset, locs.at(&r), format.bold, format.italic, format.underline};
}

}  // namespace leafmill::docx
