#pragma once
// A Word file opened as a hardened ZIP package: the whole central directory
// and every entry's data are screened once under the parse's limits before
// any part is read; afterwards parts are parsed as bounded XML, once each.
#include "app/leafmill/docx/diagnostics.h"
#include "app/leafmill/docx/security.h"
#include "app/leafmill/docx/source_locator.h"
#include "app/leafmill/docx/xml_tree.h"
#include "app/leafmill/docx/zip_archive.h"

#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace leafmill::docx {

inline constexpr std::size_t CHUNK_BYTES = 65536;
extern const std::vector<std::string> EXECUTABLE_SUFFIXES;

using LocatorMap = std::unordered_map<const XmlElement*, SourceLocator>;

class Package {
public:
    // `data` must outlive the package; `budget` and `diagnostics` are the
    // parse's own, shared with the caller.
    Package(std::string_view data, const Budget& budget, std::vector<IRDiagnostic>& diagnostics);
    Package(const Package&) = delete;
    Package& operator=(const Package&) = delete;

    const Budget& budget;
    std::vector<IRDiagnostic>& diagnostics;

    // Names of all entries that are not directories, as the directory lists them.
    const std::set<std::string>& names() const { return _names; }

    void report(Code code, std::string message, std::string part);
    // The root of the part's tree; the same object on every later call.
    const XmlElement& xml(const std::string& part);
    // Every element of the part's tree mapped to its locator (built anew).
    LocatorMap locators(const std::string& part);
    void close();

private:
    void preflight();
    void verification_read(const ZipEntryInfo& entry, std::string& prefix);
    void classify_payload(const ZipEntryInfo& entry, const std::string& prefix);

    std::map<std::string, XmlDocument> _roots;
    std::unique_ptr<ZipReader> _zip;
    std::set<std::string> _names;
};

// Percent-decoding of URIs as part names use it: escapes inside runs of ASCII
// characters form UTF-8 bytes. A run that is not valid UTF-8 gives absent, or
// U+FFFD replacements when `replace_invalid` is set.
std::optional<std::string> percent_decode(std::string_view text, bool replace_invalid);
// True only for names that cannot escape the package and are not ambiguous.
bool safe_name(std::string_view name);
// Unicode lower case of a part name or content type (ASCII only for bytes
// that are not UTF-8).
std::string lower_text(std::string_view utf8);
bool ends_with(std::string_view s, std::string_view suffix);

// The text after the last "/" or backslash.
std::string basename_only(std::string_view value);

}  // namespace leafmill::docx
