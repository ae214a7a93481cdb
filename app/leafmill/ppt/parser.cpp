/*
 * Turns the bytes of a .pptx file into the document model. parse_ppt() screens the name and the
 * first bytes, opens a Package and hands it to a Reader, whose parse() checks the main part, walks
 * the slide list in order and calls frames() for each slide. Warnings gather in the reader under
 * the current page number, which must be set before a slide is read and put back to 0 before
 * warnings about the whole presentation. Paths and scan results are cached by element address, so
 * the package's trees must outlive them. Low-level failures from below become one refusal in
 * parse_ppt().
 */
#include "app/leafmill/ppt/parser.h"

#include "app/leafmill/docx/package.h"
#include "app/leafmill/text.h"

#include <map>
#include <set>
#include <tuple>

namespace leafmill::ppt {

namespace {

constexpr std::string_view MAIN_TYPE = "application/vnd.openxmlformats-officedocument.presentationml.presentation.main+xml";
constexpr std::string_view COMPOUND_FILE = "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1";
constexpr std::string_view TABLE_URI = "http://schemas.openxmlformats.org/drawingml/2006/table";

std::string tag_of(std::string_view ns, std::string_view local) {
    return "{" + std::string(ns) + "}" + std::string(local);
}

std::string step_name(const XmlElement& e) {
    if (!e.prefix.empty()) return e.prefix + ":" + e.local;
    // In a path, a bare name means an element without a namespace, so an element in a default
    // namespace is written as "*" and told apart by its position alone.
    if (!e.ns.empty()) return "*";
    return e.local;
}

// Character data before the first child element, as a tree's "text" holds it.
std::string leading_text(const XmlElement& e) {
    std::string out;
    for (const auto& c : e.children) {
        // Text after a child element is not included, but a comment does not end the text: "ab", a
        // comment and "cd" give "abcd".
        if (c.kind == docx::XmlNodeKind::Element) break;
        if (c.kind == docx::XmlNodeKind::Text) out += c.text;
    }
    return out;
}

std::int64_t code_points(std::string_view utf8) {
    std::int64_t n = 0;
    // UTF-8 continuation bytes have the form 10xxxxxx and are not counted, so a two-byte "é"
    // counts as 1.
    for (unsigned char c : utf8) n += (c & 0xC0) != 0x80 ? 1 : 0;
    return n;
}

// An optionally signed decimal integer with white space around it.
std::int64_t parse_integer(const std::string& value) {
    const std::string t = text::strip(std::string_view(value));
    std::size_t i = 0;
    bool negative = false;
    if (i < t.size() && (t[i] == '+' || t[i] == '-')) negative = t[i++] == '-';
    // Reached for blank text and for a sign with no digits after it.
    if (i == t.size()) throw PptPackageError(PptPackageError::Kind::InvalidValue, "not an integer: " + value);
    std::int64_t out = 0;
    for (; i < t.size(); ++i) {
        if (t[i] < '0' || t[i] > '9') throw PptPackageError(PptPackageError::Kind::InvalidValue, "not an integer: " + value);
        // Tested before multiplying, because signed overflow is undefined. The magnitude stays
        // within INT64_MAX, so the negation at the end cannot overflow either; the lowest 64-bit
        // value is itself refused.
        if (out > (INT64_MAX - (t[i] - '0')) / 10) {
            throw PptPackageError(PptPackageError::Kind::InvalidValue, "integer out of range: " + value);
        }
        out = out * 10 + (t[i] - '0');
    }
    return negative ? -out : out;
}

template <class F>
void each_element(const XmlElement& root, F&& visit) {
    // Visits a parent before its children, in document order; the explicit stack keeps deep trees
    // from using call depth.
    std::vector<const XmlElement*> stack{&root};
    while (!stack.empty()) {
        const XmlElement* e = stack.back();
        stack.pop_back();
        visit(*e);
        for (auto it = e->children.rbegin(); it != e->children.rend(); ++it) {
            if (it->kind == docx::XmlNodeKind::Element) stack.push_back(it->element.get());
        }
    }
}

bool has_descendant(const XmlElement& root, const std::string& tag) {
    bool found = false;
    // The root itself does not count. The walk goes on after a hit, since each_element() has no
    // way to stop early.
    each_element(root, [&](const XmlElement& e) { found = found || (&e != &root && e.tag == tag); });
    return found;
}

}  // namespace

// "C:\decks\a.pptx" gives "a.pptx" on every platform. A name that ends in a slash gives an empty
// string, which parse_ppt() then refuses for lack of the extension.
std::string normalized_basename(std::string_view name) {
    std::string s(name);
    for (char& c : s) {
        if (c == '\\') c = '/';
    }
    const auto slash = s.rfind('/');
    return slash == std::string::npos ? s : s.substr(slash + 1);
}

// Numbers all children of a parent in one go, so asking for the paths of many siblings does not
// count them again each time.
void NodePaths::index_children(const XmlElement& parent) {
    const auto kids = parent.elements();
    // For each child: its place among like siblings and how many there are.
    std::map<std::tuple<std::string, bool, std::string>, std::int64_t> totals;
    for (const XmlElement* k : kids) ++totals[{k->local, k->ns.empty(), k->ns.empty() ? std::string() : k->prefix}];
    std::map<std::tuple<std::string, bool, std::string>, std::int64_t> seen;
    std::int64_t index = 0;
    for (const XmlElement* k : kids) {
        ++index;
        const std::string name = step_name(*k);
        std::int64_t position = 0;
        std::int64_t total = 0;
        if (name == "*") {
            // "*" matches every element, so the position runs over all children and not just over
            // those like this one.
            position = index;
            total = static_cast<std::int64_t>(kids.size());
        } else {
            const auto key = std::make_tuple(k->local, k->ns.empty(), k->ns.empty() ? std::string() : k->prefix);
            position = ++seen[key];
            total = totals[key];
        }
        // A number is written only where the name alone would be ambiguous: children p:sp, p:sp,
        // p:pic become p:sp[1], p:sp[2] and p:pic.
        _steps[k] = total > 1 ? name + "[" + std::to_string(position) + "]" : name;
    }
}

const std::string& NodePaths::path(const XmlElement& element) {
    if (auto it = _paths.find(&element); it != _paths.end()) return it->second;
    std::string result;
    if (!element.parent) {
        result = "/" + step_name(element);
    } else {
        // One missing step fills in the steps of all its siblings; the parent's path is then built
        // the same way, up to the root.
        if (!_steps.count(&element)) index_children(*element.parent);
        result = path(*element.parent) + "/" + _steps.at(&element);
    }
    return _paths.emplace(&element, std::move(result)).first->second;
}

// Follows the first matching child at each step and never goes back to try a later one. A null
// node or a step without a match gives null, so callers can test just the result.
const XmlElement* Reader::find(const XmlElement* node, std::string_view path) {
    const XmlElement* current = node;
    std::size_t pos = 0;
    while (current) {
        const auto slash = path.find('/', pos);
        const std::string_view step = path.substr(pos, slash == std::string_view::npos ? path.npos : slash - pos);
        const auto colon = step.find(':');
        std::string tag(step);
        if (colon != std::string_view::npos) {
            const std::string prefix(step.substr(0, colon));
            std::string uri;
            for (const auto& [p, u] : NS()) {
                if (p == prefix) uri = u;
            }
            // Only the prefixes of NS() are known. A step without a prefix is looked up as it
            // stands.
            if (uri.empty()) throw PptPackageError(PptPackageError::Kind::MissingKey, "unknown prefix: " + prefix);
            tag = tag_of(uri, step.substr(colon + 1));
        }
        current = current->first_child(tag);
        if (slash == std::string_view::npos) break;
        pos = slash + 1;
    }
    return current;
}

void Reader::warn(std::string_view code, std::string_view message) {
    // The page is part of the key, so a warning appears once per page however often its cause
    // occurs there.
    if (!_recorded.emplace(std::string(code), std::string(message), _page).second) return;
    _diagnostics.push_back(
        Diagnostic{std::string(code), std::string(message), _page == 0 ? std::nullopt : std::optional<std::int64_t>(_page)});
}

std::vector<PptTextFrame> Reader::frames(const XmlElement& slide, const XmlElement* layout, const XmlElement* master) {
    // Shapes hold their text in p:txBody and table cells in a:txBody; both become frames, in
    // document order.
    const std::string p_body = tag_of(P, "txBody");
    const std::string a_body = tag_of(A, "txBody");
    const std::string a_p = tag_of(A, "p");
    const std::string a_r = tag_of(A, "r");
    const std::string a_fld = tag_of(A, "fld");
    const std::string a_br = tag_of(A, "br");
    const std::string a_t = tag_of(A, "t");
    NodePaths paths;
    std::vector<PptTextFrame> out;

    // Comments and processing instructions are nodes of the walk too, so the
    // budget is asked at every one of them.
    std::vector<const XmlElement*> stack{&slide};
    while (!stack.empty()) {
        // This can be any element of the slide; only after the tag test below is it known to be a
        // text body. Its children are pushed before that test, so the walk goes on below every
        // element.
        const XmlElement* body = stack.back();
        stack.pop_back();
        _package.check();
        for (auto it = body->children.rbegin(); it != body->children.rend(); ++it) {
            if (it->kind == docx::XmlNodeKind::Element) {
                stack.push_back(it->element.get());
            } else if (it->kind == docx::XmlNodeKind::Comment ||
                       it->kind == docx::XmlNodeKind::ProcessingInstruction) {
                _package.check();
            }
        }
        if (body->tag != p_body && body->tag != a_body) continue;
        std::vector<PptParagraph> paragraphs;
        for (const XmlElement* para : body->elements()) {
            if (para->tag != a_p) continue;
            std::vector<PptRun> runs;
            std::string joined;
            for (const XmlElement* child : para->elements()) {
                std::string piece;
                if (child->tag == a_br) {
                    piece = "\n";
                } else if (child->tag == a_r || child->tag == a_fld) {
                    // A run or field without a text element still yields a run, with empty text,
                    // so its location is kept.
                    if (const XmlElement* t = child->first_child(a_t)) piece = leading_text(*t);
                    if (child->tag == a_fld) warn("CACHED_FIELD", "Cached field text is retained without evaluation.");
                } else {
                    // Other children, such as paragraph properties, add neither text nor a run.
                    continue;
                }
                // The count is a member that carries on from slide to slide, so the limit holds
                // for the whole presentation. A line break counts as one character.
                _text_count += code_points(piece);
                Package::limit(static_cast<double>(_text_count), static_cast<double>(_package.options().max_text));
                joined += piece;
                runs.push_back(PptRun{piece, paths.path(*child)});
            }
            paragraphs.push_back(PptParagraph{joined, std::move(runs)});
        }
        out.push_back(PptTextFrame{paths.path(*body), std::move(paragraphs)});
    }

    // The layout and master are searched for omitted content only; their text never enters the
    // frames. Slides that share a layout reuse its cached scan, yet each of them gets its own
    // warning.
    const XmlElement* roots[] = {&slide, layout, master};
    for (const XmlElement* root : roots) {
        if (!root) continue;
        const Scan& found = scan(*root);
        if (found.non_text) warn("NON_TEXT_OMITTED", "Images, diagrams, media or unsupported objects are omitted.");
        // Text found in the slide itself was extracted above, so only that of a layout or master
        // is reported as omitted.
        if (root != &slide && found.template_text) {
            warn("TEMPLATE_TEXT_OMITTED", "Layout/master text is not slide-authored text and is omitted.");
        }
    }
    // Only markup in the slide itself is examined, not bullets it takes over from its layout or
    // master.
    if (has_descendant(slide, tag_of(A, "buAutoNum")) || has_descendant(slide, tag_of(A, "buChar"))) {
        warn("BULLET_OMITTED", "Generated bullet labels are not part of extracted text.");
    }
    return out;
}

const Reader::Scan& Reader::scan(const XmlElement& root) {
    // The address can serve as key because the package keeps each parsed tree and returns the same
    // root every time.
    if (auto it = _scans.find(&root); it != _scans.end()) return it->second;
    static const std::set<std::string> non_text = {"oleObj", "graphicData", "pic", "audioFile", "oMath", "videoFile"};
    const std::string graphic_data = tag_of(A, "graphicData");
    Scan result;
    // A table's text is read from its cells, so its graphic data is exempt.
    each_element(root, [&](const XmlElement& e) {
        // Only the local name is compared, so the namespace does not matter for these elements.
        if (!non_text.count(e.local)) return;
        if (e.tag == graphic_data && e.attr("uri") == std::optional<std::string>(std::string(TABLE_URI))) return;
        result.non_text = true;
    });
    result.template_text = has_descendant(root, tag_of(A, "t"));
    return _scans.emplace(&root, result).first->second;
}

PptDocumentIR Reader::parse(const std::string& basename, std::int64_t byte_length) {
    // The empty name stands for the package itself, whose relationships lead to the main part.
    const auto main = _package.related("", "officeDocument");
    if (!main) fail(INVALID_PACKAGE, "Presentation relationship is missing.");

    const XmlElement& types = _package.xml("[Content_Types].xml");
    std::vector<std::string> declared;
    for (const XmlElement* child : types.elements()) {
        // Part names carry a leading slash in the content types but none inside the package.
        if (child->attr("PartName") == std::optional<std::string>("/" + *main)) {
            declared.push_back(child->attr("ContentType").value_or(std::string()));
        }
    }
    // Exactly one entry must name the main part. A type given only through a file extension has no
    // PartName and does not count, and a macro-enabled presentation declares a different type.
    if (declared.size() != 1 || declared.front() != MAIN_TYPE) {
        fail(UNSUPPORTED_FORMAT, "Only non-macro PPTX presentations are supported.");
    }

    const XmlElement& root = _package.xml(*main);
    if (root.tag != tag_of(P, "presentation")) {
        fail(UNSUPPORTED_FORMAT, "Input is not a Transitional PPTX presentation.");
    }
    const XmlElement* size = find(&root, "p:sldSz");
    if (!size) fail(INVALID_PACKAGE, "Slide dimensions are missing.");
    // A missing attribute reads as 0 and is refused by the range test below; text that is no
    // number raises a low-level failure instead.
    const std::int64_t width = parse_integer(size->attr("cx").value_or("0"));
    const std::int64_t height = parse_integer(size->attr("cy").value_or("0"));
    if (width <= 0 || height <= 0) fail(INVALID_PACKAGE, "Invalid slide dimensions.");

    std::vector<const XmlElement*> entries;
    // A presentation without a slide list is accepted and ends up with no pages.
    if (const XmlElement* list = find(&root, "p:sldIdLst")) {
        const std::string sld_id = tag_of(P, "sldId");
        for (const XmlElement* e : list->elements()) {
            if (e->tag == sld_id) entries.push_back(e);
        }
    }
    // Tested before the first slide is parsed, so an oversized list costs little work.
    Package::limit(static_cast<double>(entries.size()), static_cast<double>(_package.options().max_slides));

    const std::string slide_type = std::string(R) + "/slide";
    std::set<std::string> seen_ids;
    std::vector<PptPage> pages;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        // Set before anything that can warn, because warn() takes the page from here.
        _page = static_cast<std::int64_t>(i) + 1;
        const std::string native_id = entries[i]->attr("id").value_or(std::string());
        // The element has two ids: the plain one identifies the slide, the one in namespace R
        // names a relationship of the main part.
        const std::string rel_id = entries[i]->attr(R, "id").value_or(std::string());
        const Relationships& main_rels = _package.rels(*main);
        const std::pair<std::string, std::optional<std::string>>* rel = nullptr;
        for (const auto& [id, value] : main_rels) {
            // At most one entry can match, since rels() refuses repeated ids; without a match the
            // pointer stays null and the slide is refused below.
            if (id == rel_id) rel = &value;
        }
        if (native_id.empty() || seen_ids.count(native_id) || !rel || rel->first != slide_type || !rel->second) {
            fail(INVALID_PACKAGE, "Invalid slide identity or relationship.");
        }
        seen_ids.insert(native_id);
        const std::string part = *rel->second;
        const XmlElement& slide = _package.xml(part);
        if (slide.tag != tag_of(P, "sld")) fail(INVALID_PACKAGE, "Invalid slide root.");
        const auto layout_part = _package.related(part, "slideLayout");
        // The master is reached through the layout, so a slide without a layout has neither. Both
        // may be absent.
        const auto master_part = layout_part ? _package.related(*layout_part, "slideMaster") : std::nullopt;
        const XmlElement* layout = layout_part ? &_package.xml(*layout_part) : nullptr;
        const XmlElement* master = master_part ? &_package.xml(*master_part) : nullptr;

        std::vector<PptTextFrame> found = frames(slide, layout, master);
        // Without the attribute the slide counts as shown. A hidden slide stays in the result and
        // keeps its number.
        const std::string show = slide.attr("show").value_or("1");
        const bool hidden = show == "false" || show == "0";
        if (hidden) warn("HIDDEN_SLIDE", "Hidden slide is retained in source order.");
        bool any_text = false;
        for (const auto& frame : found) {
            // Text made only of white space does not count, so a slide of blank paragraphs still
            // gets the warning.
            for (const auto& paragraph : frame.paragraphs) any_text = any_text || !text::is_blank(std::string_view(paragraph.text));
        }
        if (!any_text) warn("NO_TEXT", "This slide contains no extractable native text.");
        if (_package.related(part, "notesSlide")) warn("NOTES_OMITTED", "Speaker notes are omitted.");
        pages.push_back(PptPage{_page, native_id, part, hidden, std::move(found)});
    }
    // Page 0 makes the warnings that follow apply to the whole presentation.
    _page = 0;

