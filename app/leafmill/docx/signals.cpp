/*
 * Reads formatting, style and numbering signals from WordprocessingML elements. The free functions
 * decode single properties and keep "not stated" apart from "off". References indexes the style
 * and numbering parts once, in its constructor, and its lookups then work on those indexes. The
 * indexes hold pointers into the XML trees obtained from the package, so those trees must outlive
 * the object. Malformed definitions end in fail, while dangling style and numbering references add
 * a warning to the package's diagnostics and still yield a result.
 */
#include "app/leafmill/docx/signals.h"

namespace leafmill::docx {

// "none" is left out on purpose of lookup: underline() handles it before consulting this set, and
// any other unlisted value is an error.
const std::set<std::string> UNDERLINE_VALUES = {
    "single", "words",         "double",     "thick",      "dotted",          "dottedHeavy",
    "dash",   "dashedHeavy",   "dashLong",   "dashLongHeavy", "dotDash",      "dashDotHeavy",
    "dotDotDash", "dashDotDotHeavy", "wave", "wavyHeavy",  "wavyDouble",
};

namespace {
// The map must be the one built for the part that holds the element, since entries are keyed by
// element pointer.
const SourceLocator& loc_of(const LocatorMap& locators, const XmlElement* e) { return locators.at(e); }

const std::string& VAL() {
    static const std::string v = q("val");
    return v;
}
}  // namespace

// An absent element and an element without w:val both give nullopt; callers that must tell them
// apart use find themselves.
std::optional<std::string> value(const XmlElement& element, std::string_view path) {
    const XmlElement* found = element.find(path);
    if (!found) return std::nullopt;
    return found->attr(VAL());
}

// Three outcomes: no element means nothing is stated, an element without w:val means on, and an
// explicit value must be one of the six spellings below. So a bare w:b yields true and w:val="0"
// yields false, which still overrides an inherited true.
Tri tri(const XmlElement& element, std::string_view path, const LocatorMap& locators) {
    const XmlElement* found = element.find(path);
    if (!found) return std::nullopt;
    const std::string v = found->attr(VAL()).value_or("true");
    if (v == "true" || v == "1" || v == "on") return true;
    if (v == "false" || v == "off" || v == "0") return false;
    fail(Code::INVALID_DIRECT_SIGNAL, "Invalid direct boolean formatting signal.", {.source = loc_of(locators, found)});
}

Tri underline(const XmlElement& element, std::string_view path, const LocatorMap& locators) {
    const XmlElement* found = element.find(path);
    if (!found) return std::nullopt;
    const auto v = found->attr(VAL());
    if (v == "none") return false;
    if (v && UNDERLINE_VALUES.count(*v)) return true;
    // Unlike a boolean property, an underline element without w:val states nothing, so the
    // inherited underline survives.
    if (!v) return std::nullopt;
    fail(Code::INVALID_DIRECT_SIGNAL, "Invalid underline formatting signal.", {.source = loc_of(locators, found)});
}

std::vector<IRLanguageHint> language(const XmlElement& element, const LocatorMap& locators) {
    const XmlElement* lang = element.find("w:rPr/w:lang");
    if (!lang) return {};
    return {IRLanguageHint{lang->attr(VAL()), lang->attr(q("eastAsia")), lang->attr(q("bidi")), loc_of(locators, lang)}};
}

References::References(const Opc& opc) : package(opc.package) {
    const auto styles_part =
        opc.related(opc.main_part(), std::string(R) + "/styles", std::string(WORD_TYPE) + "styles+xml");
    if (styles_part) {
        const XmlElement& root = package.xml(*styles_part);
        root_check(root, "styles", *styles_part);
        style_locs = package.locators(*styles_part);
        doc_default_run_properties = root.find("w:docDefaults/w:rPrDefault/w:rPr");
        for (const XmlElement* style : root.elements()) {
            if (style->tag != q("style")) continue;
            const auto sid = style->attr(q("styleId"));
            const auto kind = style->attr(q("type"));
            // Identity is the pair of type and id, so a paragraph style and a character style may
            // share an id. A repeat within one type is refused, as basedOn and run references
            // could not be resolved to a single definition.
            if (!sid || !kind || styles.count({*kind, *sid})) {
                fail(Code::UNSUPPORTED_PROFILE, "Missing or duplicate style definition identity.",
                     {.source = style_locs.at(style)});
            }
            styles.emplace(std::make_pair(*kind, *sid),
                           IRStyleRef{*sid, value(*style, "w:name"), value(*style, "w:basedOn"), style_locs.at(style)});
            style_elements.emplace(std::make_pair(*kind, *sid), style);
            const auto def = style->attr(q("default"));
            if (def == "true" || def == "1" || def == "on") {
                // At most one default per type is accepted, because effective_run_format falls
                // back to the default paragraph style and needs a single answer.
                if (default_styles.count(*kind)) {
                    fail(Code::UNSUPPORTED_PROFILE, "Multiple default styles of the same type are unsupported.",
                         {.source = style_locs.at(style)});
                }
                default_styles.emplace(*kind, *sid);
            }
        }
    }
    const auto numbering_part =
        opc.related(opc.main_part(), std::string(R) + "/numbering", std::string(WORD_TYPE) + "numbering+xml");
    if (!numbering_part) return;
    const XmlElement& root = package.xml(*numbering_part);
    root_check(root, "numbering", *numbering_part);
    number_locs = package.locators(*numbering_part);
    // Each row gives the element name, its id attribute and the index to fill, so both kinds of
    // definition go through the same identity check. Ids need to be unique only within their own
    // kind.
    const std::vector<std::tuple<std::string, std::string, std::map<std::string, const XmlElement*>*>> lists = {
        {"num", "numId", &nums}, {"abstractNum", "abstractNumId", &abstracts}};
    for (const auto& [element_name, id_name, target] : lists) {
        for (const XmlElement* e : root.elements()) {
            if (e->tag != q(element_name)) continue;
            const auto key = e->attr(q(id_name));
            if (!key || target->count(*key)) {
                fail(Code::UNSUPPORTED_PROFILE, "Missing or duplicate numbering identity.",
                     {.source = number_locs.at(e)});
            }
            target->emplace(*key, e);
        }
    }
}

void References::root_check(const XmlElement& root, std::string_view name, const std::string& part) {
    if (root.tag != q(name)) {
        fail(Code::UNSUPPORTED_PROFILE, "Related Word part uses an unsupported root/profile.", {.part = part});
    }
}

// No id gives no reference. An id that cannot be found keeps its text in a reference without name
// or parent, so the caller still sees what the document asked for.
std::optional<IRStyleRef> References::style(const std::optional<std::string>& sid, const std::string& kind,
                                            const SourceLocator& source) const {
    if (!sid) return std::nullopt;
    if (auto it = styles.find({kind, *sid}); it != styles.end()) return it->second;
    package.diagnostics.push_back(IRDiagnostic{Severity::Warning, Code::STYLE_REFERENCE_UNRESOLVED,
                                               "Explicit style reference could not be resolved.", {source}, source.part});
    return IRStyleRef{*sid};
}

// An empty chain means that no style was chosen, while nullopt means that the chosen style has no
// definition. Callers treat these differently: the first changes nothing, the second makes the
// inherited format unknown. A parent that is not defined under the same type merely ends the
// chain.
std::optional<std::vector<const XmlElement*>> References::style_chain(const std::string& kind,
                                                                       const std::optional<std::string>& sid) const {
    if (!sid) return std::vector<const XmlElement*>{};
    if (!style_elements.count({kind, *sid})) return std::nullopt;
    std::vector<const XmlElement*> chain;
    std::set<std::string> seen;
    std::string current = *sid;
    for (;;) {
        const auto it = style_elements.find({kind, current});
        if (it == style_elements.end()) break;
        // Without the seen set, two styles based on each other would keep this loop running
        // forever.
        if (seen.count(current)) {
            fail(Code::UNSUPPORTED_PROFILE, "Style inheritance cycle is unsupported.",
                 {.source = style_locs.at(it->second)});
        }
        seen.insert(current);
        chain.push_back(it->second);
        const auto parent = value(*it->second, "w:basedOn");
        if (!parent || !style_elements.count({kind, *parent})) break;
        current = *parent;
    }
    // The walk goes from the style up to its ancestors, but formatting must be applied ancestors
    // first. For C based on B based on A it collects C, B, A and returns A, B, C, so that C has
    // the last word.
    return std::vector<const XmlElement*>(chain.rbegin(), chain.rend());
}

void References::apply_absolute(State& state, const XmlElement* rpr, const LocatorMap& locators) {
    if (!rpr) return;
    const std::pair<Tri State::*, const char*> rows[] = {
        {&State::bold, "w:b"}, {&State::bold_cs, "w:bCs"}, {&State::italic, "w:i"}, {&State::italic_cs, "w:iCs"}};
    for (const auto& [entry, path] : rows) {
        // The condition tests whether a value is stated, not whether it is true, so an explicit
        // false overwrites an inherited true.
        if (const Tri v = tri(*rpr, path, locators)) state.*entry = v;
    }
    if (const Tri u = underline(*rpr, "w:u", locators)) state.underline = u;
}

void References::apply_character_style(State& state, const XmlElement* rpr, const LocatorMap& locators) {
    if (!rpr) return;
    const std::pair<Tri State::*, const char*> rows[] = {
        {&State::bold, "w:b"}, {&State::bold_cs, "w:bCs"}, {&State::italic, "w:i"}, {&State::italic_cs, "w:iCs"}};
    for (const auto& [entry, path] : rows) {
        const Tri t = tri(*rpr, path, locators);
        // Bold and italic in character styles act as toggles: on top of a bold paragraph style, a
        // character style with w:b gives non-bold text. A stated false changes nothing, and an
        // unknown state stays unknown because there is no value to flip. Underline is no toggle
        // and simply replaces.
        if (t == true && (state.*entry).has_value()) state.*entry = !*(state.*entry);
    }
    if (const Tri u = underline(*rpr, "w:u", locators)) state.underline = u;
}

// Layers are applied from weakest to strongest: document defaults, paragraph style chain,
// character style chain, then the run's own properties. The order matters because later layers
// overwrite or flip what earlier ones left. Unknown values can become known again when a later
// layer states them outright.
EffectiveRunFormat References::effective_run_format(const std::optional<std::string>& paragraph_style_id,
                                                    const XmlElement& run, const LocatorMap& run_locators,
                                                    bool conditional_table_style_unknown) const {
    State state;
    const auto unknown_all = [&] { state = State{std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt}; };
    apply_absolute(state, doc_default_run_properties, style_locs);
    // A table style of unknown effect sits between the defaults and the paragraph style, so it
    // wipes the defaults but not what follows.
    if (conditional_table_style_unknown) unknown_all();
    std::optional<std::string> selected;
    if (paragraph_style_id && !paragraph_style_id->empty()) {
        selected = paragraph_style_id;
    } else if (auto it = default_styles.find("paragraph"); it != default_styles.end()) {
        selected = it->second;
    }
    const auto paragraph_chain = style_chain("paragraph", selected);
    if (!paragraph_chain) {
        // A paragraph style without a definition could have set anything, so the values gathered
        // so far are discarded rather than reported as fact.
        unknown_all();
    } else {
        for (const XmlElement* s : *paragraph_chain) apply_absolute(state, s->first_child(q("rPr")), style_locs);
    }
    const auto character_chain = style_chain("character", value(run, "w:rPr/w:rStyle"));
    if (!character_chain) {
        unknown_all();
    } else {
        for (const XmlElement* s : *character_chain) apply_character_style(state, s->first_child(q("rPr")), style_locs);
    }
    apply_absolute(state, run.first_child(q("rPr")), run_locators);
    // Runs marked w:cs or w:rtl take their bold and italic from the complex-script properties, so
    // w:b alone does not make such a run bold. Underline has a single property for both.
    const bool complex = tri(run, "w:rPr/w:cs", run_locators) == true || tri(run, "w:rPr/w:rtl", run_locators) == true;
    return EffectiveRunFormat{complex ? state.bold_cs : state.bold, complex ? state.italic_cs : state.italic,
                              state.underline};
}

// Follows w:numId to its w:num, from there to the abstract definition, and picks the level named
// by w:ilvl. Any link may fail; the links found up to then are still returned.
std::optional<IRNumberingRef> References::numbering(const XmlElement& p, const LocatorMap& locs) const {
    const XmlElement* num_pr = p.find("w:pPr/w:numPr");
    if (!num_pr) return std::nullopt;
    const auto num_id = value(*num_pr, "w:numId");
    const auto level = value(*num_pr, "w:ilvl");
    const XmlElement* num = nullptr;
    if (auto it = nums.find(num_id.value_or("")); it != nums.end()) num = it->second;
    const std::optional<std::string> abstract_num_id = num ? value(*num, "w:abstractNumId") : std::nullopt;
    const XmlElement* abstract = nullptr;
    if (auto it = abstracts.find(abstract_num_id.value_or("")); it != abstracts.end()) abstract = it->second;
    const XmlElement* lvl = nullptr;
    if (level && abstract) {
        for (const XmlElement* e : abstract->elements()) {
            if (e->tag != q("lvl") || e->attr(q("ilvl")) != level) continue;
            if (lvl) fail(Code::UNSUPPORTED_PROFILE, "Duplicate numbering level.", {.source = number_locs.at(abstract)});
            lvl = e;
        }
    }
    const XmlElement* override_element = nullptr;
    if (level && num) {
        for (const XmlElement* e : num->elements()) {
            if (e->tag != q("lvlOverride") || e->attr(q("ilvl")) != level) continue;
            if (override_element) {
                fail(Code::UNSUPPORTED_PROFILE, "Duplicate numbering override.", {.source = number_locs.at(num)});
            }
            override_element = e;
        }
        if (override_element) {
            // An override that carries its own w:lvl replaces the abstract level entirely. One
            // with only a w:startOverride leaves the abstract level in place.
            if (const XmlElement* own = override_element->first_child(q("lvl"))) lvl = own;
        }
    }
    const SourceLocator& where = locs.at(num_pr);
    // In WordprocessingML numId 0 switches numbering off, so it has nothing to resolve and gets no
    // warning. An absent numId does get one, since an empty optional differs from "0".
    if (num_id != "0" && (!num || !abstract || !lvl)) {
        package.diagnostics.push_back(IRDiagnostic{Severity::Warning, Code::NUMBERING_REFERENCE_UNRESOLVED,
                                                   "Numbering reference is incomplete or unresolved; no label is rendered.",
                                                   {where}, where.part});
    }
    const auto locator = [&](const XmlElement* e) -> std::optional<SourceLocator> {
        if (!e) return std::nullopt;
        auto it = number_locs.find(e);
        if (it == number_locs.end()) return std::nullopt;
        return it->second;
    };
    // The start value and its override are returned side by side and unparsed: a level starting at
    // "1" with a startOverride of "5" yields both strings, and the choice is left to the caller.
    return IRNumberingRef{num_id,
                          level,
                          abstract_num_id,
                          lvl ? value(*lvl, "w:start") : std::nullopt,
                          override_element ? value(*override_element, "w:startOverride") : std::nullopt,
                          where,
                          locator(num),
                          locator(lvl),
                          locator(override_element)};
}

}  // namespace leafmill::docx
