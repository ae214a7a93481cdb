/*
 * Opens a ZIP package, screens every entry and then serves its XML parts. The constructor checks
 * size and signature, opens the archive and runs preflight, which tests names, flags and limits
 * before it reads each entry through once. After that, xml parses a part on first request and
 * keeps the tree, and locators derives a path for each element of that same tree. The budget is
 * consulted throughout, so a limit can end any of these steps. The text helpers at the top define
 * how names are decoded, compared and accepted, and the relationship code uses them too.
 */
#include "app/leafmill/docx/package.h"

#include "app/leafmill/text.h"

#include "app/leafmill/docx/xml_reader.h"

#include <exception>

namespace leafmill::docx {

// Matched against lower-cased names, so entries here must be lower case and include the dot.
const std::vector<std::string> EXECUTABLE_SUFFIXES = {".exe", ".dll", ".com", ".bat", ".cmd",
                                                      ".ps1", ".js",  ".vbs", ".scr"};

namespace {

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::string ascii_lower(std::string_view s) {
    std::string out(s);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

// Directory entries end in a slash, which safe_name would refuse as an empty last segment.
std::string rstrip_slashes(std::string_view s) {
    while (!s.empty() && s.back() == '/') s.remove_suffix(1);
    return std::string(s);
}

}  // namespace

// Text that is not valid UTF-8 gets only its ASCII letters lowered and keeps its other bytes, so
// this also works on malformed names.
std::string lower_text(std::string_view utf8) {
    if (!text::is_valid_utf8(utf8)) return ascii_lower(utf8);
    return text::to_utf8(text::to_lower(text::to_u32(utf8)));
}

bool ends_with(std::string_view s, std::string_view suffix) {
    return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

// Handles the text in alternating runs: raw non-ASCII bytes are copied unchanged, ASCII runs are
// decoded and then checked as UTF-8. Absent is returned only when replace_invalid is false.
std::optional<std::string> percent_decode(std::string_view textv, bool replace_invalid) {
    std::string out;
    std::size_t i = 0;
    while (i < textv.size()) {
        if (static_cast<unsigned char>(textv[i]) >= 0x80) {
            std::size_t j = i;
            while (j < textv.size() && static_cast<unsigned char>(textv[j]) >= 0x80) ++j;
            out += textv.substr(i, j - i);
            i = j;
            continue;
        }
        std::string bytes;
        while (i < textv.size() && static_cast<unsigned char>(textv[i]) < 0x80) {
            // An escape needs two hex digits after the sign; otherwise the sign is kept literally,
            // as in "%4" or "%zz". For "%41" the value is 4 * 16 + 1 = 65, the letter A.
            if (textv[i] == '%' && i + 2 < textv.size() + 0 && hex_value(textv[i + 1]) >= 0 &&
                hex_value(textv[i + 2]) >= 0) {
                bytes.push_back(static_cast<char>(hex_value(textv[i + 1]) * 16 + hex_value(textv[i + 2])));
                i += 3;
            } else {
                bytes.push_back(textv[i]);
                ++i;
            }
        }
        // Validity is judged for the whole run, so the two escapes in "%C3%A9" combine into one
        // character, while "%C3" alone is invalid.
        if (text::is_valid_utf8(bytes)) {
            out += bytes;
        } else if (replace_invalid) {
            out += text::utf8_with_replacement(bytes);
        } else {
            return std::nullopt;
        }
    }
    return out;
}

// Tests the decoded form, so an escaped slash or dot is judged like a plain one. A percent sign
// left after decoding is refused.
bool safe_name(std::string_view name) {
    const auto decoded = percent_decode(name, false);
    if (!decoded || decoded->empty()) return false;
    const std::string& d = *decoded;
    if (d.front() == '/') return false;
    for (char c : d) {
        if (c == '\\' || c == ':' || c == '%' || c == '?' || c == '#') return false;
        if (static_cast<unsigned char>(c) < 0x20) return false;
    }
    std::size_t pos = 0;
    for (;;) {
        const auto slash = d.find('/', pos);
        const std::string_view seg =
            std::string_view(d).substr(pos, slash == std::string::npos ? std::string::npos : slash - pos);
        // The empty segment covers doubled and trailing slashes. Names ending in a dot or space
        // are refused as well, "." and ".." among them.
        if (seg.empty() || seg == "." || seg == ".." || seg.back() == '.' || seg.back() == ' ') return false;
        if (slash == std::string::npos) break;
        pos = slash + 1;
    }
    return true;
}

// Treats both slash styles as separators; a value that ends in one gives an empty string.
std::string basename_only(std::string_view value) {
    const auto at = value.find_last_of("/\\");
    if (at == std::string_view::npos) return std::string(value);
    return std::string(value.substr(at + 1));
}

Package::Package(std::string_view data, const Budget& budget_, std::vector<IRDiagnostic>& diagnostics_)
    : budget(budget_), diagnostics(diagnostics_) {
    // The size limit comes first, so oversized input is turned away before the ZIP directory is
    // parsed.
    budget.limit("max_file_bytes", static_cast<std::int64_t>(data.size()));
    if (data.size() < 4 || data.substr(0, 4) != std::string_view("PK\x03\x04", 4)) {
        fail(Code::INVALID_ZIP, "Input is not a DOCX ZIP package.");
    }
    try {
        _zip = std::make_unique<ZipReader>(data);
    } catch (const ZipError&) {
        fail(Code::INVALID_ZIP, "Input is not a readable ZIP package.");
    }
    try {
        preflight();
    } catch (...) {
        close();
        throw;
    }
}

// For each entry the directory fields are checked before any content is read, so declared sizes
// over the limits stop the run without decompression.
void Package::preflight() {
    const auto& entries = _zip->entries();
    budget.limit("max_entries", static_cast<std::int64_t>(entries.size()));
    std::set<std::u32string> aliases;
    std::int64_t total = 0;
    for (const auto& entry : entries) {
        const std::string& name = entry.name;
        budget.check();
        const std::string trimmed = rstrip_slashes(name);
        // Two names clash when they agree after decoding, case folding and removal of trailing
        // slashes, so "word/a.xml" and "Word/%61.xml" cannot both be present, nor can "word" and
        // "word/".
        const std::u32string alias =
            text::case_fold(text::to_u32(percent_decode(trimmed, true).value_or(std::string())));
        if (!aliases.insert(alias).second) fail(Code::DUPLICATE_ENTRY, "Duplicate or aliased ZIP entry name.");
        if (entry.stored_name != name || !safe_name(trimmed)) {
            fail(Code::UNSAFE_ENTRY_NAME, "Unsafe ZIP entry name.");
        }
        // The upper 16 bits of the attributes hold the Unix mode, and 0xA000 in its type bits
        // marks a symbolic link.
        if (((entry.external_attributes >> 16) & 0xF000) == 0xA000) {
            fail(Code::UNSAFE_ENTRY_NAME, "Symbolic ZIP entries are unsupported.");
        }
        // Bit 0 of the flags marks encryption; methods 0 and 8 are stored and deflate.
        if ((entry.flags & 0x0001) != 0 || (entry.method != 0 && entry.method != 8)) {
            fail(Code::UNSUPPORTED_PROFILE, "Encrypted or unsupported ZIP compression.");
        }
        const auto usize = static_cast<std::int64_t>(entry.uncompressed_size);
        budget.limit("max_entry_bytes", usize, name);
        total += usize;
        budget.limit("max_total_bytes", total);
        // The divisor is at least 1, so an entry with no compressed bytes does not divide by zero:
        // 1000 declared bytes over 0 count as a ratio of 1000.
        budget.limit("max_compression_ratio",
                     static_cast<double>(entry.uncompressed_size) /
                         static_cast<double>(std::max<std::uint64_t>(entry.compressed_size, 1)),
                     name);
        const std::string lower = lower_text(name);
        if (ends_with(lower, ".xml") || ends_with(lower, ".rels")) budget.limit("max_xml_part_bytes", usize, name);
        // Directories are still read and classified but never become part names.
        if (!entry.is_directory()) _names.insert(name);
        std::string prefix;
        verification_read(entry, prefix);
        classify_payload(entry, prefix);
    }
    budget.check();
}

// Reads the entry to its end so that damage shows now, and keeps up to four leading bytes for
// classify_payload. An empty entry leaves the prefix empty.
void Package::verification_read(const ZipEntryInfo& entry, std::string& prefix) {
    std::int64_t count = 0;
    try {
        auto stream = _zip->open(entry);
        for (;;) {
            const std::string piece = stream->read(CHUNK_BYTES);
            if (piece.empty()) break;
            budget.check();
            if (count == 0) prefix = piece.substr(0, 4);
            count += static_cast<std::int64_t>(piece.size());
            // Applied to the bytes really produced, since the declared size may be too low; the
            // loop stops as soon as the limit is passed.
            budget.limit("max_entry_bytes", count, entry.name);
        }
    } catch (const DocxIngestionError&) {
        // Budget failures keep their own code; without this clause the handler below would turn
        // them into a corrupt package.
        throw;
    } catch (...) {
        fail(Code::CORRUPT_PACKAGE, "ZIP entry is unreadable or failed CRC validation.", {.part = entry.name});
    }
    if (count != static_cast<std::int64_t>(entry.uncompressed_size)) {
        fail(Code::CORRUPT_PACKAGE, "ZIP entry size does not match its directory.", {.part = entry.name});
    }
}

void Package::classify_payload(const ZipEntryInfo& entry, const std::string& prefix) {
    const std::string lower = lower_text(entry.name);
    if (lower.find("vba") != std::string::npos) {
        // Returns after this report, so a macro entry is not listed a second time as an embedded
        // payload.
        report(Code::MACRO_IGNORED, "Macro payload is not executed or extracted.", entry.name);
        return;
    }
    bool executable = false;
    for (const auto& suffix : EXECUTABLE_SUFFIXES) executable = executable || ends_with(lower, suffix);
    // Content counts as well as name: "MZ" opens Windows executables and the other mark opens ELF
    // files. The literal is split because the E would otherwise be read as a further hex digit of
    // the escape.
    if (executable || prefix.rfind("MZ", 0) == 0 || prefix.rfind("\x7F" "ELF", 0) == 0 ||
        lower.find("/embeddings/") != std::string::npos) {
        report(Code::EMBEDDED_PAYLOAD_UNSUPPORTED, "Embedded payload is not interpreted.", entry.name);
    }
}

void Package::report(Code code, std::string message, std::string part) {
    diagnostics.push_back(IRDiagnostic{Severity::Warning, code, std::move(message), {}, std::move(part)});
}

// Parses a part once and returns the kept tree afterwards, so element addresses stay the same
// between calls. Because the lookup comes first, parts already parsed remain available after
// close(), while others then fail as missing.
const XmlElement& Package::xml(const std::string& part) {
    budget.check();
    if (auto it = _roots.find(part); it != _roots.end()) return *it->second.root;
    if (!_names.count(part) || !_zip) fail(Code::MISSING_OPC_PART, "Required package part is missing.", {.part = part});
    const ZipEntryInfo* entry = _zip->find(part);
    if (!entry) fail(Code::CORRUPT_PACKAGE, "Package part cannot be read.", {.part = part});
    budget.limit("max_xml_part_bytes", static_cast<std::int64_t>(entry->uncompressed_size), part);

    std::unique_ptr<ZipEntryStream> stream;
    try {
        stream = _zip->open(*entry);
    } catch (...) {
        fail(Code::CORRUPT_PACKAGE, "Package part cannot be read.", {.part = part});
    }
    XmlReadHooks hooks;
    // The hooks refer to stream, part and this object by reference, so they must not be used
    // beyond this call.
    hooks.read = [&](std::size_t n) { return stream->read(n); };
    hooks.before_piece = [&] { budget.check(); };
    hooks.on_element = [&](std::int64_t count, std::int64_t depth) {
        budget.limit("max_xml_elements", count, part);
        budget.limit("max_xml_depth", depth, part);
    };
    // Refused before any further element is read: attribute values would
    // expand its internal entities into the tree.
    hooks.on_doctype = [&] { fail(Code::UNSAFE_XML, "DTD declarations are outside the supported XML profile.", {.part = part}); };
    XmlDocument doc;
    try {
        doc = read_xml(hooks, CHUNK_BYTES);
    } catch (const DocxIngestionError&) {
        // Failures raised inside the hooks, such as a limit or a DOCTYPE, pass through with their
        // own code.
        throw;
    } catch (const XmlSyntaxError&) {
        fail(Code::MALFORMED_XML, "Package XML is malformed or exceeds XML parser safeguards.", {.part = part});
    } catch (...) {
        fail(Code::CORRUPT_PACKAGE, "Package part cannot be read.", {.part = part});
    }
    budget.check();
    auto [it, inserted] = _roots.emplace(part, std::move(doc));
    return *it->second.root;
}

// Gives each element a path with positions counted per tag among its siblings: children p, tbl, p
// get p[1], tbl[1], p[2]. An explicit stack replaces recursion, so deep trees do not use up the
// call stack.
LocatorMap Package::locators(const std::string& part) {
    const XmlElement& root = xml(part);
    LocatorMap result;
    std::vector<std::pair<const XmlElement*, std::string>> stack;
    stack.emplace_back(&root, "/" + qualified(root.tag) + "[1]");
    while (!stack.empty()) {
        budget.check();
        // The pair is moved out before pop_back destroys it, since element and path are used
        // further down.
        auto [element, path] = std::move(stack.back());
        stack.pop_back();
        result.emplace(element, SourceLocator{part, path});
        std::map<std::string, int> counts;
        std::vector<std::pair<const XmlElement*, std::string>> kids;
        for (const XmlElement* child : element->elements()) {
            const int n = ++counts[child->tag];
            kids.emplace_back(child, path + "/" + qualified(child->tag) + "[" + std::to_string(n) + "]");
        }
        // Pushed in reverse so that the first child is popped first and the walk follows document
        // order.
        for (auto it = kids.rbegin(); it != kids.rend(); ++it) stack.push_back(std::move(*it));
    }
    return result;
}

void Package::close() { _zip.reset(); }

}  // namespace leafmill::docx
