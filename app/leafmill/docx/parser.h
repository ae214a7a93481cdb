#pragma once
// The Word reader: parse_docx turns the bytes of a .docx file into a
// DocumentIR of the main story, refusing whatever it cannot read without
// guessing and reporting what it flattens or leaves out.
#include "app/leafmill/docx/document_ir.h"
#include "app/leafmill/docx/opc.h"
#include "app/leafmill/docx/package.h"
#include "app/leafmill/docx/security.h"
#include "app/leafmill/docx/signals.h"

#include <nlohmann/json.hpp>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace leafmill::docx {

inline constexpr std::string_view PARSER_LOGGER = "app.leafmill.docx.parser";
inline constexpr std::string_view DC_ELEMENTS = "http://purl.org/dc/elements/1.1/";

struct ParseMetrics {
    double duration_seconds;
    std::int64_t package_bytes;
    std::int64_t blocks;
    std::int64_t runs;
    std::vector<std::pair<std::string, std::int64_t>> diagnostics_by_code;
    ParserDescriptor parser;

    nlohmann::ordered_json to_json() const;
};

// Builds the metrics record of a parsed document.
ParseMetrics parse_metrics(const DocumentIR& document, double duration_seconds);

DocumentIR parse_docx(std::string_view data, std::string_view basename,
                      const std::optional<ParseOptions>& options = std::nullopt);

// Per-parse state of the main-story walk.
class Reader {
public:
    Reader(Package& package, const Opc& opc);

    Package& package;
    const Opc& opc;
    const XmlElement* root = nullptr;
    const XmlElement* body = nullptr;
    LocatorMap locs;
    std::unique_ptr<References> refs;
    std::vector<IRParagraph> blocks;
    std::vector<IRSectionSignal> sections;
    std::int64_t table_index = 0;
    std::set<std::int64_t> tables_with_unresolved_style_formatting;
    std::map<std::string, std::int64_t> cell_paragraphs;

    void report(Code code, std::string message, const XmlElement& e);

    // Policy pass over the body: refuses revisions and Markup Compatibility,
    // reports flattened and excluded features.
    void scan();
    // The content of `e` with content controls and wrappers flattened, each
    // child charged to the budget before it is examined.
    void children(const XmlElement& e, const std::function<void(const XmlElement&)>& visit);
    [[noreturn]] void unknown(const XmlElement& e);

    void story(const XmlElement& container, const std::vector<IRTableCoordinate>& coordinates = {});
    void table(const XmlElement& tbl, const std::vector<IRTableCoordinate>& coordinates);
    IRSectionSignal section(const XmlElement& sect_pr, const std::string& scope,
                            const std::optional<std::string>& paragraph_id);
    void runs(const XmlElement& p, const std::function<void(const XmlElement&)>& visit);
    IRParagraph paragraph(const XmlElement& p, const std::optional<IRTableContext>& context);
    IRRun run(const XmlElement& r, std::int64_t start, std::vector<IRBreak>& breaks,
              const std::optional<std::string>& paragraph_style_id, bool conditional_table_style_unknown);

private:
    void scan_node(const XmlNode& node);
    void scan_element(const XmlElement& e);
};

}  // namespace leafmill::docx
