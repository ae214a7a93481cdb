/*
 * Copies a Word archive entry by entry while marking the paragraphs that a DocumentIR refers to.
 * source_view_package groups the blocks by part, screens the sizes the archive declares, then
 * inflates each entry under the same ceilings. A part that holds blocks goes through rewrite_part,
 * which finds each paragraph by its stored path and puts a bookmark pair in it; otherwise an entry
 * ending in .rels goes through filter_relationships, and other entries are written back with their
 * content unchanged. The stored paths must come from the same bytes, since they count sibling
 * elements.
 */
#include "app/leafmill/docx/source_view.h"

#include "app/leafmill/docx/package.h"
#include "app/leafmill/docx/source_locator.h"
#include "app/leafmill/docx/zip_archive.h"

#include <libxml/parser.h>
#include <libxml/tree.h>
#include <libxml/xpath.h>
#include <libxml/xpathInternals.h>

#include <algorithm>
#include <map>
#include <memory>
#include <set>
#include <stdexcept>
#include <unordered_map>
#include <vector>

namespace leafmill::docx {

namespace {

const xmlChar* X(const char* s) { return reinterpret_cast<const xmlChar*>(s); }
std::string S(const xmlChar* s) { return s ? reinterpret_cast<const char*>(s) : ""; }

struct DocFree {
    void operator()(xmlDocPtr d) const { xmlFreeDoc(d); }
};
using DocPtr = std::unique_ptr<xmlDoc, DocFree>;

// Swallows libxml2's diagnostics while it is installed; the callers detect failure from a null
// result instead.
void quiet(void*, xmlErrorPtr) {}

DocPtr parse_xml(const std::string& content, const std::string& name) {
    xmlSetStructuredErrorFunc(nullptr, quiet);
    xmlDocPtr doc = xmlReadMemory(content.data(), static_cast<int>(content.size()), nullptr, nullptr, XML_PARSE_NONET);
    xmlSetStructuredErrorFunc(nullptr, nullptr);
    if (!doc || !xmlDocGetRootElement(doc)) {
        if (doc) xmlFreeDoc(doc);
        throw std::runtime_error("XML part cannot be parsed: " + name);
    }
    // Ownership is taken before the DTD check so that the tree is freed when the check throws.
    DocPtr owned(doc);
    // Reading attribute values would expand its internal entities.
    if (doc->intSubset || doc->extSubset) {
        fail(Code::UNSAFE_XML, "DTD declarations are outside the supported XML profile.", {.part = name});
    }
    return owned;
}

std::string tag_of(xmlNodePtr n) {
    const std::string local = S(n->name);
    if (n->ns && n->ns->href) return "{" + S(n->ns->href) + "}" + local;
    return local;
}

bool is_w(xmlNodePtr n, const char* local) {
    return n && n->type == XML_ELEMENT_NODE && n->ns && S(n->ns->href) == W && S(n->name) == local;
}

// Maps each outermost w:p to the path form that locators use. Positions count siblings of the same
// expanded name, as XPath does: children p, tbl, p of the body end in w:p[1], w:tbl[1] and w:p[2].
// The walk does not descend into a paragraph, so one nested in another, as in a text box, is
// absent here and is left to evaluate_path.
std::unordered_map<std::string, xmlNodePtr> paragraphs_by_path(xmlNodePtr root) {
    std::unordered_map<std::string, xmlNodePtr> index;
    std::vector<std::pair<xmlNodePtr, std::string>> stack = {{root, "/" + qualified(tag_of(root)) + "[1]"}};
    while (!stack.empty()) {
        auto [node, path] = stack.back();
        stack.pop_back();
        if (is_w(node, "p")) {
            index.emplace(path, node);
            continue;
        }
        std::map<std::string, int> counts;
        for (xmlNodePtr c = node->children; c; c = c->next) {
            if (c->type != XML_ELEMENT_NODE) continue;
            const std::string tag = tag_of(c);
            stack.emplace_back(c, path + "/" + qualified(tag) + "[" + std::to_string(++counts[tag]) + "]");
        }
    }
    return index;
}

// Slower fallback for paths missing from the index. It answers null unless the path selects
// exactly one node and that node is a w:p. A path with a "Q{...}" step is not valid XPath 1.0, so
// it throws instead; such a paragraph can only be found through the index.
xmlNodePtr evaluate_path(xmlDocPtr doc, const std::string& path) {
    std::unique_ptr<xmlXPathContext, decltype(&xmlXPathFreeContext)> ctx(xmlXPathNewContext(doc), xmlXPathFreeContext);
    for (const auto& [prefix, uri] : NS()) xmlXPathRegisterNs(ctx.get(), X(prefix.c_str()), X(uri.c_str()));
    xmlSetStructuredErrorFunc(nullptr, quiet);
    std::unique_ptr<xmlXPathObject, decltype(&xmlXPathFreeObject)> result(
        xmlXPathEvalExpression(X(path.c_str()), ctx.get()), xmlXPathFreeObject);
    xmlSetStructuredErrorFunc(nullptr, nullptr);
    if (!result) throw std::runtime_error("path cannot be evaluated: " + path);
    if (result->type != XPATH_NODESET || !result->nodesetval || result->nodesetval->nodeNr != 1) return nullptr;
    xmlNodePtr node = result->nodesetval->nodeTab[0];
    return is_w(node, "p") ? node : nullptr;
}

// Visits the node, its following siblings and all their descendants in document order, recursing
// once per nesting level. The callback must not free the node it is given, because the walk goes
// on from that node's children and next sibling.
template <typename F>
void each_element(xmlNodePtr node, F&& f) {
    for (xmlNodePtr c = node; c; c = c->next) {
        if (c->type != XML_ELEMENT_NODE) continue;
        f(c);
        each_element(c->children, f);
    }
}

bool is_blank_text(xmlNodePtr n) {
    if (n->type != XML_TEXT_NODE) return false;
    for (const xmlChar* c = n->content; c && *c; ++c) {
        if (*c != ' ' && *c != '\t' && *c != '\n' && *c != '\r') return false;
    }
    return true;
}

// The first child node that is not white-space text (pretty-printed parts
// put a line break before the properties).
xmlNodePtr first_content_child(xmlNodePtr p) {
    xmlNodePtr c = p->children;
    while (c && is_blank_text(c)) c = c->next;
    return c;
}

// Attributes take no default namespace, so a part that binds the main
// namespace only as its default needs a prefix for w:id and w:name;
// one is declared on the root when none is in scope.
xmlNsPtr prefixed_w_namespace(xmlDocPtr doc, xmlNodePtr root, xmlNodePtr at) {
    if (xmlNsPtr* list = xmlGetNsList(doc, at)) {
        xmlNsPtr found = nullptr;
        for (xmlNsPtr* n = list; *n && !found; ++n) {
            // Besides having a prefix and the right URI, the declaration must be the one its
            // prefix resolves to at this node; a nearer declaration of the same prefix would give
            // the attribute another namespace.
            if ((*n)->prefix && S((*n)->href) == W && xmlSearchNs(doc, at, (*n)->prefix) == *n) found = *n;
        }
        // Only the array belongs to the caller; the namespace records it points to stay owned by
        // the tree.
        xmlFree(list);
        if (found) return found;
    }
    std::string prefix = "w";
    // If "w" is already bound here, "w0", "w1" and so on are tried until one is free. The new
    // declaration sits on the root, so later paragraphs normally find it in the list above and add
    // no other.
    for (int i = 0; xmlSearchNs(doc, at, X(prefix.c_str())); ++i) prefix = "w" + std::to_string(i);
    return xmlNewNs(root, X(std::string(W).c_str()), X(prefix.c_str()));
}

// Writes its own XML declaration and then only the root element, so comments or processing
// instructions beside the root are not carried over. The dump is UTF-8 whatever encoding the part
// was read in, which is why the declaration names UTF-8. Formatting is off because added
// indentation would become part of the content.
std::string serialise(xmlDocPtr doc) {
    std::string out = "<?xml version=\"" + (doc->version ? S(doc->version) : std::string("1.0")) +
                      "\" encoding=\"UTF-8\"?>\n";
    std::unique_ptr<xmlBuffer, decltype(&xmlBufferFree)> buf(xmlBufferCreate(), xmlBufferFree);
    if (xmlNodeDump(buf.get(), doc, xmlDocGetRootElement(doc), 0, 0) < 0) throw std::runtime_error("XML output failed");
    out.append(reinterpret_cast<const char*>(xmlBufferContent(buf.get())), xmlBufferLength(buf.get()));
    return out;
}

std::string rewrite_part(const std::string& name, const std::string& content,
                         const std::vector<const IRParagraph*>& blocks) {
    DocPtr doc = parse_xml(content, name);
    xmlNodePtr root = xmlDocGetRootElement(doc.get());
    // All blocks are resolved before the tree is edited, so a paragraph that cannot be found
    // throws before anything has been inserted.
    const auto index = paragraphs_by_path(root);
    std::vector<std::pair<std::string, xmlNodePtr>> targets;
    for (const IRParagraph* b : blocks) {
        xmlNodePtr p = nullptr;
        if (auto it = index.find(b->source_locator.path); it != index.end()) {
            p = it->second;
        } else {
            p = evaluate_path(doc.get(), b->source_locator.path);
        }
        if (!p) throw std::invalid_argument("Source paragraph unavailable");
        targets.emplace_back(b->id, p);
    }
    const std::string w(W);
    std::set<std::string> reserved;
    std::vector<xmlNodePtr> starts;
    each_element(root, [&](xmlNodePtr n) {
        if (is_w(n, "bookmarkStart")) starts.push_back(n);
    });
    for (xmlNodePtr n : starts) {
        xmlChar* raw = xmlGetNsProp(n, X("name"), X(w.c_str()));
        const std::string bookmark = S(raw);
        xmlFree(raw);
        // Bookmarks that already carry the anchor prefix lose their name, so that afterwards a
        // name with this prefix comes only from the loop below. The element and its id stay, which
        // keeps its bookmarkEnd paired.
        if (bookmark.rfind(ANCHOR_PREFIX, 0) == 0) xmlUnsetNsProp(n, n->ns, X("name"));
    }
    // Ids of all existing bookmarks are reserved, including those just stripped of their name,
    // because a second bookmark with the same id would make the start and end pairs ambiguous.
    // With 0, 1 and 3 taken, two blocks receive 2 and 4.
    for (xmlNodePtr n : starts) {
        xmlChar* raw = xmlGetNsProp(n, X("id"), X(w.c_str()));
        if (raw) reserved.insert(S(raw));
        xmlFree(raw);
    }
    long serial = 0;
    for (const auto& [id, p] : targets) {
        while (reserved.count(std::to_string(serial))) ++serial;
        const std::string sid = std::to_string(serial);
        // The scheme part of the id is cut off: "irb:ab12" gives the anchor prefix followed by
        // "ab12". An id without it is used whole.
        std::string bookmark = std::string(ANCHOR_PREFIX) + (id.rfind("irb:", 0) == 0 ? id.substr(4) : id);
        xmlNsPtr ns = p->ns;
        xmlNsPtr attr_ns = prefixed_w_namespace(doc.get(), root, p);
        xmlNodePtr start = xmlNewDocNode(doc.get(), ns, X("bookmarkStart"), nullptr);
        xmlNewNsProp(start, attr_ns, X("id"), X(sid.c_str()));
        xmlNewNsProp(start, attr_ns, X("name"), X(bookmark.c_str()));
        xmlNodePtr end = xmlNewDocNode(doc.get(), ns, X("bookmarkEnd"), nullptr);
        xmlNewNsProp(end, attr_ns, X("id"), X(sid.c_str()));
        xmlNodePtr first = first_content_child(p);
        // WordprocessingML requires w:pPr to be the first child of a paragraph, so the bookmark
        // goes after it when present. Otherwise it goes before the first child of any kind, and an
        // empty paragraph simply receives it as its child.
        if (first && is_w(first, "pPr")) {
            xmlAddNextSibling(first, start);
        } else if (p->children) {
            xmlAddPrevSibling(p->children, start);
        } else {
            xmlAddChild(p, start);
        }
        // The end follows its start directly, so the bookmark encloses nothing and marks only a
        // position.
        xmlAddNextSibling(start, end);
        ++serial;
    }
    return serialise(doc.get());
}

// Removes the children of the root whose TargetMode is "external" in any letter case. Nodes
// without that attribute, and text or comments, have an empty mode and stay.
std::string filter_relationships(const std::string& name, const std::string& content) {
    DocPtr doc = parse_xml(content, name);
    xmlNodePtr root = xmlDocGetRootElement(doc.get());
    std::vector<xmlNodePtr> kids;
    // The children are listed first because freeing a node while following its next pointer would
    // read released memory.
    for (xmlNodePtr c = root->children; c; c = c->next) kids.push_back(c);
    for (xmlNodePtr c : kids) {
        std::string mode;
        if (c->type == XML_ELEMENT_NODE) {
            xmlChar* raw = xmlGetNoNsProp(c, X("TargetMode"));
            mode = S(raw);
            xmlFree(raw);
        }
        if (lower_text(mode) == "external") {
            xmlUnlinkNode(c);
            xmlFreeNode(c);
        }
    }
    return serialise(doc.get());
}

// The whole entry, charged to the reader's ceilings while it is inflated.
std::string bounded_read(const ZipReader& reader, const ZipEntryInfo& entry, const Budget& budget) {
    auto stream = reader.open(entry);
    std::string out;
    for (;;) {
        budget.check();
        std::string piece = stream->read(CHUNK_BYTES);
        if (piece.empty()) break;
        out += piece;
        // The size is tested after each piece, so an entry that inflates beyond its declared size
        // is noticed within about one read instead of after the whole of it is in memory.
        budget.limit("max_entry_bytes", static_cast<std::int64_t>(out.size()), entry.name);
    }
    return out;
}

// Judges the archive by its declared sizes alone, before any entry is inflated. bounded_read and
// the running total in source_view_package repeat the size checks on the real bytes, since a
// declared size need not be true.
void screen_entries(const ZipReader& reader, const Budget& budget) {
    budget.limit("max_entries", static_cast<std::int64_t>(reader.entries().size()));
    std::int64_t total = 0;
    for (const auto& entry : reader.entries()) {
        const auto usize = static_cast<std::int64_t>(entry.uncompressed_size);
        budget.limit("max_entry_bytes", usize, entry.name);
        total += usize;
        budget.limit("max_total_bytes", total);
        // The divisor is at least 1, so an entry declaring 500 bytes from 0 compressed ones has
        // ratio 500 and an empty entry has ratio 0, with no division by zero.
        budget.limit("max_compression_ratio",
                     static_cast<double>(entry.uncompressed_size) /
                         static_cast<double>(std::max<std::uint64_t>(entry.compressed_size, 1)),
                     entry.name);
        const std::string lower = lower_text(entry.name);
        if (ends_with(lower, ".xml") || ends_with(lower, ".rels")) {
            budget.limit("max_xml_part_bytes", usize, entry.name);
        }
    }
}

}  // namespace

std::string source_view_package(std::string_view source, const DocumentIR& document, const ParserLimits& limits) {
    const Budget budget(ParseOptions{.limits = limits});
    budget.limit("max_file_bytes", static_cast<std::int64_t>(source.size()));
    // Grouping means each part is parsed and rewritten once, with its blocks in document order.
    // The groups hold pointers into document.blocks, which must stay unchanged until the copy is
    // finished.
    std::vector<std::pair<std::string, std::vector<const IRParagraph*>>> groups;
    for (const auto& b : document.blocks) {
        auto it = std::find_if(groups.begin(), groups.end(), [&](const auto& g) { return g.first == b.source_locator.part; });
        if (it == groups.end()) {
            groups.emplace_back(b.source_locator.part, std::vector<const IRParagraph*>{});
            it = std::prev(groups.end());
        }
        it->second.push_back(&b);
    }
    const ZipReader reader(source);
    screen_entries(reader, budget);
    ZipWriter writer;
    std::int64_t total = 0;
    for (const auto& entry : reader.entries()) {
        std::string content = bounded_read(reader, entry, budget);
        total += static_cast<std::int64_t>(content.size());
        budget.limit("max_total_bytes", total);
        const std::string lower = lower_text(entry.name);
        if (ends_with(lower, ".xml") || ends_with(lower, ".rels")) {
            budget.limit("max_xml_part_bytes", static_cast<std::int64_t>(content.size()), entry.name);
        }
        const auto group = std::find_if(groups.begin(), groups.end(), [&](const auto& g) { return g.first == entry.name; });
        if (group != groups.end()) {
            content = rewrite_part(entry.name, content, group->second);
        } else if (ends_with(entry.name, ".rels")) {
            content = filter_relationships(entry.name, content);
        }
        writer.add(entry.name, std::move(content));
    }
    return writer.finish();
}

}  // namespace leafmill::docx
