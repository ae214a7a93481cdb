/*
 * Checks how a simple font's declared name, descriptor and encoding become a standard face with a
 * width and a character for each code. The tests follow the data: canonical_face() settles on a
 * face name, face_data() loads that face's AFM file through a manifest and caches it, encodings()
 * and glyph_unicode() lead from code to glyph name to character, and SimpleFace joins them into
 * 256-entry tables. Some tests read the installed metrics, others write a small folder of their
 * own. The face cache and its read counter outlive a single test, so the cache test compares
 * counter differences, not absolute values.
 */
#include "app/glyphyard/font_compat.h"

#include "app/leafmill/pdf/diagnostics.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <functional>
#include <random>

namespace glyphyard::font_compat {
namespace {

namespace fs = std::filesystem;
using leafmill::pdf::Dict;
using leafmill::pdf::Object;

// The folder that holds font-metrics, on the same level as MetricsFolder::here.
const fs::path INSTALLED = fs::path(TARVO_SOURCE_DIR) / "host" / "backend" / "app" / "glyphyard";

// Without a descriptor only known names and their style suffixes are matched, and the rest become
// Times-Roman, even a subset-tagged "XYZABC+ArialMT". With a descriptor, parts of the name and the
// Flags bits decide together: 1 is fixed pitch, 2 serif, 64 italic and 262144 force bold. So
// "Garamond" with 2 + 64 gives Times-Italic, and "XYZABC+ArialMT" with 262144 set gives
// Helvetica-Bold.
TEST(CanonicalFace, NamesFamiliesAndDescriptors) {
    struct Case {
        std::string name;
        bool has_descriptor;
        // Empty means a descriptor without Flags, which leads to a sans face just as 0 does.
        std::optional<std::int64_t> flags;
        std::string face;
    } cases[] = {
        {"Helvetica-Bold", false, {}, "Helvetica-Bold"},
        {"Times New Roman", false, {}, "Times-Roman"},
        {"ArialMT", false, {}, "Helvetica"},
        {"Arial,BoldItalic", false, {}, "Helvetica-BoldOblique"},
        {"Arial-BoldItalicMT", false, {}, "Helvetica-BoldOblique"},
        {"TimesNewRomanPS-ItalicMT", false, {}, "Times-Italic"},
        {"TimesNewRomanPS-BoldMT", false, {}, "Times-Bold"},
        {"CourierNewPSMT", false, {}, "Courier"},
        {"CourierNew,Bold", false, {}, "Courier-Bold"},
        {"ArialBlack", false, {}, "Times-Roman"},
        {"XYZABC+ArialMT", false, {}, "Times-Roman"},
        {"ArialBlack", true, 32, "Helvetica"},
        {"XYZABC+ArialMT", true, 32 + 262144, "Helvetica-Bold"},
        {"SymbolMT", true, 1, "Symbol"},
        {"Garamond", true, 2 + 64, "Times-Italic"},
        {"Mono Bold", true, 1, "Courier-Bold"},
        {"Sans Oblique", true, 0, "Helvetica-Oblique"},
        {"Sans", true, {}, "Helvetica"},
        {"Palatino Italic", true, {}, "Helvetica-Oblique"},
        {"ZapfDingbats", false, {}, "ZapfDingbats"},
    };
    for (const auto& c : cases) {
        Dict descriptor;
        if (c.flags) descriptor["Flags"] = Object(*c.flags);
        // A pointer to the dictionary is passed in each case, so it is has_descriptor, not the
        // pointer, that selects the descriptor path.
        EXPECT_EQ(canonical_face(c.name, c.has_descriptor, &descriptor, nullptr, INSTALLED), c.face) << c.name;
    }
    // A real number is cut to 2, the serif bit. Rounding it to 3 would set the fixed-pitch bit as
    // well.
    Dict real_flags{{"Flags", Object(2.9)}};
    EXPECT_EQ(canonical_face("Book", true, &real_flags, nullptr, INSTALLED), "Times-Roman");
    Dict bad_flags{{"Flags", Object(leafmill::pdf::Name{"x"})}};
    EXPECT_THROW(canonical_face("Book", true, &bad_flags, nullptr, INSTALLED), std::exception);
    // A descriptor that is announced but null counts as one without Flags.
    EXPECT_EQ(canonical_face("Book", true, nullptr, nullptr, INSTALLED), "Helvetica");
}

// A metrics folder of its own, removed afterwards.
class MetricsFolder {
public:
    MetricsFolder() {
        std::random_device rd;
        here = fs::temp_directory_path() / ("glyphyard_afm_" + std::to_string(rd()) + std::to_string(rd()));
        fs::create_directories(here / "font-metrics");
    }
    ~MetricsFolder() {
        // With an error code, a failed removal does not throw out of the destructor.
        std::error_code ec;
        fs::remove_all(here, ec);
    }
    // Writes one AFM file per face plus the manifest that names them. Binary mode keeps the line
    // endings of the test texts as given. A second call replaces the manifest, so it lists just
    // the faces of the latest call.
    void write(const std::map<std::string, std::string>& faces) {
        nlohmann::json fonts = nlohmann::json::object();
        for (const auto& [face, afm] : faces) {
            fonts[face] = face;
            std::ofstream(here / "font-metrics" / (face + ".afm"), std::ios::binary) << afm;
        }
        std::ofstream(here / "font-metrics" / "manifest.json") << nlohmann::json{{"fonts", fonts}}.dump();
    }
    fs::path here;
};

TEST(FaceData, ReadsWidthsBuiltinEncodingAndDescent) {
    MetricsFolder folder;
    folder.write({
        {"Plain",
         "StartFontMetrics 2.0\r\nFontBBox -166 -225 1000 931\r\nStartCharMetrics 3\r\n"
         "C 32 ; WX 250 ; N space ; B 0 0 0 0 ;\r\n"
         "C -1 ; WX 250 ; N Aring ;\r\n"
         "  C 66 ; WX 999 ; N B ;\r\n"
         "C 65 ; WX 722 ; N A ; WX 700 ;\r\n"
         "C -1 ; WX 500 ; N .notdef ;\r\nEndCharMetrics\r\n"},
        {"NoBox", "C 65 ; WX 600 ; N A ;\nC 65 ; WX 610 ; N Adieresis ;\n"},
        {"Broken", "C 65 ; WX wide ; N A ;\n"},
        {"Nameless", "C 65 ; WX 10 ;\n"},
    });
    FaceDataPtr plain = face_data("Plain", folder.here);
    // The descent is the second FontBBox number, the lower edge of the box.
    EXPECT_EQ(plain->descent, -225);
    EXPECT_EQ(plain->widths.at("space"), 250);
    EXPECT_EQ(plain->widths.at("Aring"), 250);
    // A repeated WX on one line: the last one counts, 700 over 722.
    EXPECT_EQ(plain->widths.at("A"), 700);
    // An indented metrics line is skipped, so B is unknown.
    EXPECT_EQ(plain->widths.count("B"), 0u);
    // Glyphs with code -1 have a width but no place in the built-in encoding.
    EXPECT_EQ(plain->builtin, (std::map<std::int64_t, std::string>{{32, "space"}, {65, "A"}}));
    FaceDataPtr nobox = face_data("NoBox", folder.here);
    // Without a FontBBox line the descent falls back to 0.
    EXPECT_EQ(nobox->descent, 0);
    // Two glyphs claim code 65 and the later line wins.
    EXPECT_EQ(nobox->builtin.at(65), "Adieresis");
    // A width that is no number, a line without a glyph name and a face missing from the manifest
    // all throw; none yields a partial face.
    EXPECT_THROW(face_data("Broken", folder.here), std::exception);
    EXPECT_THROW(face_data("Nameless", folder.here), std::exception);
    EXPECT_THROW(face_data("Absent", folder.here), std::exception);
}

TEST(FaceData, KeepsFourteenFacesLeastRecentlyUsedFirstOut) {
    MetricsFolder folder;
    std::map<std::string, std::string> faces;
    // The width equals the face's number, so a lookup shows which face was really returned.
    for (int i = 0; i < 15; ++i) faces["F" + std::to_string(i)] = "C 65 ; WX " + std::to_string(i) + " ; N A ;\n";
    folder.write(faces);
    // Fills all fourteen places with F0 to F13, pushing out what earlier tests left. The counter
    // is read only after this.
    for (int i = 0; i < 14; ++i) face_data("F" + std::to_string(i), folder.here);
    const auto reads = face_file_reads();
    face_data("F0", folder.here);  // F1 is now the oldest
    EXPECT_EQ(face_file_reads(), reads);
    // The fifteenth face costs one read and pushes out F1, not F0, because F0 was just used again.
    face_data("F14", folder.here);
    EXPECT_EQ(face_file_reads(), reads + 1);
    face_data("F0", folder.here);
    EXPECT_EQ(face_file_reads(), reads + 1);
    // F1 has to be read from disk again, which makes two reads since the snapshot.
    EXPECT_EQ(face_data("F1", folder.here)->widths.at("A"), 1);
    EXPECT_EQ(face_file_reads(), reads + 2);
}

TEST(FaceData, InstalledStandardFaces) {
    for (const char* face : {"Courier", "Courier-Bold", "Courier-Oblique", "Courier-BoldOblique", "Helvetica",
                             "Helvetica-Bold", "Helvetica-Oblique", "Helvetica-BoldOblique", "Times-Roman",
                             "Times-Bold", "Times-Italic", "Times-BoldItalic", "Symbol", "ZapfDingbats"}) {
        FaceDataPtr data = face_data(face, INSTALLED);
        // SimpleFace takes the .notdef width for codes that have no glyph, so each face must have
        // one.
        EXPECT_TRUE(data->widths.count(".notdef")) << face;
        EXPECT_LT(data->descent, 0) << face;
    }
    FaceDataPtr helvetica = face_data("Helvetica", INSTALLED);
    EXPECT_EQ(helvetica->widths.at("A"), 667);
    EXPECT_EQ(helvetica->builtin.at(65), "A");
    EXPECT_EQ(face_data("Courier", INSTALLED)->widths.at("m"), 600);
    EXPECT_EQ(face_data("Times-Roman", INSTALLED)->widths.at("space"), 250);
}

// A suffix after a dot is dropped, and uni or u followed by hex digits gives the code point unless
// it is a surrogate. The letter a followed by digits reads as a decimal character code: a65 is A
// and a100 is d, while a5 and a1000 fall outside the accepted forms. Anything that does not end as
// exactly one character becomes U+FFFD.
TEST(GlyphUnicode, OneCharacterOrReplacement) {
    const std::u32string fffd(1, U'\uFFFD');
    struct Case {
        std::optional<std::string> name;
        std::u32string text;
    } cases[] = {
        {std::nullopt, fffd},
        {"", fffd},
        {"A", U"A"},
        {"eacute", U"\u00E9"},
        {"uni20AC", U"\u20AC"},
        {"u1F600", U"\U0001F600"},
        {"A.sc", U"A"},
        {"f_i", fffd},          // two characters
        {"uni00410042", fffd},  // two characters
        {"uniD800", fffd},      // bad value
        {"u0D800", fffd},
        {"a65", U"A"},
        {"a100", U"d"},
        {"a0", fffd},
        {"a00", fffd},
        {"a5", fffd},
        {"a1000", fffd},
        {"a\xD9\xA6\xD9\xA5", U"A"},  // Arabic-Indic digits six and five
        {"nosuchglyph", fffd},
        {"\xFF\xFE", fffd},
    };
    for (const auto& c : cases) EXPECT_EQ(glyph_unicode(c.name), c.text) << c.name.value_or("<none>");
}

}  // namespace
}  // namespace glyphyard::font_compat

