/*
 * Assembles packages in memory: text helpers produce the XML of single parts, `Docx` collects them
 * as named strings, and `bytes` writes them through ZipWriter in list order. Changes made with
 * `set` and `remove` must come before `bytes`, which packs the list as it stands. Each package
 * built by `bytes` or `zip` is also handed to the fuzz seed store. Strings are pasted into the XML
 * without escaping, so callers pass text that is already valid markup.
 */
#pragma once
// Builds small Word packages from XML strings for the reader's tests.
#include "app/leafmill/docx/zip_archive.h"
#include "tests/support/fuzz_seeds.h"

#include <map>
#include <string>
#include <utility>
#include <vector>

namespace docx_fixture {

inline const char* const W_NS = "http://schemas.openxmlformats.org/wordprocessingml/2006/main";

// The styles, numbering and core overrides are present even when a package lacks those parts, so
// adding one of them later needs no change here. Other special parts are declared through
// `extra_overrides`, which lands just before the closing tag.
inline std::string content_types(const std::string& extra_overrides = "") {
    return R"(<?xml version="1.0" encoding="UTF-8"?>)"
           R"(<Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">)"
           R"(<Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/>)"
           R"(<Default Extension="xml" ContentType="application/xml"/>)"
           R"(<Default Extension="png" ContentType="image/png"/>)"
           R"(<Override PartName="/word/document.xml" ContentType="application/vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml"/>)"
           R"(<Override PartName="/word/styles.xml" ContentType="application/vnd.openxmlformats-officedocument.wordprocessingml.styles+xml"/>)"
           R"(<Override PartName="/word/numbering.xml" ContentType="application/vnd.openxmlformats-officedocument.wordprocessingml.numbering+xml"/>)"
           R"(<Override PartName="/docProps/core.xml" ContentType="application/vnd.openxmlformats-package.core-properties+xml"/>)" +
           extra_overrides + "</Types>";
}

// Each item is {type, target} or {type, target, mode}; fewer than two entries throw from `at`. Ids
// follow the position, so the first item is rId1 and the second rId2, and inserting an item shifts
// the ids after it.
inline std::string rels(const std::vector<std::vector<std::string>>& items) {
    std::string out = R"(<?xml version="1.0" encoding="UTF-8"?>)"
                      R"(<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">)";
    int n = 0;
    for (const auto& item : items) {
        out += "<Relationship Id=\"rId" + std::to_string(++n) + "\" Type=\"" + item.at(0) + "\" Target=\"" +
               item.at(1) + "\"";
        if (item.size() > 2) out += " TargetMode=\"" + item[2] + "\"";
        out += "/>";
    }
    return out + "</Relationships>";
}

inline const std::string OFFICE_DOC = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument";
inline const std::string STYLES_REL = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/styles";
inline const std::string NUMBERING_REL = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/numbering";
inline const std::string CORE_REL_T = "http://schemas.openxmlformats.org/package/2006/relationships/metadata/core-properties";

// A main document part around `body` (the content of w:body).
inline std::string document(const std::string& body) {
    // The prefixes w, w14, m and mc are bound on the root, so a body can use them without
    // declaring them itself.
    return std::string(R"(<?xml version="1.0" encoding="UTF-8"?>)") + "<w:document xmlns:w=\"" + W_NS +
           "\" xmlns:w14=\"http://schemas.microsoft.com/office/word/2010/wordml\""
           " xmlns:m=\"http://schemas.openxmlformats.org/officeDocument/2006/math\""
           " xmlns:mc=\"http://schemas.openxmlformats.org/markup-compatibility/2006\"><w:body>" +
           body + "</w:body></w:document>";
}

inline std::string styles(const std::string& content) {
    return std::string("<w:styles xmlns:w=\"") + W_NS + "\">" + content + "</w:styles>";
}

inline std::string numbering(const std::string& content) {
    return std::string("<w:numbering xmlns:w=\"") + W_NS + "\">" + content + "</w:numbering>";
}

// Parts stay in a vector and not a map, because their order becomes the order of the archive
// entries and tests may push entries that a map would merge.
struct Docx {
    std::vector<std::pair<std::string, std::string>> parts;

