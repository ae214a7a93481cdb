/*
 * Turns a screened package into a checked graph of parts. The constructor first gives each part a
 * content type, then reads every relationships part, resolving internal targets to part names that
 * must exist, and finally picks the main document from the root relationships. Any breach of these
 * rules ends construction through fail, so a finished Opc has a main part of the expected type.
 * Afterwards related follows one kind of link from a part, and report_ignored_parts adds
 * diagnostics for content that is left out. Lookups rest on the two lists filled during
 * construction.
 */
#include "app/leafmill/docx/opc.h"

#include "app/leafmill/text.h"

#include <algorithm>
#include <map>
#include <set>

namespace leafmill::docx {

namespace {

bool starts_with(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

// Builds the "{namespace}local" form in which element tags are compared here.
std::string tag_of(std::string_view ns, std::string_view local) {
    return "{" + std::string(ns) + "}" + std::string(local);
}

bool is_ascii_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Used when a target cannot be split or decoded at all; unsupported_target covers those that can
// be read but are of a kind not accepted.
[[noreturn]] void bad_uri(const SourceLocator& location) {
    fail(Code::MALFORMED_RELATIONSHIP, "Invalid internal relationship URI.", {.source = location});
}

[[noreturn]] void unsupported_target(const SourceLocator& location) {
    fail(Code::MALFORMED_RELATIONSHIP, "Unsupported internal relationship target.", {.source = location});
}

}  // namespace

// Drops the "_rels" folder and the ".rels" ending: "word/_rels/document.xml.rels" gives
// "word/document.xml", and "_rels/a.xml.rels" gives "a.xml" because nothing stands above the
// folder.
std::string relationship_source(const std::string& part) {
    if (part == "_rels/.rels") return "";
    const auto slash = part.rfind('/');
    const std::string folder = slash == std::string::npos ? std::string() : part.substr(0, slash);
    const std::string file = slash == std::string::npos ? part : part.substr(slash + 1);
    const auto folder_slash = folder.rfind('/');
    const std::string last = folder_slash == std::string::npos ? folder : folder.substr(folder_slash + 1);
    // The last folder must be exactly "_rels"; a name without a slash has no folder and fails as
    // well.
    if (slash == std::string::npos || last != "_rels" || !ends_with(file, ".rels")) {
        fail(Code::MALFORMED_RELATIONSHIP, "Invalid relationship part location.", {.part = part});
    }
    const std::string above = folder_slash == std::string::npos ? std::string() : folder.substr(0, folder_slash);
    // 5 is the length of ".rels", which the check above has confirmed.
    const std::string base = file.substr(0, file.size() - 5);
    return above.empty() ? base : above + "/" + base;
}

// Works in stages: split the reference, refuse anything but a plain path, join it to the folder of
// the source, fold the dot segments and check the result. The returned name has no leading slash,
// and the caller still has to test that such a part exists.
std::string resolve_target(const std::string& source, const std::string& target, const SourceLocator& location) {
    // Split as a URI reference, after removing leading C0/space and every tab, LF, CR.
    std::string t;
    std::size_t i = 0;
    while (i < target.size() && static_cast<unsigned char>(target[i]) <= 0x20) ++i;
    for (; i < target.size(); ++i) {
        if (target[i] != '\t' && target[i] != '\n' && target[i] != '\r') t.push_back(target[i]);
    }
    std::string scheme, authority, path, query, fragment;
    bool has_query = false, has_fragment = false, has_authority = false;
    std::string rest = t;
    // A scheme needs a letter first and only scheme characters before the colon. "mailto:x" yields
    // the scheme "mailto" and is refused below, whereas "1:a" stays a path and is refused later by
    // safe_name for its colon.
    if (const auto colon = rest.find(':'); colon != std::string::npos && colon > 0 && is_ascii_alpha(rest[0])) {
        const std::string candidate = rest.substr(0, colon);
        const bool ok = std::all_of(candidate.begin(), candidate.end(), [](char c) {
            return is_ascii_alpha(c) || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
        });
        if (ok) {
            scheme = candidate;
            rest = rest.substr(colon + 1);
        }
    }
    // The fragment must be cut before the query, because a question mark after the hash belongs to
    // the fragment: "a?b#c?d" has query "b" and fragment "c?d".
    if (const auto hash = rest.find('#'); hash != std::string::npos) {
        has_fragment = true;
        fragment = rest.substr(hash + 1);
        rest = rest.substr(0, hash);
    }
    if (const auto qm = rest.find('?'); qm != std::string::npos) {
        has_query = true;
        query = rest.substr(qm + 1);
        rest = rest.substr(0, qm);
    }
    if (starts_with(rest, "//")) {
        // Set even when the host is empty, so "///a" is still treated as having an authority and
        // refused.
        has_authority = true;
        const auto end = rest.find('/', 2);
        authority = rest.substr(2, end == std::string::npos ? std::string::npos : end - 2);
        rest = end == std::string::npos ? std::string() : rest.substr(end);
        // A bracketed host must be balanced.
        const auto open = authority.find('[');
        const auto close = authority.find(']');
        if ((open == std::string::npos) != (close == std::string::npos) ||
            (open != std::string::npos && close < open)) {
            bad_uri(location);
        }
    }
    path = rest;
    (void)has_query;
    (void)has_fragment;
    // Decoding comes after the split, so an escaped "#" or "?" cannot act as a delimiter. An
    // escaped slash does become a real one and separates segments below.
    const auto decoded = percent_decode(path, false);
    if (!decoded) bad_uri(location);
    // Only a non-empty query or fragment is refused, so "styles.xml#" resolves like "styles.xml".
    // A reference with an empty path has no part to name and fails here.
    if (!scheme.empty() || has_authority || !query.empty() || !fragment.empty() || decoded->empty() ||
        decoded->find('\\') != std::string::npos) {
        unsupported_target(location);
    }
    std::string joined;
    if (decoded->front() == '/') {
        // A leading slash means the package root, and all leading slashes are dropped. A target of
        // just "/" leaves an empty string, which ends up as "." and is refused by safe_name.
        joined = decoded->substr(decoded->find_first_not_of('/') == std::string::npos
                                     ? decoded->size()
                                     : decoded->find_first_not_of('/'));
    } else {
        // A relative target starts from the folder of the source: "styles.xml" seen from
        // "word/document.xml" becomes "word/styles.xml". The package root has an empty source and
        // thus no folder.
        const auto slash = source.rfind('/');
        const std::string folder = slash == std::string::npos ? std::string() : source.substr(0, slash);
        joined = folder.empty() ? *decoded : folder + "/" + *decoded;
    }
    std::vector<std::string> segments;
    std::size_t pos = 0;
    for (;;) {
        const auto slash = joined.find('/', pos);
        const std::string seg = joined.substr(pos, slash == std::string::npos ? std::string::npos : slash - pos);
        if (seg.empty() || seg == ".") {
        } else if (seg == "..") {
            // A ".." with nothing left to remove is kept rather than ignored, so that climbing
            // above the root stays visible. From "word", "../../x" folds to "../x", which
            // safe_name then refuses.
            if (!segments.empty() && segments.back() != "..") {
                segments.pop_back();
            } else {
                segments.push_back(seg);
            }
        } else {
            segments.push_back(seg);
        }
        if (slash == std::string::npos) break;
        pos = slash + 1;
    }
    std::string normalised;
    for (const auto& s : segments) normalised += (normalised.empty() ? "" : "/") + s;
    if (normalised.empty()) normalised = ".";
    // safe_name decodes once more, so a doubly escaped parent segment such as "%252E%252E" is
    // caught although it survived the folding as ordinary text.
    if (!safe_name(normalised)) {
        fail(Code::MALFORMED_RELATIONSHIP, "Relationship target escapes the package or is ambiguous.",
             {.source = location});
    }
    return normalised;
}

// The order matters: the content types must be in place before the main part's type is looked up,
// and all relationships must be read before the root ones are searched.
Opc::Opc(Package& package_) : package(package_) {
    content_types();
    if (!package.names().count("_rels/.rels")) fail(Code::MISSING_OPC_PART, "Package root relationships are missing.");
    for (const auto& name : package.names()) {
        if (ends_with(name, ".rels")) relationships(name);
    }
    const std::vector<Relationship> empty;
    const auto* root = rels_of("");
    const auto& root_rels = root ? *root : empty;
    for (const auto& r : root_rels) {
        // Checked before the main part is counted, so a strict document is reported as an
        // unsupported profile and not as one without a main document.
        if (r.type == STRICT_REL) fail(Code::UNSUPPORTED_PROFILE, "Strict OOXML is unsupported.");
    }
    const std::string main_rel = std::string(R) + "/officeDocument";
    std::vector<const Relationship*> mains;
    for (const auto& r : root_rels) {
        if (r.type == main_rel) mains.push_back(&r);
    }
    // An external main relationship has no target and fails here, as do two internal ones.
    if (mains.size() != 1 || !mains.front()->target) {
        fail(Code::MISSING_MAIN_DOCUMENT, "Exactly one internal main document relationship is required.");
    }
    _main_part = *mains.front()->target;
    if (content_type(_main_part) != std::string(MAIN_TYPE)) {
        fail(Code::UNSUPPORTED_PROFILE, "Main part is not a supported Transitional DOCX document type.",
             {.source = mains.front()->source_locator});
    }
    // Another location is accepted and only noted as information; later code must use main_part()
    // and not assume this path.
    if (_main_part != "word/document.xml") {
        package.diagnostics.push_back(IRDiagnostic{Severity::Info, Code::MAIN_PART_RELOCATED,
                                                   "Main document was discovered at a non-default package location.",
                                                   {mains.front()->source_locator}, _main_part});
    }
}

std::optional<std::string> Opc::content_type(const std::string& part) const {
    // The binary search is valid only while _types stays in ascending name order, which
    // content_types provides by following names().
    const auto it = std::lower_bound(_types.begin(), _types.end(), part,
                                     [](const auto& entry, const std::string& key) { return entry.first < key; });
    if (it != _types.end() && it->first == part) return it->second;
    return std::nullopt;
}

// Null means that the source has no relationships part, as opposed to an empty list. The pointer
// refers into _rels, so it would not survive an append to that list.
const std::vector<Relationship>* Opc::rels_of(const std::string& source) const {
    for (const auto& [s, list] : _rels) {
        if (s == source) return &list;
    }
    return nullptr;
}

// Collects the declarations first and then assigns a type to each part, so the order of Default
// and Override elements does not matter. A part that neither covers makes the package fail.
void Opc::content_types() {
    const XmlElement& root = package.xml("[Content_Types].xml");
    if (root.tag != tag_of(CT, "Types")) fail(Code::MALFORMED_OPC, "Invalid content-types root.");
    std::map<std::string, std::string> defaults;
    std::map<std::string, std::string> overrides;
    for (const XmlElement* child : root.elements()) {
        const auto type = child->attr("ContentType");
        if (!type || type->empty()) fail(Code::MALFORMED_OPC, "Missing content type.");
        if (child->tag == tag_of(CT, "Default")) {
            // Extensions are keyed in lower case, so "PNG" and "png" count as duplicates.
            const std::string key = lower_text(child->attr("Extension").value_or(""));
            if (key.empty() || defaults.count(key) || key.find('/') != std::string::npos) {
                fail(Code::MALFORMED_OPC, "Invalid or duplicate default content type.");
            }
            defaults.emplace(key, *type);
        } else if (child->tag == tag_of(CT, "Override")) {
            const std::string raw = child->attr("PartName").value_or("");
            // The empty case is split off because substr(1) would throw on it. Decoding with
            // replacement yields a value for any input, which is why the result can be
            // dereferenced at once; the leading slash itself is tested on the next line.
            const std::string name = raw.empty() ? std::string() : *percent_decode(raw.substr(1), true);
            if (raw.empty() || raw.front() != '/' || !safe_name(name) || overrides.count(name)) {
                fail(Code::MALFORMED_OPC, "Invalid or duplicate content type override.");
            }
            overrides.emplace(name, *type);
        } else {
            fail(Code::MALFORMED_OPC, "Unknown content type declaration.");
        }
    }
    for (const auto& name : package.names()) {
        if (name == "[Content_Types].xml") continue;
        const auto dot = name.rfind('.');
        // A name without a dot serves as its own extension. For "a.b/c" the extension comes out as
        // "b/c", which matches nothing because default keys holding a slash were refused.
        const std::string ext = lower_text(dot == std::string::npos ? name : name.substr(dot + 1));
        std::string type;
        // An override for the exact part name wins over the default for its extension.
        if (auto o = overrides.find(name); o != overrides.end()) {
            type = o->second;
        } else if (auto d = defaults.find(ext); d != defaults.end()) {
            type = d->second;
        } else {
            fail(Code::MALFORMED_OPC, "Package part has no content type.", {.part = name});
        }
        _types.emplace_back(name, type);
        const std::string lower = lower_text(type);
        // This only warns. A main part with a macro-enabled type still stops the constructor,
        // since its type is not equal to MAIN_TYPE.
        if (lower.find("vba") != std::string::npos || lower.find("macroenabled") != std::string::npos) {
            package.report(Code::MACRO_IGNORED, "Macro content type is not executed.", name);
        }
    }
}

// Reads one relationships part and files its entries under the source part. The source must exist
// unless it is the package root, whose name is empty.
void Opc::relationships(const std::string& part) {
    const std::string source = relationship_source(part);
    if (!source.empty() && !package.names().count(source)) {
        fail(Code::MALFORMED_RELATIONSHIP, "Relationship source part is missing.", {.part = part});
    }
    const XmlElement& root = package.xml(part);
    // The map is keyed by element address. It fits the children of root because Package::xml keeps
    // the parsed tree and locators walks that same tree.
    const LocatorMap locs = package.locators(part);
    if (root.tag != tag_of(PR, "Relationships")) {
        fail(Code::MALFORMED_RELATIONSHIP, "Invalid relationships root.", {.part = part});
    }
    std::set<std::string> seen;
    std::vector<Relationship> result;
    for (const XmlElement* child : root.elements()) {
        const SourceLocator& location = locs.at(child);
        const auto id = child->attr("Id");
        const auto type = child->attr("Type");
        const auto target = child->attr("Target");
        const std::string mode = child->attr("TargetMode").value_or("Internal");
        // Ids must be unique within this part only. The mode is matched by exact case, and a
        // missing one counts as "Internal".
        if (child->tag != tag_of(PR, "Relationship") || !id || id->empty() || seen.count(*id) || !type ||
            type->empty() || !target || target->empty() || (mode != "External" && mode != "Internal")) {
            fail(Code::MALFORMED_RELATIONSHIP, "Malformed or ambiguous relationship.", {.source = location});
        }
        if (!starts_with(*type, "http://") && !starts_with(*type, "https://")) {
            fail(Code::MALFORMED_RELATIONSHIP, "Relationship type must be an absolute URI.", {.source = location});
        }
        seen.insert(*id);
        // Stays empty for an external relationship, which is still stored, so callers have to test
        // the target before using it.
        std::optional<std::string> resolved;
        if (mode == "External") {
            package.diagnostics.push_back(IRDiagnostic{Severity::Warning, Code::EXTERNAL_RELATIONSHIP_IGNORED,
                                                       "External relationship detected; its target is never fetched.",
                                                       {location}, part});
        } else {
            resolved = resolve_target(source, *target, location);
            // Thanks to this check, every target held in _rels names a part of the package.
            if (!package.names().count(*resolved)) {
                fail(Code::MALFORMED_RELATIONSHIP, "Internal relationship target is missing.", {.source = location});
            }
        }
        result.push_back(Relationship{*id, *type, resolved, location});
    }
    _rels.emplace_back(source, std::move(result));
}

// Absent covers three cases: the source has no relationships, none is of this kind, or the only
// one is external. A second match or a wrong content type fails instead.
std::optional<std::string> Opc::related(const std::string& source, std::string_view kind,
                                        std::string_view expected_type) const {
    const auto* list = rels_of(source);
    if (!list) return std::nullopt;
    std::vector<const Relationship*> found;
    for (const auto& r : *list) {
        if (r.type == kind) found.push_back(&r);
    }
    // External relationships count here too, so one internal and one external of the same kind are
    // ambiguous.
    if (found.size() > 1) {
        fail(Code::MALFORMED_RELATIONSHIP, "Ambiguous singleton part relationship.",
             {.part = source.empty() ? std::nullopt : std::optional<std::string>(source)});
    }
    if (found.empty() || !found.front()->target) return std::nullopt;
    if (content_type(*found.front()->target) != std::string(expected_type)) {
        fail(Code::UNSUPPORTED_PROFILE, "Related part has an unexpected content type.",
             {.source = found.front()->source_locator});
    }
    return found.front()->target;
}

// Needs the finished _rels and _types. It adds diagnostics only and does not change which parts
// can be reached.
void Opc::report_ignored_parts() {
    std::set<std::string> thumbnails, other_uses;
    for (const auto& [source, list] : _rels) {
        for (const auto& r : list) {
            if (!r.target) continue;
            // Only a thumbnail link from the package root counts as metadata; the same type used
            // by another source falls under other uses.
            if (source.empty() && r.type == THUMBNAIL_REL) {
                thumbnails.insert(*r.target);
            } else {
                other_uses.insert(*r.target);
            }
        }
    }
    static const std::vector<std::pair<std::string, Code>> KINDS = {
        {"header", Code::HEADER_IGNORED},
        {"footer", Code::FOOTER_IGNORED},
        {"comments", Code::COMMENT_PRESENT},
        {"footnotes", Code::FOOTNOTE_PART_IGNORED},
        {"endnotes", Code::ENDNOTE_PART_IGNORED},
    };
    for (const auto& [part, type] : _types) {
        for (const auto& [kind, code] : KINDS) {
            // The whole type must match, for example WORD_TYPE followed by "header" and "+xml"; a
            // type that merely contains the word is passed over.
            if (type == std::string(WORD_TYPE) + kind + "+xml") {
                package.report(code, "Non-main-story part is excluded from paragraph text.", part);
            }
        }
        // An image that is both the package thumbnail and used elsewhere is still reported,
        // because it may carry content.
        const bool metadata_image = thumbnails.count(part) && !other_uses.count(part);
        if (starts_with(type, "image/") && !metadata_image) {
            package.report(Code::UNSUPPORTED_IMAGE, "Image part is not interpreted.", part);
        }
    }
}

}  // namespace leafmill::docx