namespace glyphyard::font_compat {
namespace {

using leafmill::pdf::Budget;
using leafmill::pdf::Code;
using leafmill::pdf::Name;
using leafmill::pdf::ParseOptions;
using leafmill::pdf::PdfIngestionError;

TEST(Encodings, LatinBaseEncodings) {
    const auto& t = encodings();
    ASSERT_EQ(t.size(), 4u);
    // The standard encoding agrees with the built-in encoding of a standard text face's AFM.
    EXPECT_EQ(t.at("StandardEncoding"), Encoding(face_data("Times-Roman", INSTALLED)->builtin.begin(),
                                                 face_data("Times-Roman", INSTALLED)->builtin.end()));
    // WinAnsiEncoding fills unassigned codes such as 0x7F and 0x81 with bullet, yet leaves 0xA0
    // and 0x1F out. The other tables simply have gaps, so an absent code is checked as absent, not
    // as .notdef.
    struct Case {
        const char* encoding;
        int code;
        const char* glyph;  // nullptr: absent
    } cases[] = {
        {"StandardEncoding", 0x27, "quoteright"}, {"StandardEncoding", 0xE1, "AE"},
        {"WinAnsiEncoding", 0x27, "quotesingle"}, {"WinAnsiEncoding", 0x80, "Euro"},
        {"WinAnsiEncoding", 0x92, "quoteright"},  {"WinAnsiEncoding", 0xE9, "eacute"},
        {"WinAnsiEncoding", 0xA0, nullptr},       {"WinAnsiEncoding", 0x81, "bullet"},
        {"WinAnsiEncoding", 0x7F, "bullet"},      {"WinAnsiEncoding", 0xAD, "hyphen"},
        {"WinAnsiEncoding", 0x1F, nullptr},       {"MacRomanEncoding", 0x8E, "eacute"},
        {"MacRomanEncoding", 0xDB, "currency"},   {"MacRomanEncoding", 0xCA, nullptr},
        {"MacRomanEncoding", 0xB9, nullptr},      {"MacRomanEncoding", 0xF0, nullptr},
        {"MacRomanEncoding", 0xDE, "fi"},         {"MacRomanEncoding", 0xF5, "dotlessi"},
        {"PDFDocEncoding", 0x18, "breve"},        {"PDFDocEncoding", 0xA0, "Euro"},
        {"PDFDocEncoding", 0x9F, nullptr},        {"PDFDocEncoding", 0x7F, nullptr},
        {"PDFDocEncoding", 0x8A, "minus"},        {"PDFDocEncoding", 0xAD, nullptr},
    };
    for (const auto& c : cases) {
        const auto& enc = t.at(c.encoding);
        const auto it = enc.find(c.code);
        // The iterator is read only in the last branch; a missing code that should be present is
        // reported without touching it.
        if (!c.glyph) EXPECT_EQ(it, enc.end()) << c.encoding << " " << c.code;
        else if (it == enc.end()) ADD_FAILURE() << c.encoding << " " << c.code << " absent";
        else EXPECT_EQ(it->second, c.glyph) << c.encoding << " " << c.code;
    }
}

// Gives the code of an ingestion error, or nothing if the call completes. Other exceptions reach
// the test.
std::optional<Code> refusal(const std::function<void()>& fn) {
    try {
        fn();
    } catch (const PdfIngestionError& e) {
        return e.code();
    }
    return std::nullopt;
}

// Builds a Differences array, so the items may be integer codes as well as glyph names.
Object names(std::initializer_list<Object> items) {
    return Object(std::make_shared<leafmill::pdf::Array>(items));
}
Object dict(Dict d) { return Object(std::make_shared<Dict>(std::move(d))); }

class SimpleFaces : public ::testing::Test {
protected:
    SimpleFace face(Dict spec) { return SimpleFace(spec, budget, nullptr, INSTALLED); }
    Budget budget{ParseOptions{}};
};

TEST_F(SimpleFaces, BaseEncodingsAndBuiltinEncodings) {
    SimpleFace helvetica = face({{"BaseFont", Name{"Helvetica"}}});
    EXPECT_EQ(helvetica.canonical, "Helvetica");
    EXPECT_EQ(helvetica.widths.size(), 256u);
    EXPECT_EQ(helvetica.unicode.size(), 256u);
    // Without an Encoding a text face uses StandardEncoding, where 0x27 is the curly quote; under
    // WinAnsiEncoding the same code is the straight one.
    EXPECT_EQ(helvetica.unicode.at(0x27), U"\u2019");  // StandardEncoding's quoteright
    EXPECT_EQ(helvetica.widths.at(0x41), 667);
    // A code without a glyph still gets an entry: the replacement character and the .notdef width.
    EXPECT_EQ(helvetica.unicode.at(0x80), U"\uFFFD");
    EXPECT_EQ(helvetica.widths.at(0x80), face_data("Helvetica", INSTALLED)->widths.at(".notdef"));

    SimpleFace symbol = face({{"BaseFont", Name{"Symbol"}}});
    EXPECT_EQ(symbol.unicode.at(0x61), U"\u03B1");  // alpha from the built-in encoding
    // An Encoding dictionary without BaseEncoding keeps the built-in encoding for this face. Had
    // StandardEncoding been used, 0x21 would read as an exclamation mark.
    SimpleFace dingbats = face({{"BaseFont", Name{"ZapfDingbats"}}, {"Encoding", dict({})}});
    EXPECT_NE(dingbats.unicode.at(0x21), U"!");

    SimpleFace win = face({{"BaseFont", Name{"Arial"}}, {"Encoding", Name{"WinAnsiEncoding"}}});
    // Codes WinAnsiEncoding leaves unassigned take both the character and the width of bullet.
    for (int c : {127, 129, 141, 143, 144, 157}) {
        EXPECT_EQ(win.unicode.at(c), U"\u2022") << c;
        EXPECT_EQ(win.widths.at(c), face_data("Helvetica", INSTALLED)->widths.at("bullet")) << c;
    }
    EXPECT_EQ(win.unicode.at(173), U"-");
    EXPECT_EQ(win.unicode.at(0x27), U"'");

    SimpleFace unnamed = face({{"BaseFont", leafmill::pdf::String{""}}});
    EXPECT_EQ(unnamed.name, "unknown");
    EXPECT_EQ(unnamed.canonical, "Times-Roman");
    EXPECT_EQ(face({}).name, "unknown");
}

TEST_F(SimpleFaces, Differences) {
    // A number sets the current code and each name takes it and moves on by one, so 32 is space
    // and 33 is a. Code 66 is set twice and the later C wins. The final 300 is out of range but no
    // name follows it, so it does no harm.
    SimpleFace f = face({{"BaseFont", Name{"Times-Roman"}},
                         {"Encoding", dict({{"BaseEncoding", Name{"WinAnsiEncoding"}},
                                            {"Differences", names({32, Name{"space"}, Name{"a"}, 65, Name{"B"},
                                                                   66, Name{"A"}, 66, Name{"C"}, 300})}})}});
    EXPECT_EQ(f.unicode.at(32), U" ");
    EXPECT_EQ(f.unicode.at(33), U"a");
    EXPECT_EQ(f.unicode.at(65), U"B");
    EXPECT_EQ(f.unicode.at(66), U"C");
    EXPECT_EQ(f.unicode.at(67), U"C");  // untouched WinAnsi
    EXPECT_EQ(f.unicode.at(0x80), U"\u20AC");

    // A declared glyph the face lacks: width of the face's own glyph at that code, its own character.
    SimpleFace cyrillic = face({{"BaseFont", Name{"Times-Roman"}},
                                {"Encoding", dict({{"Differences", names({65, Name{"afii10017"}, 0x80,
                                                                          Name{"afii10018"}})}})}});
    const auto times = face_data("Times-Roman", INSTALLED);
    // The width fallback can be checked only if the installed face really lacks this glyph.
    if (!times->widths.count("afii10017")) {
        // Code 65 has a built-in glyph, A, whose width is borrowed; 0x80 has none and gets the
        // .notdef width. The characters still follow the declared names.
        EXPECT_EQ(cyrillic.widths.at(65), times->widths.at("A"));
        EXPECT_EQ(cyrillic.widths.at(0x80), times->widths.at(".notdef"));
    }
    EXPECT_EQ(cyrillic.unicode.at(65), U"\u0410");
    EXPECT_EQ(cyrillic.unicode.at(0x80), U"\u0411");

    // An encoding name or type that is not handled is UNSUPPORTED_PDF, while a glyph name landing
    // outside 0 to 255 is MALFORMED_PDF. In the fourth case x fits at 255 and y would fall on 256.
    struct Case {
        Dict spec;
        Code code;
    } cases[] = {
        {{{"Encoding", Name{"Identity-H"}}}, Code::UNSUPPORTED_PDF},
        {{{"Encoding", dict({{"BaseEncoding", Name{"MacExpertEncoding"}}})}}, Code::UNSUPPORTED_PDF},
        {{{"Encoding", Object(3)}}, Code::UNSUPPORTED_PDF},
        {{{"Encoding", dict({{"Differences", names({255, Name{"x"}, Name{"y"}})}})}}, Code::MALFORMED_PDF},
        {{{"Encoding", dict({{"Differences", names({-1, Name{"x"}})}})}}, Code::MALFORMED_PDF},
    };
    for (auto& c : cases) EXPECT_EQ(refusal([&] { face(c.spec); }), c.code);
}

TEST_F(SimpleFaces, CancellationReachesTheDifferencesWalk) {
    int polls = 0;
    ParseOptions options;
    // The first two polls pass and the third cancels, so a single check at the start of
    // construction would not be enough to reach the refusal.
    options.is_cancelled = [&] { return ++polls > 2; };
    Budget b(options);
    const Dict spec{{"Encoding", dict({{"Differences", names({1, Name{"a"}, Name{"b"}, Name{"c"}})}})}};
    EXPECT_EQ(refusal([&] { SimpleFace(spec, b, nullptr, INSTALLED); }), Code::CANCELLED);
}

}  // namespace
}  // namespace glyphyard::font_compat
