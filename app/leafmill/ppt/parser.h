#pragma once
// The PowerPoint reader: the bytes of a .pptx presentation to its document
// model. Only the relationship parts, the content types, the presentation
// part and each slide with its layout and master are parsed; only text the
// slide authors itself is extracted. Fields are not evaluated, bullets not
// generated, layout, master and notes text not taken, external targets not
// followed: each of these becomes a diagnostic instead.
#include "app/leafmill/ppt/document_ir.h"
#include "app/leafmill/ppt/package.h"

#include <map>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace leafmill::ppt {

// Opens, reads and closes one presentation; absent options mean the
// defaults. Throws PptIngestionError only: low-level package failures become
// INVALID_PACKAGE "The PPTX package is malformed or unreadable.".
PptDocumentIR parse_ppt(std::string_view data, std::string_view basename,
                        const std::optional<ParseOptions>& options = std::nullopt);

// The file name after its last slash or backslash.
std::string normalized_basename(std::string_view name);

// The state of one parse over an opened package.
class Reader {
public:
    explicit Reader(Package& package) : _package(package) {}

    PptDocumentIR parse(const std::string& basename, std::int64_t byte_length);
    // The text frames of a slide in document order; records the slide's
    // content diagnostics under the current page.
    std::vector<PptTextFrame> frames(const XmlElement& slide, const XmlElement* layout, const XmlElement* master);
    // Records a diagnostic of the current page unless an equal one is there.
    void warn(std::string_view code, std::string_view message);
    // The first child at a prefixed path ("p:sldSz"), or null.
    static const XmlElement* find(const XmlElement* node, std::string_view path);

    const std::vector<Diagnostic>& diagnostics() const { return _diagnostics; }
    std::int64_t page() const { return _page; }
    std::int64_t text_count() const { return _text_count; }

private:
    struct Scan {
        bool non_text = false;
        bool template_text = false;
    };
    // The content scan of a part's tree; layouts and masters are shared by
    // many slides, so each tree is scanned once.
    const Scan& scan(const XmlElement& root);

    Package& _package;
    std::vector<Diagnostic> _diagnostics;
    std::set<std::tuple<std::string, std::string, std::int64_t>> _recorded;  // repeats are dropped
    std::map<const XmlElement*, Scan> _scans;
    std::int64_t _page = 0;
    std::int64_t _text_count = 0;
};

// Location paths of elements within their part, as libxml2 writes node
// paths: "/p:sld/p:cSld/p:spTree/p:sp[2]/p:txBody". Steps of each parent are
// computed once, so wide parts cost linear time.
class NodePaths {
public:
    const std::string& path(const XmlElement& element);

private:
    void index_children(const XmlElement& parent);
    std::unordered_map<const XmlElement*, std::string> _steps;
    std::unordered_map<const XmlElement*, std::string> _paths;
};

}  // namespace leafmill::ppt
