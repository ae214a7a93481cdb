#pragma once
// The Open Packaging Conventions layer over a screened package: content
// types, every relationships part and the single main document part.
// External relationships are recorded, never resolved or fetched.
#include "app/leafmill/docx/package.h"

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace leafmill::docx {

inline constexpr std::string_view MAIN_TYPE =
    "application/vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml";
inline constexpr std::string_view WORD_TYPE = "application/vnd.openxmlformats-officedocument.wordprocessingml.";
inline constexpr std::string_view CORE_REL =
    "http://schemas.openxmlformats.org/package/2006/relationships/metadata/core-properties";
inline constexpr std::string_view THUMBNAIL_REL =
    "http://schemas.openxmlformats.org/package/2006/relationships/metadata/thumbnail";
inline constexpr std::string_view STRICT_REL = "http://purl.oclc.org/ooxml/officeDocument/relationships/officeDocument";
inline constexpr std::string_view CORE_PROPERTIES_TYPE = "application/vnd.openxmlformats-package.core-properties+xml";

struct Relationship {
    std::string id;
    std::string type;
    std::optional<std::string> target;  // absent for an external relationship
    SourceLocator source_locator;

    bool operator==(const Relationship&) const = default;
};

class Opc {
public:
    explicit Opc(Package& package);

    Package& package;
    // Part name to content type, in ascending part-name order.
    const std::vector<std::pair<std::string, std::string>>& types() const { return _types; }
    std::optional<std::string> content_type(const std::string& part) const;
    // Source part name ("" for the package root) to its relationships.
    const std::vector<std::pair<std::string, std::vector<Relationship>>>& rels() const { return _rels; }
    const std::vector<Relationship>* rels_of(const std::string& source) const;
    const std::string& main_part() const { return _main_part; }

    // The single part `source` reaches by `kind`, or absent.
    std::optional<std::string> related(const std::string& source, std::string_view kind,
                                       std::string_view expected_type) const;
    void report_ignored_parts();

private:
    void content_types();
    void relationships(const std::string& part);

    std::vector<std::pair<std::string, std::string>> _types;
    std::vector<std::pair<std::string, std::vector<Relationship>>> _rels;
    std::string _main_part;
};

// The resolved part name of an internal target; fails MALFORMED_RELATIONSHIP.
std::string resolve_target(const std::string& source, const std::string& target, const SourceLocator& location);
// The source part of a relationships part ("" for the package root).
std::string relationship_source(const std::string& part);

}  // namespace leafmill::docx