    // Goes through the relationships of all loaded parts, including those no slide uses. However
    // many external links there are, warn() records this message once.
    for (const auto& [source, mapping] : _package.relationships()) {
        for (const auto& [id, rel] : mapping) {
            if (!rel.second) warn("EXTERNAL_LINK_IGNORED", "External relationships are not fetched.");
        }
    }
    // Asked once more, so that a budget used up during the last steps does not end in a result.
    _package.check();
    return PptDocumentIR{basename, byte_length, width, height, std::move(pages), _diagnostics};
}

PptDocumentIR parse_ppt(std::string_view data, std::string_view basename, const std::optional<ParseOptions>& options) {
    const std::string name = normalized_basename(basename);
    // The extension is compared in lower case, so "A.PPTX" passes. Data shorter than the signature
    // gives a shorter piece that compares unequal, and the ZIP reader then deals with it.
    if (!docx::ends_with(docx::lower_text(name), ".pptx") || data.substr(0, COMPOUND_FILE.size()) == COMPOUND_FILE) {
        fail(UNSUPPORTED_FORMAT, "Save legacy or encrypted presentations as an unencrypted .pptx file.");
    }
    try {
        Package package(data, options.value_or(ParseOptions{}));
        try {
            Reader reader(package);
            // The model holds its own strings, so the result stays usable after the package and
            // the input are gone.
            PptDocumentIR ir = reader.parse(name, static_cast<std::int64_t>(data.size()));
            package.close();
            return ir;
        } catch (...) {
            package.close();
            throw;
        }
    } catch (const PptIngestionError&) {
        throw;
    } catch (const std::exception& error) {
        // Refusals that already carry a code have been passed on above. Other exceptions, such as
        // a lack of memory, go up unchanged so that they are not reported as a malformed file.
        if (is_package_error(error)) fail(INVALID_PACKAGE, "The PPTX package is malformed or unreadable.");
        throw;
    }
}

}  // namespace leafmill::ppt
