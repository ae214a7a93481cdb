#pragma once
// The parsed tree of one package part: elements with expanded names, their
// attributes and their child nodes in document order. Element objects are
// owned by the tree and keep their addresses, so they serve as map keys.
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace leafmill::docx {

struct XmlElement;

enum class XmlNodeKind { Element, Text, Comment, ProcessingInstruction, EntityReference };

struct XmlNode {
    XmlNodeKind kind;
    std::unique_ptr<XmlElement> element;  // for Element
    std::string text;  // character data of Text; name of an entity reference
};

struct XmlAttribute {
    std::string ns;  // empty for no namespace
    std::string local;
    std::string value;
};

struct XmlElement {
    std::string ns;
    std::string local;
    std::string prefix;  // as written in the part; empty for none
    std::string tag;  // "{ns}local", or the local name without a namespace
    std::vector<XmlAttribute> attributes;
    std::vector<XmlNode> children;
    XmlElement* parent = nullptr;

    // Attribute by namespace and local name; absent when missing.
    std::optional<std::string> attr(std::string_view ns_uri, std::string_view local_name) const;
    // Attribute by expanded name ("{ns}local" or a plain name).
    std::optional<std::string> attr(std::string_view expanded) const;
    // Element children in document order.
    std::vector<const XmlElement*> elements() const;
    // First element child with this expanded tag.
    const XmlElement* first_child(std::string_view expanded_tag) const;
    // First element at a path of prefixed steps ("w:rPr/w:b"), prefixes from NS.
    const XmlElement* find(std::string_view path) const;
    // Character data of every text descendant, in order.
    std::string text_content() const;
};

struct XmlDocument {
    std::unique_ptr<XmlElement> root;
    bool has_doctype = false;
};

}  // namespace leafmill::docx
