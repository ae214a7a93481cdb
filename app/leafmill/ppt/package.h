#pragma once
// A PowerPoint file opened as a hardened package. Every ZIP entry is
// screened and decompressed once, under fixed limits, before anything is
// interpreted; afterwards single parts are parsed as bounded XML (once each)
// and relationships are validated and resolved. Nothing is written or
// fetched; all work runs on the caller's thread.
#include "app/leafmill/docx/xml_tree.h"
#include "app/leafmill/docx/zip_archive.h"

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace leafmill::ppt {

using docx::XmlElement;

// The one error of the PowerPoint import: a code of a closed list and a
// fixed English sentence, which is also its display text.
class PptIngestionError : public std::runtime_error {
public:
    PptIngestionError(std::string code, std::string message);
    const std::string& code() const { return _code; }
    const std::string& message() const { return _message; }

private:
    std::string _code;
    std::string _message;
};

// The closed list of codes.
inline constexpr std::string_view INVALID_PACKAGE = "INVALID_PACKAGE";
inline constexpr std::string_view UNSUPPORTED_PROFILE = "UNSUPPORTED_PROFILE";
inline constexpr std::string_view UNSUPPORTED_FORMAT = "UNSUPPORTED_FORMAT";
inline constexpr std::string_view RESOURCE_LIMIT = "RESOURCE_LIMIT";
inline constexpr std::string_view TIMEOUT = "TIMEOUT";
inline constexpr std::string_view CANCELLED = "CANCELLED";
inline constexpr std::string_view INVALID_REQUEST = "INVALID_REQUEST";

// Every refusal of the PowerPoint import goes through here.
[[noreturn]] void fail(std::string_view code, std::string_view message);

// A low-level failure that is neither a ZIP nor an XML syntax failure: a
// missing key, an invalid value (text that cannot be decoded, a target that
// is no URI reference, a number that is not one). The reader's entry point
// turns these, ZIP failures and XML syntax failures into one refusal.
class PptPackageError : public std::runtime_error {
public:
    enum class Kind { MissingKey, InvalidValue, InputOutput, Truncated };
    PptPackageError(Kind kind, const std::string& what) : std::runtime_error(what), _kind(kind) {}
    Kind kind() const { return _kind; }

private:
    Kind _kind;
};

// True for the low-level failure kinds (ZIP, zlib, XML syntax and
// PptPackageError), never for PptIngestionError or anything else.
bool is_package_error(const std::exception& error);

// Limits of one presentation. Each is exceeded only by a strictly greater
// value, which ends the import with RESOURCE_LIMIT.
struct ParseOptions {
    std::int64_t max_file_bytes = 33554432;  // input length
    std::int64_t max_entries = 10000;  // central directory entries, directories included
    std::int64_t max_total_bytes = 134217728;  // sum of declared uncompressed sizes
    std::int64_t max_entry_bytes = 33554432;  // declared and counted size of one entry
    std::int64_t max_ratio = 200;  // declared uncompressed / max(1, declared compressed)
    std::int64_t max_xml_bytes = 16777216;  // declared size of a part parsed as XML
    std::int64_t max_elements = 500000;  // elements of one parsed part
    std::int64_t max_depth = 128;  // nesting of one parsed part, root at 1
    std::int64_t max_slides = 2000;  // slides of one presentation
    std::int64_t max_text = 2000000;  // characters extracted from one presentation
    double timeout_seconds = 30.0;  // budget of one package, from its construction
    std::function<bool()> is_cancelled = {};  // asked first at every check; must be cheap
};

// Transitional namespaces of the presentation markup.
inline constexpr std::string_view P = "http://schemas.openxmlformats.org/presentationml/2006/main";
inline constexpr std::string_view A = "http://schemas.openxmlformats.org/drawingml/2006/main";
inline constexpr std::string_view R = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
inline constexpr std::string_view REL = "http://schemas.openxmlformats.org/package/2006/relationships";
// Prefix map of path queries ("p:sldIdLst/p:sldId").
const std::vector<std::pair<std::string, std::string>>& NS();

// A relationship id to its type and its resolved target (absent: external),
// in the document order of the relationship elements.
using Relationships = std::vector<std::pair<std::string, std::pair<std::string, std::optional<std::string>>>>;

class Package {
public:
    // `data` must outlive the package. Throws PptIngestionError or a
    // low-level failure; on failure nothing stays open.
    Package(std::string_view data, ParseOptions options);
    Package(const Package&) = delete;
    Package& operator=(const Package&) = delete;

    const ParseOptions& options() const { return _options; }
    double started() const { return _started; }
    const std::set<std::string>& names() const { return _names; }
    // Source part ("" for the package) to its relationships, in load order.
    const std::deque<std::pair<std::string, Relationships>>& relationships() const { return _relationships; }

    // CANCELLED when the callback answers true, else TIMEOUT when the budget
    // has run out (an elapsed time equal to the budget passes).
    void check() const;
    // RESOURCE_LIMIT when `value` is strictly greater than `maximum`.
    static void limit(double value, double maximum);
    // The root of the part's tree; the same object on every later call.
    const XmlElement& xml(const std::string& part);
    // The relationships of `part` ("" for the package itself).
    const Relationships& rels(const std::string& part);
    // The one internal target of `part` of type R + "/" + kind, or absent.
    std::optional<std::string> related(const std::string& part, std::string_view kind);
    // Releases the archive; parsed trees stay alive.
    void close() { _zip.reset(); }
    bool is_open() const { return _zip != nullptr; }

private:
    void verify();
    const docx::ZipEntryInfo* entry_of(const std::string& name) const;

    ParseOptions _options;
    double _started;
    std::unique_ptr<docx::ZipReader> _zip;
    std::set<std::string> _names;
    std::map<std::string, docx::XmlDocument> _roots;
    std::deque<std::pair<std::string, Relationships>> _relationships;  // stable references
};

// Percent-decoding of entry names and targets: escapes within runs of ASCII
// form UTF-8 bytes, an invalid sequence becomes U+FFFD.
std::string percent_decode(std::string_view text);
// The name of the relationships part of `part` ("_rels/.rels" for "").
std::string rels_name(std::string_view part);
// The resolved part name of an internal target seen from `part`; refuses as
// the package does (PptIngestionError), before the name is looked up.
std::string resolve_target(std::string_view part, std::string_view target);

}  // namespace leafmill::ppt
