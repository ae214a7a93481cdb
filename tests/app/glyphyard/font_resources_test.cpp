// Font style evidence (sfnt tables, embedded programs, the standard 14) and
// font admission by mapping proof and encoding reliability.
#include "app/glyphyard/hardening.h"
#include "app/glyphyard/native_loader.h"
#include "app/glyphyard/resource_base.h"
#include "app/leafmill/pdf/diagnostics.h"
#include "tests/app/glyphyard/sfnt_fixture.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <cmath>
#include <random>

namespace glyphyard {
namespace {

namespace fs = std::filesystem;
using namespace glyphyard::testing;
using leafmill::pdf::Array;
using leafmill::pdf::Budget;
using leafmill::pdf::Dict;
using leafmill::pdf::FontStyleEvidence;
using leafmill::pdf::Name;
using leafmill::pdf::Object;
using leafmill::pdf::ParseOptions;
using leafmill::pdf::PdfFont;
using leafmill::pdf::Stream;

// Reads the whole file as raw bytes. A file that cannot be opened gives an empty string, not an
// exception.
std::string file_bytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}


// Bold and italic are judged separately from head macStyle (1 bold, 2 italic) and OS/2 fsSelection
// (1 italic, 32 bold, 64 regular, 512 oblique). Where the evidence conflicts, that one property is
// left open and the other stands: fsSelection 32 against macStyle 0 leaves bold unknown but italic
// false. The oblique bit counts at OS/2 version 4 but is ignored at version 3.
TEST(SfntStyle, HeadAndOs2Evidence) {
    using std::nullopt;
    struct Case {
        const char* what;
        std::string data;
        // Bold, italic and basis, in that order. The empty value means no evidence at all: a
        // damaged, ambiguous or variable font is refused as a whole, even when its head table
        // could be read.
        FontStyleEvidence expected;
    } cases[] = {
        {"head only, macStyle 3", sfnt({{"head", head_table(3)}}), {true, true, "embedded_font_program"}},
        {"fsSelection 32, macStyle 0", sfnt({{"head", head_table(0)}, {"OS/2", os2_table(1, 32)}}),
         {nullopt, false, "embedded_font_program"}},
        {"bold and regular", sfnt({{"head", head_table(1)}, {"OS/2", os2_table(1, 96)}}),
         {nullopt, false, "embedded_font_program"}},
        {"oblique, version 4", sfnt({{"head", head_table(0)}, {"OS/2", os2_table(4, 512)}}),
         {false, true, "embedded_font_program"}},
        {"oblique, version 3", sfnt({{"head", head_table(0)}, {"OS/2", os2_table(3, 512)}}),
         {false, false, "embedded_font_program"}},
        {"italic and oblique", sfnt({{"head", head_table(0)}, {"OS/2", os2_table(4, 513)}}),
         {false, nullopt, "embedded_font_program"}},
        {"OS/2 only, bold italic", sfnt({{"OS/2", os2_table(0, 33)}}), {true, true, "embedded_font_program"}},
        {"OS/2 of 78 bytes at version 0", sfnt({{"OS/2", os2_table(0, 0, 78)}}),
         {false, false, "embedded_font_program"}},
        {"OTTO", sfnt({{"head", head_table(2)}}, "OTTO"), {false, true, "embedded_font_program"}},
        {"11 bytes", std::string(11, '\0'), {}},
        {"collection", sfnt({{"head", head_table(3)}}, "ttcf"), {}},
        {"directory past the end", sfnt({{"head", head_table(3)}}).substr(0, 20), {}},
        {"table one byte past the end", [] {
             // Dropping the last byte makes the head entry reach past the data. The font is then
             // refused, not read as far as it goes.
             std::string s = sfnt({{"head", head_table(3)}});
             return s.substr(0, s.size() - 1);
         }(), {}},
        {"fvar", sfnt({{"head", head_table(3)}, {"fvar", "x"}}), {}},
        {"two heads", sfnt({{"head", head_table(3)}, {"head", head_table(3)}}), {}},
        {"neither table", sfnt({{"cmap", "xx"}}), {}},
        {"head of 53 bytes", sfnt({{"head", head_table(3, 53)}}), {}},
        {"head version 2", sfnt({{"head", head_table(3, 54, 0x00020000)}}), {}},
        {"OS/2 version 6", sfnt({{"OS/2", os2_table(6, 0)}}), {}},
        {"OS/2 of version 1, 85 bytes", sfnt({{"OS/2", os2_table(1, 0, 85)}}), {}},
        {"OS/2 of 78 bytes at version 1", sfnt({{"OS/2", os2_table(1, 0, 78)}}), {}},
    };
    for (const auto& c : cases) EXPECT_EQ(hardening::sfnt_style(c.data), c.expected) << c.what;
}

// Needs the DejaVu fonts under this system path; the test does not skip itself when they are
// missing.
TEST(SfntStyle, RealTrueTypeFonts) {
    const fs::path dejavu = "/usr/share/fonts/truetype/dejavu";
    EXPECT_EQ(hardening::sfnt_style(file_bytes(dejavu / "DejaVuSans.ttf")),
              FontStyleEvidence(false, false, "embedded_font_program"));
    EXPECT_EQ(hardening::sfnt_style(file_bytes(dejavu / "DejaVuSans-Bold.ttf")),
              FontStyleEvidence(true, false, "embedded_font_program"));
    const auto oblique = hardening::sfnt_style(file_bytes(dejavu / "DejaVuSans-BoldOblique.ttf"));
    EXPECT_EQ(oblique.bold, true);
    EXPECT_EQ(oblique.italic, true);
}

Object dict(Dict d) { return Object(std::make_shared<Dict>(std::move(d))); }
Object array(std::initializer_list<Object> items) { return Object(std::make_shared<Array>(items)); }
// The bytes are stored as given. A Filter entry in d only declares an encoding and compresses
// nothing, which the undecodable case in StyleFor relies on.
Object stream(std::string data, Dict d = {}) {
    return Object(std::make_shared<Stream>(std::make_shared<Dict>(std::move(d)), std::move(data)));
}

// A font with nothing but a descriptor, the place where style_for() looks for an embedded program.
PdfFont font_with(Dict descriptor) {
    PdfFont f;
    f.descriptor = std::make_shared<Dict>(std::move(descriptor));
    return f;
}

// A backend root whose native folder holds the built CFF checker, removed afterwards.
class CheckerRoot {
public:
    CheckerRoot() {
        std::random_device rd;
        root = fs::temp_directory_path() / ("glyphyard_cff_" + std::to_string(rd()) + std::to_string(rd()));
        fs::create_directories(root / "app" / "glyphyard" / "native");
        // Read before it is replaced, so the destructor can put it back.
        previous = native_loader::backend_root();
        // Must come before the symlink below, because library() answers with a path under the
        // current root. The folder made above has to match that path.
        native_loader::set_backend_root(root);
        fs::create_symlink(GLYPHWARDEN_LIBRARY, native_loader::library("cff"));
    }
    ~CheckerRoot() {
        // The old root is restored before the folder goes, so the loader is not left pointing at a
        // deleted directory.
        native_loader::set_backend_root(previous);
        std::error_code ec;
        fs::remove_all(root, ec);
    }
    fs::path root, previous;
};

// Cuts the bare CFF table out of an OpenType file. The table count is the two bytes at offset 4,
// and 16-byte entries start at 12 with the tag first, the offset at +8 and the length at +12. For
// the second entry that means tag at 28, offset at 36 and length at 40. Without a CFF table the
// result is empty, which the caller asserts against.
std::string cff_of(const fs::path& otf) {
    const std::string font = file_bytes(otf);
    // Reads n bytes as a big-endian number: 01 02 gives 258. The cast to an unsigned byte keeps
    // values from 0x80 up from being sign-extended, and at() throws when the file is too short.
    auto be = [&](std::size_t at, int n) {
        std::uint32_t v = 0;
        for (int i = 0; i < n; ++i) v = v << 8 | static_cast<std::uint8_t>(font.at(at + i));
        return v;
    };
    for (std::uint32_t i = 0; i < be(4, 2); ++i)
        if (font.compare(12 + 16 * i, 4, "CFF ") == 0) return font.substr(be(12 + 16 * i + 8, 4), be(12 + 16 * i + 12, 4));
    return {};
}

TEST(StyleFor, ProgramsAndTheStandard14) {
    using resource_base::style_for;
    const FontStyleEvidence unknown;
    const Dict type1{{"Subtype", Name{"Type1"}}, {"BaseFont", Name{"Helvetica-BoldOblique"}}};
    // With no embedded program, a Type1 font bearing an exact standard-14 name takes its style
    // from that name.
    EXPECT_EQ(style_for(type1, PdfFont{}), FontStyleEvidence(true, true, "standard14"));
    Dict truetype = type1;
    truetype["Subtype"] = Name{"TrueType"};
    // The same name on a TrueType font proves nothing.
    EXPECT_EQ(style_for(truetype, PdfFont{}), unknown);
    // The two symbol faces count as neither bold nor italic, which is a definite answer and not an
    // unknown one.
    for (const char* n : {"Symbol", "ZapfDingbats"})
        EXPECT_EQ(style_for({{"Subtype", Name{"Type1"}}, {"BaseFont", Name{n}}}, PdfFont{}),
                  FontStyleEvidence(false, false, "standard14"));
    // The subset prefix is not stripped, so this is no standard-14 name.
    EXPECT_EQ(style_for({{"Subtype", Name{"Type1"}}, {"BaseFont", Name{"ABCDEF+Helvetica"}}}, PdfFont{}), unknown);
    EXPECT_EQ(style_for({{"Subtype", Name{"Type1"}}}, PdfFont{}), unknown);
    const Dict times{{"Subtype", Name{"Type1"}}, {"BaseFont", Name{"Times-Bold"}}};
    // An embedded program rules out the standard-14 answer, although the name says bold. A
    // FontFile program gives no style evidence, so the result is unknown.
    EXPECT_EQ(style_for(times, font_with({{"FontFile", stream("%!PS-AdobeFont")}})), unknown);
    // A FontFile2 that is no stream also blocks the fallback to the name.
    EXPECT_EQ(style_for(times, font_with({{"FontFile2", Object(7)}})), unknown);

    // A real TrueType program; FontFile2 decides before FontFile3.
    const std::string bold = file_bytes("/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf");
    EXPECT_EQ(style_for(times, font_with({{"FontFile2", stream(bold)}, {"FontFile3", stream("junk")}})),
              FontStyleEvidence(true, false, "embedded_font_program"));
    EXPECT_EQ(style_for(times, font_with({{"FontFile2", stream("not a font")}})), unknown);
    // A stream whose filter cannot be decoded by a plain stream.
    EXPECT_EQ(style_for(times, font_with({{"FontFile2", stream(bold, {{"Filter", Name{"FlateDecode"}}})}})), unknown);
    // FontFile3 of subtype OpenType takes the OpenType path.
    const std::string oblique = file_bytes("/usr/share/fonts/truetype/dejavu/DejaVuSans-Oblique.ttf");
    EXPECT_EQ(style_for(times, font_with({{"FontFile3", stream(oblique, {{"Subtype", Name{"OpenType"}}})}})),
              FontStyleEvidence(false, true, "embedded_font_program"));
}

TEST(StyleFor, BareCffProgramsThroughTheChecker) {
    // Has to live for the whole test, as the checker library is found through the root it sets.
    CheckerRoot checker;
    const fs::path urw = "/usr/share/fonts/opentype/urw-base35";
    const std::string italic = cff_of(urw / "NimbusSans-Italic.otf");
    const std::string upright = cff_of(urw / "NimbusSans-Regular.otf");
    ASSERT_FALSE(italic.empty());
    const Dict spec{{"Subtype", Name{"Type1"}}, {"BaseFont", Name{"Helvetica"}}};
    // The Type1C subtype marks the data as a bare CFF program, in contrast to the OpenType subtype
    // above.
    auto with = [](const std::string& data) {
        return font_with({{"FontFile3", stream(data, {{"Subtype", Name{"Type1C"}}})}});
    };
    // The CFF program settles italic but leaves bold open. The spec names plain Helvetica in both
    // cases, so the difference can come only from the program.
    EXPECT_EQ(resource_base::style_for(spec, with(italic)), FontStyleEvidence(std::nullopt, true, "embedded_font_program"));
    EXPECT_EQ(resource_base::style_for(spec, with(upright)),
              FontStyleEvidence(std::nullopt, false, "embedded_font_program"));
    EXPECT_EQ(resource_base::style_for(spec, with("not a CFF program")), FontStyleEvidence());
}

class Admission : public ::testing::Test {
protected:
    // Fills in Type1 when no Subtype is given, so a case lists just the keys it is about.
    std::shared_ptr<PdfFont> admit(Dict spec, std::optional<std::int64_t> objid = std::nullopt) {
        if (!spec.count("Subtype")) spec["Subtype"] = Name{"Type1"};
        // Fonts stay alive for the parse, as the adapter keeps them: records are keyed by identity.
        kept.push_back(resources.get_font(objid, spec));
        return kept.back();
    }
    std::vector<std::shared_ptr<PdfFont>> kept;
    // Looks the record up by the font's address and throws if there is none, so a refused font
    // cannot pass for an admitted one.
    const resource_base::FontFacts& facts(const std::shared_ptr<PdfFont>& f) { return *resources.facts.at(f.get()); }
    // Returns the text of a domain_error, or "admitted" when none is thrown. Other exceptions are
    // not caught, which is why the tests for those call admit() directly.
    std::string refusal(Dict spec) {
        try {
            admit(std::move(spec));
        } catch (const std::domain_error& e) {
            return e.what();
        }
        return "admitted";
    }
    // Declared before resources, which is constructed from it.
    Budget budget{ParseOptions{}};
    resource_base::Resources resources{budget};
};

TEST_F(Admission, MappingProofOfToUnicode) {
    // These two names are accepted as a mapping proof although no CMap stream comes with them.
    for (const char* n : {"Identity-H", "Identity-V"}) {
        auto f = admit({{"ToUnicode", Name{n}}});
        EXPECT_TRUE(facts(f).has_tounicode) << n;
    }
    // Being a stream is enough for admission; the content is not judged at this point.
    EXPECT_TRUE(facts(admit({{"ToUnicode", stream("garbage that is no CMap")}})).has_tounicode);
    EXPECT_FALSE(facts(admit({})).has_tounicode);
    const std::string message = "unsupported named ToUnicode: no mapping proof";
    // The type matters as well as the text: Identity-H is refused as a string, though it is
    // accepted as a name. A key present with Null is refused too, while a missing key is admitted
    // without a mapping.
    for (const Object& bad : {Object(Name{"UniJIS-UCS2-H"}), Object(leafmill::pdf::String{"Identity-H"}), Object(3),
                              dict({}), Object(leafmill::pdf::Null{})})
        EXPECT_EQ(refusal({{"ToUnicode", bad}}), message);
    // A refused numbered font is cached by the parser but has no record; asking again refuses again.
    Dict spec{{"Subtype", Name{"Type1"}}, {"ToUnicode", Name{"Foo"}}};
    EXPECT_THROW(resources.get_font(40, spec), std::domain_error);
    EXPECT_TRUE(resources.has_cached_font(40));
    EXPECT_EQ(resources.facts.count(resources.cached_font(40).get()), 0u);
    EXPECT_THROW(resources.get_font(40, spec), std::domain_error);
}

// A composite font counts as known whatever its Encoding says. For simple fonts a missing Encoding
// is reliable for TrueType and the standard 14 only, and a single Differences name without a
// character spoils the whole font, even if a good name follows it.
TEST_F(Admission, EncodingReliability) {
    struct Case {
        const char* what;
        Dict spec;
        bool known;
    } cases[] = {
        {"composite with an odd encoding", {{"Subtype", Name{"Type0"}}, {"Encoding", Name{"Weird"}}}, true},
        {"TrueType without Encoding", {{"Subtype", Name{"TrueType"}}, {"BaseFont", Name{"Arial"}}}, true},
        {"standard-14 Type1 without Encoding", {{"BaseFont", Name{"Helvetica"}}}, true},
        {"other Type1 without Encoding", {{"BaseFont", Name{"Garamond"}}}, false},
        {"encoding dictionary without entries", {{"Encoding", dict({})}}, true},
        {"BaseEncoding MacExpert", {{"Encoding", dict({{"BaseEncoding", Name{"MacExpertEncoding"}}})}}, false},
        {"BaseEncoding PDFDoc", {{"Encoding", dict({{"BaseEncoding", Name{"PDFDocEncoding"}}})}}, true},
        {"unmappable name then /A",
         {{"Encoding", dict({{"Differences", array({65, Name{"B"}, Name{"nosuchglyph"}, Name{"A"}})}})}}, false},
        {"booleans count as codes", {{"Encoding", dict({{"Differences", array({true, Name{"A"}, false})}})}}, true},
        {"uni surrogate", {{"Encoding", dict({{"Differences", array({1, Name{"uniD800"}})}})}}, false},
        {"WinAnsiEncoding name", {{"Encoding", Name{"WinAnsiEncoding"}}}, true},
        {"Identity-H on a simple font", {{"Encoding", Name{"Identity-H"}}}, false},
    };
    for (auto& c : cases) EXPECT_EQ(facts(admit(c.spec)).known, c.known) << c.what;
    // Differences that is no array is an error, not merely an unreliable encoding.
    EXPECT_THROW(admit({{"Encoding", dict({{"Differences", Name{"x"}}})}}), std::invalid_argument);
}

TEST_F(Admission, RecordsOfNumberedFontsAreKept) {
    Dict spec{{"Subtype", Name{"Type1"}}, {"BaseFont", Name{"Times-Bold"}}};
    auto f = resources.get_font(12, spec);
    EXPECT_EQ(facts(f).obj, 12);
    EXPECT_EQ(*facts(f).style, FontStyleEvidence(true, false, "standard14"));
    // The adapter's rewrite survives a later request.
    auto rewritten = std::make_shared<resource_base::FontFacts>(facts(f));
    // The record is copied, changed and put in place of the old one. A second request for object
    // 12 must return the same font and must not compute the record afresh, or known would be true
    // again.
    rewritten->known = false;
    resources.facts[f.get()] = rewritten;
    EXPECT_EQ(resources.get_font(12, spec), f);
    EXPECT_FALSE(facts(f).known);

    // A direct font is recorded with obj 0.
    auto direct = resources.get_font(std::nullopt, spec);
    EXPECT_EQ(facts(direct).obj, 0);
    // An unknown Subtype fails with an ingestion error, not with the domain_error used for a
    // missing mapping proof.
    EXPECT_THROW(admit({{"Subtype", Name{"Type2"}}}), leafmill::pdf::PdfIngestionError);
}

}  // namespace
}  // namespace glyphyard

