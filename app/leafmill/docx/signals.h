#pragma once
// Formatting signals of WordprocessingML property elements, the per-document
// style and numbering tables, and the effective bold/italic/underline of runs.
// Values are compared exactly; unknown on/off or underline texts are fatal.
#include "app/leafmill/docx/document_ir.h"
#include "app/leafmill/docx/opc.h"
#include "app/leafmill/docx/package.h"

#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace leafmill::docx {

using Tri = std::optional<bool>;

extern const std::set<std::string> UNDERLINE_VALUES;

// "val" of the first element at `path` below `element`.
std::optional<std::string> value(const XmlElement& element, std::string_view path);
// Three-state on/off property; INVALID_DIRECT_SIGNAL for other values.
Tri tri(const XmlElement& element, std::string_view path, const LocatorMap& locators);
// Three-state underline; INVALID_DIRECT_SIGNAL for unknown styles.
Tri underline(const XmlElement& element, std::string_view path, const LocatorMap& locators);
// The w:rPr/w:lang hint of a run or paragraph properties element.
std::vector<IRLanguageHint> language(const XmlElement& element, const LocatorMap& locators);

struct EffectiveRunFormat {
    Tri bold;
    Tri italic;
    Tri underline;

    bool operator==(const EffectiveRunFormat&) const = default;
};

class References {
public:
    explicit References(const Opc& opc);

    Package& package;
    std::map<std::pair<std::string, std::string>, IRStyleRef> styles;
    std::map<std::pair<std::string, std::string>, const XmlElement*> style_elements;
    LocatorMap style_locs;
    std::map<std::string, std::string> default_styles;
    const XmlElement* doc_default_run_properties = nullptr;
    std::map<std::string, const XmlElement*> nums;
    std::map<std::string, const XmlElement*> abstracts;
    LocatorMap number_locs;

    std::optional<IRStyleRef> style(const std::optional<std::string>& sid, const std::string& kind,
                                    const SourceLocator& source) const;
    EffectiveRunFormat effective_run_format(const std::optional<std::string>& paragraph_style_id, const XmlElement& run,
                                            const LocatorMap& run_locators,
                                            bool conditional_table_style_unknown) const;
    std::optional<IRNumberingRef> numbering(const XmlElement& p, const LocatorMap& locs) const;

private:
    struct State {
        Tri bold = false, bold_cs = false, italic = false, italic_cs = false, underline = false;
    };
    static void root_check(const XmlElement& root, std::string_view name, const std::string& part);
    std::optional<std::vector<const XmlElement*>> style_chain(const std::string& kind,
                                                               const std::optional<std::string>& sid) const;
    static void apply_absolute(State& state, const XmlElement* rpr, const LocatorMap& locators);
    static void apply_character_style(State& state, const XmlElement* rpr, const LocatorMap& locators);
};

}  // namespace leafmill::docx
