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

void quiet(void*, xmlErrorPtr) {}

DocPtr parse_xml(const std::string& content, const std::string& name) {
    xmlSetStructuredErrorFunc(nullptr, quiet);
    xmlDocPtr doc = xmlReadMemory(content.data(), static_cast<int>(content.size()), nullptr, nullptr, XML_PARSE_NONET);
    xmlSetStructuredErrorFunc(nullptr, nullptr);
    if (!doc || !xmlDocGetRootElement(doc)) {
        if (doc) xmlFreeDoc(doc);
        throw std::runtime_error("XML part cannot be parsed: " + name);
    }
    return DocPtr(doc);
}

std::string tag_of(xmlNodePtr n) {
    const std::string local = S(n->name);
    if (n->ns && n->ns->href) return "{" + S(n->ns->href) + "}" + local;
    return local;
}

bool is_w(xmlNodePtr n, const char* local) {
    return n && n->type == XML_ELEMENT_NODE && n->ns && S(n->ns->href) == W && S(n->name) == local;
}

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

template <typename F>
void each_element(xmlNodePtr node, F&& f) {
    for (xmlNodePtr c = node; c; c = c->next) {
        if (c->type != XML_ELEMENT_NODE) continue;
        f(c);
        each_element(c->children, f);
    }
}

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
        if (bookmark.rfind(ANCHOR_PREFIX, 0) == 0) xmlUnsetNsProp(n, n->ns, X("name"));
    }
    for (xmlNodePtr n : starts) {
        xmlChar* raw = xmlGetNsProp(n, X("id"), X(w.c_str()));
        if (raw) reserved.insert(S(raw));
        xmlFree(raw);
    }
    long serial = 0;
    for (const auto& [id, p] : targets) {
        while (reserved.count(std::to_string(serial))) ++serial;
        const std::string sid = std::to_string(serial);
        std::string bookmark = std::string(ANCHOR_PREFIX) + (id.rfind("irb:", 0) == 0 ? id.substr(4) : id);
        xmlNsPtr ns = p->ns;
        xmlNodePtr start = xmlNewDocNode(doc.get(), ns, X("bookmarkStart"), nullptr);
        xmlNewNsProp(start, ns, X("id"), X(sid.c_str()));
        xmlNewNsProp(start, ns, X("name"), X(bookmark.c_str()));
        xmlNodePtr end = xmlNewDocNode(doc.get(), ns, X("bookmarkEnd"), nullptr);
        xmlNewNsProp(end, ns, X("id"), X(sid.c_str()));
        if (p->children && is_w(p->children, "pPr")) {
            xmlAddNextSibling(p->children, start);
        } else if (p->children) {
            xmlAddPrevSibling(p->children, start);
        } else {
            xmlAddChild(p, start);
        }
        xmlAddNextSibling(start, end);
        ++serial;
    }
    return serialise(doc.get());
}

std::string filter_relationships(const std::string& name, const std::string& content) {
    DocPtr doc = parse_xml(content, name);
    xmlNodePtr root = xmlDocGetRootElement(doc.get());
    std::vector<xmlNodePtr> kids;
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

}  // namespace

std::string source_view_package(std::string_view source, const DocumentIR& document) {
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
    ZipWriter writer;
    for (const auto& entry : reader.entries()) {
        std::string content = reader.read_all(entry);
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