namespace glyphyard {
namespace {

TEST(Binary32, RoundsToTheInterpretersPrecision) {
    using resource_base::binary32;
    EXPECT_EQ(binary32(0.1), 0.10000000149011612);
    // 2^24 + 1 lies halfway between two binary32 values and goes to the even one.
    EXPECT_EQ(binary32(16777217), 16777216);
    EXPECT_EQ(binary32(3.4028235e38), 3.4028234663852886e38);
    // Just under the halfway point above the largest finite value, so it rounds down. The next
    // line is the halfway point itself, which throws where a plain conversion would give infinity.
    EXPECT_EQ(binary32(3.4028235677973362e38), 3.4028234663852886e38);
    EXPECT_THROW(binary32(3.4028235677973366e38), std::range_error);
    EXPECT_THROW(binary32(1e39), std::range_error);
    EXPECT_THROW(binary32(-1e39), std::range_error);
    // An infinity that was already there passes through; only a finite value that overflows is an
    // error.
    EXPECT_EQ(binary32(INFINITY), INFINITY);
    EXPECT_EQ(binary32(-INFINITY), -INFINITY);
    EXPECT_TRUE(std::isnan(binary32(NAN)));
    EXPECT_TRUE(std::signbit(binary32(-0.0)));
    // Half the smallest subnormal is a tie and goes to zero, keeping its sign. One and a half
    // times that amount rounds up to 2^-149.
    EXPECT_EQ(binary32(std::ldexp(1.0, -150)), 0.0);
    EXPECT_TRUE(std::signbit(binary32(-std::ldexp(1.0, -150))));
    EXPECT_EQ(binary32(1.5 * std::ldexp(1.0, -150)), std::ldexp(1.0, -149));
    EXPECT_EQ(binary32(binary32(0.1)), binary32(0.1));
    EXPECT_TRUE(resource_base::native_precision({}).empty());
    EXPECT_EQ(resource_base::native_precision({0.1, 2.0}), (std::vector<double>{0.10000000149011612, 2.0}));
    // One value out of range fails the whole list.
    EXPECT_THROW(resource_base::native_precision({1.0, 1e39}), std::range_error);
}

// Returns the code of the ingestion error, and also checks that its first diagnostic carries no
// limit details.
std::optional<leafmill::pdf::Code> limit_failure(const std::function<void()>& fn) {
    try {
        fn();
    } catch (const leafmill::pdf::PdfIngestionError& e) {
        EXPECT_FALSE(e.diagnostics().at(0).details.has_value());
        return e.code();
    }
    return std::nullopt;
}

// A counter may reach its maximum exactly. A step that would pass it is refused before anything is
// added, so the counter keeps its old value.
TEST(PreparationBudget, CountersReachTheirMaximaAndNoFurther) {
    Budget budget{ParseOptions{}};
    hardening::PreparationBudget prep(budget);
    // The packet size does not start at zero: 28 bytes are counted from the beginning, so adding
    // 16 gives 44.
    EXPECT_EQ(prep.packet_bytes, 28);
    prep.add("packet_bytes", 16, 67108864);
    EXPECT_EQ(prep.packet_bytes, 44);
    for (int i = 0; i < 4096; ++i) prep.add("scopes", 1, 4096);
    EXPECT_EQ(limit_failure([&] { prep.add("scopes", 1, 4096); }), leafmill::pdf::Code::RESOURCE_LIMIT);
    EXPECT_EQ(prep.scopes, 4096);
    // Adding nothing to a full counter is allowed.
    prep.add("scopes", 0, 4096);
    EXPECT_EQ(limit_failure([&] { prep.add("bindings", 65537, 65536); }), leafmill::pdf::Code::RESOURCE_LIMIT);
    EXPECT_EQ(prep.bindings, 0);

    hardening::PreparationBudget packet(budget);
    // With the initial 28 bytes counted, this leaves room for exactly 28 more. The next add fills
    // the packet to 67108864, and one further byte fails.
    packet.add("packet_bytes", 67108864 - 28 - 28, 67108864);
    packet.add("packet_bytes", 28, 67108864);
    EXPECT_EQ(limit_failure([&] { packet.add("packet_bytes", 1, 67108864); }), leafmill::pdf::Code::RESOURCE_LIMIT);

    bool cancelled = false;
    ParseOptions options;
    options.is_cancelled = [&] { return cancelled; };
    Budget cancellable(options);
    hardening::PreparationBudget page(cancellable);
    page.add("bindings", 1, 10);
    cancelled = true;
    // add() itself notices the cancellation, and does so before counting: bindings stays at 1
    // although the maximum of 10 is far off.
    EXPECT_EQ(limit_failure([&] { page.add("bindings", 1, 10); }), leafmill::pdf::Code::CANCELLED);
    EXPECT_EQ(page.bindings, 1);
}

}  // namespace
}  // namespace glyphyard