    // A minimal valid package whose body is `body`; styles and numbering parts
    // are added when given.
    static Docx with_body(const std::string& body, const std::string& styles_xml = "",
                          const std::string& numbering_xml = "") {
        Docx d;
        d.parts.emplace_back("[Content_Types].xml", content_types());
        d.parts.emplace_back("_rels/.rels", rels({{OFFICE_DOC, "word/document.xml"}}));
        d.parts.emplace_back("word/document.xml", document(body));
        std::vector<std::vector<std::string>> word_rels;
        if (!styles_xml.empty()) {
            d.parts.emplace_back("word/styles.xml", styles_xml);
            // The target is relative to the folder of the main part, so it has no "word/", unlike
            // the target in the root relationships above.
            word_rels.push_back({STYLES_REL, "styles.xml"});
        }
        if (!numbering_xml.empty()) {
            d.parts.emplace_back("word/numbering.xml", numbering_xml);
            word_rels.push_back({NUMBERING_REL, "numbering.xml"});
        }
        // Without styles and numbering the main part gets no relationship part at all. With both,
        // styles is rId1 and numbering rId2; numbering alone becomes rId1.
        if (!word_rels.empty()) d.parts.emplace_back("word/_rels/document.xml.rels", rels(word_rels));
        return d;
    }

    // Replaces the first part of that name in place, keeping its position in the archive, or
    // appends a new one at the end. Content types and relationships are not updated, so a new part
    // may need those set as well.
    Docx& set(const std::string& name, const std::string& content) {
        for (auto& [n, c] : parts) {
            if (n == name) {
                c = content;
                return *this;
            }
        }
        parts.emplace_back(name, content);
        return *this;
    }

    // Drops every part with the name and does nothing if there is none. Relationships that point
    // to it remain, which yields a package with a dangling target.
    Docx& remove(const std::string& name) {
        std::erase_if(parts, [&](const auto& p) { return p.first == name; });
        return *this;
    }

    std::string bytes() const {
        leafmill::docx::ZipWriter w;
        for (const auto& [n, c] : parts) w.add(n, c);
        std::string out = w.finish();
        keep_seeds(out);
        return out;
    }

    // The package, its parts and its Word parts, each in the form of the
    // fuzz target that reads it.
    void keep_seeds(const std::string& package) const {
        fuzz_seeds::keep("zip_archive", package);
        fuzz_seeds::keep("docx_package", package);
        std::string listed;
        // The separators must be chars: a string literal "\0" would append nothing, since it reads
        // as an empty C string.
        for (const auto& [n, c] : parts) listed += n + '\0' + c + '\0';
        fuzz_seeds::keep("docx_parts", listed);
        // A part that is not in the package gives an empty string, so the seed below keeps its two
        // separators and the three fields stay in their places.
        auto part = [&](const char* name) {
            for (const auto& [n, c] : parts)
                if (n == name) return c;
            return std::string();
        };
        fuzz_seeds::keep("wordml", part("word/document.xml") + '\0' + part("word/styles.xml") + '\0' +
                                       part("word/numbering.xml"));
    }
};

// A main part whose DOCTYPE declares one large internal entity that many
// attributes refer to: expanded, it would grow to entity_bytes * references.
// Its letters are pseudo-random so that the package passes the ratio ceiling.
inline std::string entity_attribute_document(std::size_t entity_bytes = 100000, int references = 20000) {
    std::string letters;
    // A fixed start value gives the same letters on every run. The product wraps at 32 bits, and
    // the low 16 bits are dropped because they repeat with short periods in such a generator. The
    // first step turns 7 into 3429651764, which shifts to 52332 and leaves 20 modulo 26, the
    // letter u.
    for (std::uint32_t x = 7; letters.size() < entity_bytes;) {
        letters.push_back(static_cast<char>('a' + ((x = x * 1103515245u + 12345u) >> 16) % 26));
    }
    std::string out = std::string(R"(<?xml version="1.0" encoding="UTF-8"?>)") +
                      "<!DOCTYPE w:document [<!ENTITY e \"" + letters + "\">]>" +
                      "<w:document xmlns:w=\"" + W_NS + "\"><w:body>";
    // Each reference costs 20 bytes in the file, so the defaults add 400,000 bytes here but stand
    // for 2,000,000,000 once expanded.
    for (int i = 0; i < references; ++i) out += "<w:p w:rsidR=\"&e;\"/>";
    return out + "</w:body></w:document>";
}

// Takes raw entries instead of a `Docx`, for archives that need control over single entries; there
// is no part list here, so just the two whole-package seeds are kept.
inline std::string zip(const std::vector<leafmill::docx::ZipWriteEntry>& entries) {
    leafmill::docx::ZipWriter w;
    for (const auto& e : entries) w.add(e);
    std::string out = w.finish();
    fuzz_seeds::keep("zip_archive", out);
    fuzz_seeds::keep("docx_package", out);
    return out;
}

}  // namespace docx_fixture
