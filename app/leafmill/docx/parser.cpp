#include "app/leafmill/docx/parser.h"

#include "app/leafmill/log.h"
#include "app/leafmill/text.h"

#include <chrono>

namespace leafmill::docx {

namespace {

double performance_seconds() {
    using namespace std::chrono;
    return duration<double>(high_resolution_clock::now().time_since_epoch()).count();
}

bool ends_with_doc(const std::string& name) {
    if (name.size() < 4) return false;
    std::string tail = name.substr(name.size() - 4);
    for (char& c : tail) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return tail == ".doc";
}

std::optional<std::string> core_title(Package& package, const Opc& opc) {
    const auto core = opc.related("", CORE_REL, CORE_PROPERTIES_TYPE);
    if (!core) return std::nullopt;
    const XmlElement& root = package.xml(*core);
    const XmlElement* title = root.first_child("{" + std::string(DC_ELEMENTS) + "}title");
    if (!title) return std::nullopt;
    std::string text;
    for (const auto& child : title->children) {
        if (child.kind == XmlNodeKind::Element) break;
        if (child.kind == XmlNodeKind::Text) text += child.text;
    }
    if (text.empty()) return std::nullopt;
    return text;
}

struct CloseGuard {
    Package& package;
    ~CloseGuard() { package.close(); }
};

}  // namespace

nlohmann::ordered_json ParseMetrics::to_json() const {
    nlohmann::ordered_json by_code = nlohmann::ordered_json::array();
    for (const auto& [code, n] : diagnostics_by_code) by_code.push_back({code, n});
    return {{"duration_seconds", duration_seconds},
            {"package_bytes", package_bytes},
            {"blocks", blocks},
            {"runs", runs},
            {"diagnostics_by_code", by_code},
            {"parser", {{"name", parser.name}, {"version", parser.version}, {"fidelity_profile", parser.fidelity_profile}}}};
}

ParseMetrics parse_metrics(const DocumentIR& document, double duration_seconds) {
    std::map<std::string, std::int64_t> counts;
    for (const auto& d : document.diagnostics) ++counts[std::string(code_text(d.code))];
    std::int64_t runs = 0;
    for (const auto& b : document.blocks) runs += static_cast<std::int64_t>(b.runs.size());
    return ParseMetrics{duration_seconds,
                        document.source.byte_length,
                        static_cast<std::int64_t>(document.blocks.size()),
                        runs,
                        {counts.begin(), counts.end()},
                        document.parser};
}

DocumentIR parse_docx(std::string_view data, std::string_view basename_in, const std::optional<ParseOptions>& options) {
    const double started = performance_seconds();
    const std::string basename = basename_only(basename_in);
    if (ends_with_doc(basename) || data.substr(0, 8) == std::string_view("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8)) {
        fail(Code::UNSUPPORTED_LEGACY_DOC, "Legacy binary Word .doc is unsupported; provide a DOCX copy.");
    }
    const Budget budget(options.value_or(ParseOptions{}));
    budget.check();
    std::vector<IRDiagnostic> diagnostics;
    Package package(data, budget, diagnostics);
    DocumentIR document{IRSource{basename, static_cast<std::int64_t>(data.size())}, {}, {}};
    {
        CloseGuard guard{package};
        Opc opc(package);
        opc.report_ignored_parts();
        const auto title = core_title(package, opc);
        Reader reader(package, opc);
        reader.scan();
        reader.story(*reader.body);
        budget.check();
        document.source.core_title = title;
        document.blocks = std::move(reader.blocks);
        // A session keeps the parsed document: no growth slack beside it.
        document.blocks.shrink_to_fit();
        document.diagnostics = diagnostics;
        document.sections = std::move(reader.sections);
    }
    const ParseMetrics metrics = parse_metrics(document, performance_seconds() - started);
    log::write(log::Level::Info, PARSER_LOGGER, "DOCX neutral ingestion completed",
               log::Attributes{{"ingestion_metrics", metrics.to_json()}});
    return document;
}

Reader::Reader(Package& package_, const Opc& opc_) : package(package_), opc(opc_) {
    root = &package.xml(opc.main_part());
    if (root->tag != q("document")) {
        fail(Code::UNSUPPORTED_PROFILE, "Only the narrow Transitional WordprocessingML profile is supported.",
             {.part = opc.main_part()});
    }
    std::vector<const XmlElement*> bodies;
    for (const XmlElement* child : root->elements()) {
        if (child->tag == q("body")) bodies.push_back(child);
    }
    if (bodies.size() != 1) {
        fail(Code::UNSUPPORTED_PROFILE, "Exactly one main document body is required.", {.part = opc.main_part()});
    }
    body = bodies.front();
    locs = package.locators(opc.main_part());
    refs = std::make_unique<References>(opc);
}

void Reader::report(Code code, std::string message, const XmlElement& e) {
    const SourceLocator& loc = locs.at(&e);
    package.diagnostics.push_back(IRDiagnostic{Severity::Warning, code, std::move(message), {loc}, loc.part});
}

}  // namespace leafmill::docx
