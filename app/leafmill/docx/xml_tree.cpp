/*
 * Lookups over the parsed tree that compare expanded names, in which the namespace is part of the
 * string. The single-string lookups build on simpler ones: attr splits "{ns}local" for its
 * two-part overload, and find turns each prefixed step into a tag for first_child. Returned
 * element pointers belong to the tree and end with it, while attribute values and text are copies.
 */
#include "app/leafmill/docx/xml_tree.h"

#include "app/leafmill/docx/source_locator.h"

namespace leafmill::docx {

std::optional<std::string> XmlElement::attr(std::string_view ns_uri, std::string_view local_name) const {
    for (const auto& a : attributes) {
        if (a.ns == ns_uri && a.local == local_name) return a.value;
    }
    return std::nullopt;
}

std::optional<std::string> XmlElement::attr(std::string_view expanded) const {
    if (!expanded.empty() && expanded.front() == '{') {
        const auto close = expanded.find('}');
        // A brace that is never closed counts as a missing attribute, not as an error.
        if (close == std::string_view::npos) return std::nullopt;
        return attr(expanded.substr(1, close - 1), expanded.substr(close + 1));
    }
    return attr(std::string_view{}, expanded);
}

std::vector<const XmlElement*> XmlElement::elements() const {
    std::vector<const XmlElement*> out;
    for (const auto& c : children) {
        if (c.kind == XmlNodeKind::Element) out.push_back(c.element.get());
    }
    return out;
}

const XmlElement* XmlElement::first_child(std::string_view expanded_tag) const {
    for (const auto& c : children) {
        if (c.kind == XmlNodeKind::Element && c.element->tag == expanded_tag) return c.element.get();
    }
    return nullptr;
}

// Takes the first match at each step and does not backtrack: for "w:rPr/w:b", if the first w:rPr
// has no w:b the result is null, even when a second w:rPr has one.
const XmlElement* XmlElement::find(std::string_view path) const {
    const XmlElement* current = this;
    std::size_t pos = 0;
    while (current && pos <= path.size()) {
        const auto slash = path.find('/', pos);
        const std::string_view step = path.substr(pos, slash == std::string_view::npos ? path.npos : slash - pos);
        const auto colon = step.find(':');
        std::string tag;
        if (colon == std::string_view::npos) {
            tag = std::string(step);
        } else {
            tag = "{" + std::string(ns_uri(step.substr(0, colon))) + "}" + std::string(step.substr(colon + 1));
        }
        current = current->first_child(tag);
        if (slash == std::string_view::npos) break;
        pos = slash + 1;
    }
    return current;
}

std::string XmlElement::text_content() const {
    std::string out;
    for (const auto& c : children) {
        if (c.kind == XmlNodeKind::Text) {
            out += c.text;
        } else if (c.kind == XmlNodeKind::Element) {
            out += c.element->text_content();
        }
    }
    return out;
}

}  // namespace leafmill::docx
