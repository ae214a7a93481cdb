/*
 * Opens a ZIP held in memory and refuses it unless the names, sizes, ratios and methods of its
 * entries pass and the data inflates to the declared sizes. Construction does this screening and
 * then loads relationships from the .rels parts it finds, so later calls can use the caches of
 * parsed trees and relationships. A lookup runs from related() through rels() to xml(), with
 * resolve_target() turning a target into a name that must exist among the files. One deadline,
 * counted from construction, covers opening, screening and later parsing. Low-level ZIP and XML
 * failures pass through unchanged, for the caller to sort with is_package_error().
 */
#include "app/leafmill/ppt/package.h"

#include "app/leafmill/docx/package.h"
#include "app/leafmill/docx/security.h"
#include "app/leafmill/docx/xml_reader.h"
#include "app/leafmill/text.h"

#include <algorithm>

namespace leafmill::ppt {

namespace {

constexpr std::size_t CHUNK_BYTES = 65536;
// Every Strict namespace of ISO/IEC 29500 lives under this prefix.
constexpr std::string_view STRICT_PREFIX = "http://purl.oclc.org/ooxml";

bool ends_with(std::string_view s, std::string_view suffix) {
    return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

// A part at the root gives an empty string, which resolve_target() takes as no folder to join.
std::string folder_of(std::string_view part) {
    const auto slash = part.rfind('/');
    return slash == std::string_view::npos ? std::string() : std::string(part.substr(0, slash));
}

// The name is judged after percent-decoding, so "a/%2E%2E/b" is refused just like "a/../b".
bool unsafe_name(const docx::ZipEntryInfo& entry) {
    std::string in_use = entry.name;
    while (!in_use.empty() && in_use.back() == '/') in_use.pop_back();
    // A name made only of slashes is empty by now. The NUL test reads the stored name, because the
    // loop below sees only the name in use.
    if (in_use.empty() || entry.stored_name.find('\0') != std::string::npos) return true;
    const std::string decoded = percent_decode(in_use);
    for (char c : decoded) {
        // A percent sign left after decoding means a doubly escaped name: "%252E" decodes to "%2E"
        // and is refused. The cast keeps UTF-8 bytes above 0x7F from comparing as negative, hence
        // as control characters.
        if (c == '\\' || c == ':' || c == '%' || c == '?' || c == '#' || static_cast<unsigned char>(c) < 0x20) {
            return true;
        }
    }
    std::size_t pos = 0;
    for (;;) {
        const auto slash = decoded.find('/', pos);
        const std::string_view seg =
            std::string_view(decoded).substr(pos, slash == std::string::npos ? std::string::npos : slash - pos);
        // An empty segment covers a leading slash, a doubled slash and a name that could not be
        // decoded. Trailing dots and spaces are refused because some file systems drop them, which
        // would make two names one.
        if (seg.empty() || seg == "." || seg == ".." || seg.back() == '.' || seg.back() == ' ') return true;
        if (slash == std::string::npos) break;
        pos = slash + 1;
    }
    constexpr std::uint32_t S_IFMT = 0170000, S_IFLNK = 0120000;
    // Entries made on Unix carry the file mode in the upper 16 bits; this file type is a symbolic
    // link.
    return ((entry.external_attributes >> 16) & S_IFMT) == S_IFLNK;
}

bool scheme_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' || c == '-' ||
           c == '.';
}

bool ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

void check_tree(const XmlElement& root) {
    // An explicit stack keeps deep nesting from using call depth. Children are pushed in reverse,
    // so elements come off in document order.
    std::vector<const XmlElement*> stack{&root};
    while (!stack.empty()) {
        const XmlElement* e = stack.back();
        stack.pop_back();
        // Tags have the form "{namespace}local", so the prefix is found inside the braces. The
        // brace in the suffix keeps a longer local name that merely ends in the same word from
        // matching.
        if (e->tag.find(STRICT_PREFIX) != std::string::npos || ends_with(e->tag, "}AlternateContent")) {
            fail(UNSUPPORTED_PROFILE, "Strict or alternate presentation markup is unsupported.");
        }
        const auto kids = e->elements();
        for (auto it = kids.rbegin(); it != kids.rend(); ++it) stack.push_back(*it);
    }
}

}  // namespace

// The base class is initialised before the members, so it has copied the message before the move
// empties it.
PptIngestionError::PptIngestionError(std::string code, std::string message)
    : std::runtime_error(message), _code(std::move(code)), _message(std::move(message)) {}

void fail(std::string_view code, std::string_view message) {
    throw PptIngestionError(std::string(code), std::string(message));
}

bool is_package_error(const std::exception& error) {
    return dynamic_cast<const docx::ZipError*>(&error) != nullptr ||
           dynamic_cast<const docx::XmlSyntaxError*>(&error) != nullptr ||
           dynamic_cast<const PptPackageError*>(&error) != nullptr;
}

const std::vector<std::pair<std::string, std::string>>& NS() {
    static const std::vector<std::pair<std::string, std::string>> ns = {
        {"p", std::string(P)}, {"a", std::string(A)}, {"r", std::string(R)}};
    return ns;
}

// Text that cannot be decoded becomes an empty string, which unsafe_name() refuses.
std::string percent_decode(std::string_view text) { return docx::percent_decode(text, true).value_or(std::string()); }

std::string rels_name(std::string_view part) {
    const auto slash = part.rfind('/');
    const std::string folder = slash == std::string_view::npos ? std::string() : std::string(part.substr(0, slash));
    const std::string last(slash == std::string_view::npos ? part : part.substr(slash + 1));
    // "ppt/slides/slide1.xml" gives "ppt/slides/_rels/slide1.xml.rels". With no folder the name
    // starts with a slash, which is cut below: "" gives "/_rels/.rels" and then "_rels/.rels".
    std::string name = folder + "/_rels/" + last + ".rels";
    const auto first = name.find_first_not_of('/');
    return first == std::string::npos ? std::string() : name.substr(first);
}

// Scheme, authority, fragment and query are tested on a cleaned copy, while the result is built
// from the decoded text. A tab or line break still in the result matches no entry, since
// unsafe_name() refuses control characters.
std::string resolve_target(std::string_view part, std::string_view target) {
    const std::string decoded = percent_decode(target);
    // Split as a URI reference the way lenient URL splitters do: leading
    // controls and spaces ignored, tabs and line breaks dropped.
    std::string cleaned;
    std::size_t start = 0;
    while (start < decoded.size() && static_cast<unsigned char>(decoded[start]) <= 0x20) ++start;
    for (std::size_t i = start; i < decoded.size(); ++i) {
        const char c = decoded[i];
        if (c != '\t' && c != '\n' && c != '\r') cleaned.push_back(c);
    }
    const char* invalid = "Invalid internal relationship target.";
    // A colon marks a scheme only when everything before it could be one: "http:x" is refused
    // here, while in "a/b:c" the slash rules a scheme out.
    const auto colon = cleaned.find(':');
    if (colon != std::string::npos && colon > 0 && ascii_letter(cleaned[0]) &&
        std::all_of(cleaned.begin(), cleaned.begin() + static_cast<std::ptrdiff_t>(colon), scheme_char)) {
        fail(INVALID_PACKAGE, invalid);
    }
    if (cleaned.rfind("//", 0) == 0) {
        const std::string authority = cleaned.substr(2, cleaned.find_first_of("/?#", 2) - 2);
        const bool open = authority.find('[') != std::string::npos;
        const bool close = authority.find(']') != std::string::npos;
        // Unbalanced brackets raise the low-level error instead of a refusal; parse_ppt() later
        // turns it into INVALID_PACKAGE with its general sentence.
        if (open != close) throw PptPackageError(PptPackageError::Kind::InvalidValue, "invalid IPv6 authority");
        fail(INVALID_PACKAGE, invalid);
    }
    const auto hash = cleaned.find('#');
    // A mark with nothing after it passes here and at the query test below. It stays in the
    // result, though, and then matches no entry, because entry names may not contain '#' or '?'.
    if (hash != std::string::npos && hash + 1 < cleaned.size()) fail(INVALID_PACKAGE, invalid);
    const std::string before_fragment = cleaned.substr(0, hash);
    const auto question = before_fragment.find('?');
    if (question != std::string::npos && question + 1 < before_fragment.size()) fail(INVALID_PACKAGE, invalid);
    if (decoded.find('\\') != std::string::npos) fail(INVALID_PACKAGE, invalid);

    // An absolute target is taken as it stands, not normalised.
    if (!decoded.empty() && decoded.front() == '/') {
        const auto first = decoded.find_first_not_of('/');
        return first == std::string::npos ? std::string() : decoded.substr(first);
    }
    // Seen from "ppt/slides/slide1.xml", the target "../slideLayouts/slideLayout1.xml" joins to
    // "ppt/slides/../slideLayouts/slideLayout1.xml" and comes out as
    // "ppt/slideLayouts/slideLayout1.xml".
    const std::string folder = folder_of(part);
    const std::string joined = folder.empty() ? decoded : folder + "/" + decoded;
    std::vector<std::string> segments;
    std::size_t pos = 0;
    for (;;) {
        const auto slash = joined.find('/', pos);
        const std::string seg = joined.substr(pos, slash == std::string::npos ? std::string::npos : slash - pos);
        if (seg == "..") {
            if (!segments.empty() && segments.back() != "..") {
                segments.pop_back();
            } else {
                // A step above the root is kept, not dropped, so that rels() can recognise the
                // leading "../" and refuse the target.
                segments.push_back(seg);
            }
        } else if (!seg.empty() && seg != ".") {
            segments.push_back(seg);
        }
        if (slash == std::string::npos) break;
        pos = slash + 1;
    }
    // The target named the root folder itself; no entry can be called ".", so the lookup in rels()
    // fails.
    if (segments.empty()) return ".";
    std::string out;
    for (const auto& s : segments) out += (out.empty() ? "" : "/") + s;
    return out;
}

Package::Package(std::string_view data, ParseOptions options)
    : _options(std::move(options)), _started(docx::monotonic_seconds()) {
    // The length is tested before the ZIP reader sees the data. The clock already runs, so opening
    // and screening count against the time budget.
    limit(static_cast<double>(data.size()), static_cast<double>(_options.max_file_bytes));
    _zip = std::make_unique<docx::ZipReader>(data);
    try {
        verify();
    } catch (...) {
        close();
        throw;
    }
}

void Package::check() const {
    if (_options.is_cancelled && _options.is_cancelled()) fail(CANCELLED, "PPT ingestion cancelled.");
    if (docx::monotonic_seconds() - _started > _options.timeout_seconds) {
        fail(TIMEOUT, "PPT ingestion exceeded its time budget.");
    }
}

// Counts and the compression ratio share this one test as doubles, which hold whole numbers
// exactly up to 2^53.
void Package::limit(double value, double maximum) {
    if (value > maximum) fail(RESOURCE_LIMIT, "PPT ingestion resource limit exceeded.");
}

void Package::verify() {
    const auto& entries = _zip->entries();
    limit(static_cast<double>(entries.size()), static_cast<double>(_options.max_entries));
    // All file names are gathered before any relationship is resolved, so a target may stand later
    // in the archive than the part that refers to it. Directories are left out and so can never be
    // a target.
    for (const auto& entry : entries) {
        if (!entry.is_directory()) _names.insert(entry.name);
    }
    std::set<std::u32string> keys;
    double total = 0;
    for (const auto& entry : entries) {
        check();
        if (unsafe_name(entry)) fail(INVALID_PACKAGE, "Unsafe ZIP entry name.");
        std::string in_use = entry.name;
        while (!in_use.empty() && in_use.back() == '/') in_use.pop_back();
        // Names are compared decoded and case-folded, without trailing slashes: "A.xml" and
        // "a%2Exml" collide, and so do a file "x" and a directory "x/".
        if (!keys.insert(text::case_fold(text::to_u32(percent_decode(in_use)))).second) {
            fail(INVALID_PACKAGE, "Duplicate ZIP entry.");
        }
        // Bit 0 of the flags marks encryption; method 0 is stored data and 8 is deflate.
        if ((entry.flags & 0x0001) != 0 || (entry.method != 0 && entry.method != 8)) {
            fail(UNSUPPORTED_PROFILE, "Unsupported ZIP encryption or compression.");
        }
        const auto declared = static_cast<double>(entry.uncompressed_size);
        total += declared;
        limit(total, static_cast<double>(_options.max_total_bytes));
        limit(declared, static_cast<double>(_options.max_entry_bytes));
        // Declared sizes are judged before the entry is opened. 3000 bytes packed into 10 give a
        // ratio of 300, above the default of 200; the floor of 1 avoids dividing by zero for an
        // entry with no compressed data.
        limit(declared / std::max(1.0, static_cast<double>(entry.compressed_size)),
              static_cast<double>(_options.max_ratio));
        // The data is inflated only to be counted, and the pieces are dropped. The count is tested
        // as it grows, so an entry that declares too little cannot run on past the limit, and must
        // equal the declared size at the end.
        auto stream = _zip->open(entry, true);
        std::uint64_t count = 0;
        for (;;) {
            const std::string piece = stream->read(CHUNK_BYTES);
            if (piece.empty()) break;
            check();
            count += piece.size();
            limit(static_cast<double>(count), static_cast<double>(_options.max_entry_bytes));
        }
        if (count != entry.uncompressed_size) fail(INVALID_PACKAGE, "Invalid ZIP entry size.");
    }
    // Loading the relationships here checks them even for parts that no slide uses, and lets
    // relationships() list their external links.
    for (const auto& name : _names) {
        if (!ends_with(name, ".rels")) continue;
        if (name == "_rels/.rels") {
            rels("");
            continue;
        }
        const auto at = name.rfind("/_rels/");
        if (at == std::string::npos) continue;
        const std::string file = name.substr(at + 7);
        // "ppt/_rels/presentation.xml.rels" splits into "ppt" and "presentation.xml.rels"; without
        // the five characters of ".rels" the source part is "ppt/presentation.xml".
        rels(name.substr(0, at) + "/" + file.substr(0, file.size() - 5));
    }
}

const docx::ZipEntryInfo* Package::entry_of(const std::string& name) const {
    // xml() looks in its cache first, so a closed package still serves parts already parsed and
    // fails here only for a new one.
    if (!_zip) throw PptPackageError(PptPackageError::Kind::InputOutput, "the package is closed");
    const docx::ZipEntryInfo* entry = _zip->find(name);
    if (!entry) throw PptPackageError(PptPackageError::Kind::MissingKey, "no such entry: " + name);
    return entry;
}

const XmlElement& Package::xml(const std::string& part) {
    // Asked before the cache, so that repeated lookups also notice a cancellation or an exhausted
    // budget.
    check();
    if (auto it = _roots.find(part); it != _roots.end()) return *it->second.root;
    if (!_names.count(part)) fail(INVALID_PACKAGE, "Required presentation part is missing.");
    const docx::ZipEntryInfo* entry = entry_of(part);
    // verify() has shown that the declared size equals the real one, so this test bounds what will
    // be read.
    limit(static_cast<double>(entry->uncompressed_size), static_cast<double>(_options.max_xml_bytes));
    auto stream = _zip->open(*entry, true);
    docx::XmlReadHooks hooks;
    // The hook refers to the local stream, so it must not be used after this call returns.
    hooks.read = [&](std::size_t n) { return stream->read(n); };
    hooks.before_piece = [this] { check(); };
    hooks.on_element = [this](std::int64_t count, std::int64_t depth) {
        limit(static_cast<double>(count), static_cast<double>(_options.max_elements));
        limit(static_cast<double>(depth), static_cast<double>(_options.max_depth));
    };
    // Refused as soon as the declaration is met, not after the whole part:
    // its internal entities would expand in attribute values meanwhile.
    hooks.on_doctype = [] { fail(INVALID_PACKAGE, "DTD declarations are unsupported."); };
    docx::XmlDocument doc = docx::read_xml(hooks, CHUNK_BYTES);
    check_tree(*doc.root);
    // A tree is cached only after passing check_tree(). Inserting into a std::map leaves its other
    // elements in place, so references returned earlier stay valid.
    auto [it, inserted] = _roots.emplace(part, std::move(doc));
    return *it->second.root;
}

const Relationships& Package::rels(const std::string& part) {
    for (const auto& [source, mapping] : _relationships) {
        if (source == part) return mapping;
    }
    const std::string name = rels_name(part);
    Relationships mapping;
    // A part without a .rels entry gets an empty mapping, cached like any other.
    if (_names.count(name)) {
        const XmlElement& root = xml(name);
        const std::string rel_ns(REL);
        if (root.tag != "{" + rel_ns + "}Relationships") fail(INVALID_PACKAGE, "Invalid relationships root.");
        for (const XmlElement* child : root.elements()) {
            const auto id = child->attr("Id");
            const auto type = child->attr("Type");
            const auto target = child->attr("Target");
            const bool repeated =
                id && std::any_of(mapping.begin(), mapping.end(), [&](const auto& r) { return r.first == *id; });
            if (child->tag != "{" + rel_ns + "}Relationship" || !id || id->empty() || !type || type->empty() ||
                !target || target->empty() || repeated) {
                fail(INVALID_PACKAGE, "Invalid presentation relationship.");
            }
            // An external target is neither resolved nor kept; its absence is what marks it. Any
            // other mode, or none, is treated as internal.
            if (child->attr("TargetMode") == std::optional<std::string>("External")) {
                mapping.push_back({*id, {*type, std::nullopt}});
                continue;
            }
            const std::string resolved = resolve_target(part, *target);
            // A target outside the package, or one that names a folder or nothing at all, is
            // refused.
            if (resolved.rfind("../", 0) == 0 || !_names.count(resolved)) {
                fail(INVALID_PACKAGE, "Missing or unsafe relationship target.");
            }
            mapping.push_back({*id, {*type, resolved}});
        }
    }
    // The mapping is stored only once every child has passed, so a failure leaves no half-built
    // entry.
    _relationships.emplace_back(part, std::move(mapping));
    return _relationships.back().second;
}

std::optional<std::string> Package::related(const std::string& part, std::string_view kind) {
    const std::string type = std::string(R) + "/" + std::string(kind);
    std::vector<std::optional<std::string>> matches;
    for (const auto& [id, rel] : rels(part)) {
        if (rel.first == type) matches.push_back(rel.second);
    }
    if (matches.empty()) return std::nullopt;
    // Two relationships of the same type are refused even if they lead to the same part. Finding
    // none is not an error here; the caller decides.
    if (matches.size() > 1 || !matches.front()) fail(INVALID_PACKAGE, "Ambiguous or external presentation part.");
    return matches.front();
}

}  // namespace leafmill::ppt
