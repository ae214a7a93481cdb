/*
 * Turns relationship lists and XML fragments into a complete PPTX package held in memory. The
 * string helpers nest from the inside out: run text goes into paragraphs, paragraphs into a shape,
 * shapes into a slide, and finished slides into Deck::of, which writes the parts and the
 * relationships joining them. A test may edit the parts map before zip() packs it. Arguments are
 * pasted into the markup unescaped, so they must already be well-formed XML text.
 */
#pragma once
// Builds small presentation packages from XML strings for the PowerPoint
// tests; every package built here is also kept as a fuzz seed when seeds
// are being collected.
#include "app/leafmill/docx/zip_archive.h"
#include "tests/support/fuzz_seeds.h"

#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace ppt_fixture {

inline const std::string P_NS = "http://schemas.openxmlformats.org/presentationml/2006/main";
inline const std::string A_NS = "http://schemas.openxmlformats.org/drawingml/2006/main";
inline const std::string R_NS = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
inline const std::string MAIN_TYPE =
    "application/vnd.openxmlformats-officedocument.presentationml.presentation.main+xml";

struct Rel {
    std::string id;
    std::string kind;  // appended to the office-document relationships namespace
    std::string target;
    bool external = false;
};

// Ids must be unique within one list, because r:id attributes find their target through them. An
// empty list still gives a well-formed part with no entries.
inline std::string rels(const std::vector<Rel>& items) {
    std::string out = R"(<?xml version="1.0" encoding="UTF-8"?>)"
                      R"(<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">)";
    for (const auto& r : items) {
        out += "<Relationship Id=\"" + r.id + "\" Type=\"" + R_NS + "/" + r.kind + "\" Target=\"" + r.target + "\"";
        if (r.external) out += " TargetMode=\"External\"";
        out += "/>";
    }
    return out + "</Relationships>";
}

// main_type changes the type declared for /ppt/presentation.xml, and extra must hold whole
// elements. Slides, layouts and masters get no override here, so they fall under the xml default
// unless extra names them.
inline std::string content_types(const std::string& main_type = MAIN_TYPE, const std::string& extra = "") {
    return R"(<?xml version="1.0" encoding="UTF-8"?><Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">)"
           R"(<Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/>)"
           R"(<Default Extension="xml" ContentType="application/xml"/>)"
           R"(<Override PartName="/ppt/presentation.xml" ContentType=")" +
           main_type + "\"/>" + extra + "</Types>";
}

// A slide part whose shape tree holds `tree`.
inline std::string slide(const std::string& tree, const std::string& root_attributes = "") {
    // root_attributes directly follows a closing quote, so a non-empty value must begin with a
    // space.
    return "<p:sld xmlns:p=\"" + P_NS + "\" xmlns:a=\"" + A_NS + "\" xmlns:r=\"" + R_NS + "\"" + root_attributes +
           "><p:cSld><p:spTree>" + tree + "</p:spTree></p:cSld></p:sld>";
}

// A text shape whose body holds the given paragraph contents.
inline std::string shape(const std::vector<std::string>& paragraphs) {
    // Entries are run markup such as run() returns, not bare text; an empty entry gives an empty
    // paragraph.
    std::string out = "<p:sp><p:txBody><a:bodyPr/>";
    for (const auto& p : paragraphs) out += "<a:p>" + p + "</a:p>";
    return out + "</p:txBody></p:sp>";
}

inline std::string run(const std::string& text) { return "<a:r><a:rPr lang=\"en-US\"/><a:t>" + text + "</a:t></a:r>"; }

struct Deck {
    std::map<std::string, std::string> parts;

    // A presentation with one slide per entry of `slides` (slide parts as
    // built by slide()), each with the same layout and master.
    static Deck of(const std::vector<std::string>& slides, const std::string& size = "<p:sldSz cx=\"9144000\" cy=\"6858000\"/>") {
        Deck d;
        d.parts["[Content_Types].xml"] = content_types();
        d.parts["_rels/.rels"] = rels({{"rId1", "officeDocument", "ppt/presentation.xml"}});
        std::string ids;
        // The master's id ends in a letter, so it cannot clash with the numbered slide ids added
        // below.
        std::vector<Rel> pres_rels = {{"rIdM", "slideMaster", "slideMasters/slideMaster1.xml"}};
        for (std::size_t i = 0; i < slides.size(); ++i) {
            const std::string n = std::to_string(i + 1);
            // Index 0 becomes id 256, rId1 and slide1.xml; index 1 becomes 257, rId2 and
            // slide2.xml. PresentationML allows no slide id below 256.
            ids += "<p:sldId id=\"" + std::to_string(256 + i) + "\" r:id=\"rId" + n + "\"/>";
            pres_rels.push_back({"rId" + n, "slide", "slides/slide" + n + ".xml"});
            d.parts["ppt/slides/slide" + n + ".xml"] = slides[i];
            // Targets are relative to the folder of the part that owns the relationships, hence
            // the step up out of ppt/slides.
            d.parts["ppt/slides/_rels/slide" + n + ".xml.rels"] =
                rels({{"rId1", "slideLayout", "../slideLayouts/slideLayout1.xml"}});
        }
        d.parts["ppt/presentation.xml"] = "<p:presentation xmlns:p=\"" + P_NS + "\" xmlns:r=\"" + R_NS +
                                          "\"><p:sldIdLst>" + ids + "</p:sldIdLst>" + size + "</p:presentation>";
        d.parts["ppt/_rels/presentation.xml.rels"] = rels(pres_rels);
        d.parts["ppt/slideLayouts/slideLayout1.xml"] = "<p:sldLayout xmlns:p=\"" + P_NS + "\"/>";
        d.parts["ppt/slideLayouts/_rels/slideLayout1.xml.rels"] =
            rels({{"rId1", "slideMaster", "../slideMasters/slideMaster1.xml"}});
        d.parts["ppt/slideMasters/slideMaster1.xml"] = "<p:sldMaster xmlns:p=\"" + P_NS + "\"/>";
        return d;
    }

    std::string zip() const {
        leafmill::docx::ZipWriter w;
        // The map iterates in byte order of the names, so equal decks add their entries in the
        // same order whatever order the parts were set in.
        for (const auto& [name, content] : parts) w.add(name, content);
        std::string bytes = w.finish();
        fuzz_seeds::keep("pptx_package", bytes);
        return bytes;
    }
};

// Binary mode keeps the bytes unchanged on platforms that translate line ends. A file that cannot
// be opened yields an empty string, not an error.
inline std::string read_fixture(const std::string& name) {
    std::ifstream in(std::string(TARVO_SOURCE_DIR) + "/tests/app/leafmill/ppt/fixtures/" + name, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

}  // namespace ppt_fixture
