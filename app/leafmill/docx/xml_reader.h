#pragma once
// Bounded parsing of one package part into an XmlDocument. The part's bytes
// arrive in pieces from a caller's source; the caller's hooks see every
// piece request and every element start, so time budgets and element and
// depth ceilings stop a hostile part within one piece. No entity is
// substituted, no DTD is loaded, nothing is fetched, errors are not
// recovered from, and libxml2's own size safeguards stay on.
#include "app/leafmill/docx/xml_tree.h"

#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>

namespace leafmill::docx {

// The part is not well-formed XML, or libxml2 refused it on its own limits.
class XmlSyntaxError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct XmlReadHooks {
    // The next piece of at most `max_bytes`; empty at the end. May throw.
    std::function<std::string(std::size_t max_bytes)> read;
    // Called before each piece is requested. May throw.
    std::function<void()> before_piece;
    // Called after an element start with the running element count and the
    // depth of that element (root 1). May throw.
    std::function<void(std::int64_t count, std::int64_t depth)> on_element;
    // Called when a document type declaration is met; absent: only recorded.
    std::function<void()> on_doctype;
};

// Throws XmlSyntaxError, or whatever a hook threw (rethrown unchanged after
// the parser has been released).
XmlDocument read_xml(const XmlReadHooks& hooks, std::size_t piece_bytes);

}  // namespace leafmill::docx
