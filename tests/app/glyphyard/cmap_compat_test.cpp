/*
 * Exercises how a Reader turns a PDF CMap, given as a predefined name or as an embedded stream,
 * into a map from a code and its byte width to a CID, or to Unicode text when the second argument
 * of read is true. Most tests write small CMap programs into a temporary TinyCatalogue, call
 * load() so that the manifest, the profile and the loaded Catalogue agree, and hand that catalogue
 * to a Reader together with a Budget. A read either yields a shared map, checked through cid() and
 * text(), or throws a coded error, which failure() turns into a comparable value. The last test
 * reads the CMaps installed in the source tree instead.
 */
#include "app/glyphyard/cmap_compat.h"

#include "app/leafmill/digest.h"
#include "app/leafmill/pdf/diagnostics.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <random>

namespace glyphyard::cmap_compat {
namespace {

namespace fs = std::filesystem;
using leafmill::pdf::Budget;
using leafmill::pdf::Code;
using leafmill::pdf::Dict;
using leafmill::pdf::Name;
using leafmill::pdf::Object;
using leafmill::pdf::ParseOptions;
using leafmill::pdf::PdfIngestionError;
using leafmill::pdf::Stream;

// Sets no object number, so the Reader counts such a stream as a direct source, which matters for
// the cap on direct sources tested below.
Object stream(const std::string& data, Dict dict = {}) {
    return Object(std::make_shared<Stream>(std::make_shared<Dict>(std::move(dict)), data));
}
Object name(const std::string& text) { return Object(Name{text}); }

// Gives the error code of a refused read, or nullopt when fn returns normally. Other exception
// types pass through and fail the test, so a crash in parsing can't look like an expected refusal.
std::optional<Code> failure(const std::function<void()>& fn) {
    try {
        fn();
    } catch (const PdfIngestionError& e) {
        return e.code();
    }
    return std::nullopt;
}

// Looks a code up by width and value together, since <41> and <0041> are different keys. Returns
// -1 for a code that isn't mapped; negative CIDs are refused on input, so the two can't be
// confused. A map read in Unicode mode holds strings, and std::get would throw on it.
std::int64_t cid(const Map& m, int width, std::uint32_t code) {
    const CodeValue* v = m.codes.find({width, code});
    return v ? std::get<std::int64_t>(*v) : -1;
}
// The Unicode counterpart of cid(). The marker for a missing code differs from a string holding a
// single NUL, which is a real value in the identity map.
std::u32string text(const Map& m, int width, std::uint32_t code) {
    const CodeValue* v = m.codes.find({width, code});
    return v ? std::get<std::u32string>(*v) : U"<none>";
}

// A backend root of its own with a small catalogue, removed afterwards.
class TinyCatalogue {
public:
    // Two random numbers in the directory name keep test processes that run at the same time out
    // of each other's files.
    TinyCatalogue() {
        std::random_device rd;
        root = fs::temp_directory_path() / ("glyphyard_cmap_" + std::to_string(rd()) + std::to_string(rd()));
        fs::create_directories(root / "app" / "glyphyard" / "cmap-data");
    }
    ~TinyCatalogue() {
        // The error_code overload doesn't throw on a file system error, which would end the
        // program if it escaped a destructor.
        std::error_code ec;
        fs::remove_all(root, ec);
    }
    // Adds a CMap file with its digest; `available` is its profile mark.
    void add(const std::string& cmap, const std::string& program, bool unicode, std::optional<bool> available = true) {
        std::ofstream(root / "app" / "glyphyard" / "cmap-data" / cmap, std::ios::binary) << program;
        // The digest is taken from the program text at this point, so a later change to the file
        // no longer matches the manifest.
        resources[cmap] = {{"unicode", unicode}, {"sha256", leafmill::sha256_hex(program)}};
        // Three states are possible: true and false are written to the profile, while nullopt
        // leaves the name out of it altogether.
        if (available) profile[cmap] = *available;
    }
    // Appends one space after the digest was recorded. Call it after add(), which would otherwise
    // rewrite the file and its digest.
    void corrupt(const std::string& cmap) {
        std::ofstream(root / "app" / "glyphyard" / "cmap-data" / cmap, std::ios::binary | std::ios::app) << " ";
    }
    // Call it after the add() calls, because it writes out what they collected. The result refers
    // to a member, so it is valid only as long as this object and is overwritten by the next
    // load().
    const Catalogue& load() {
        // The temporary stream is closed at the end of the statement, so the file is complete on
        // disk before Catalogue::load reads it.
        std::ofstream(root / "app" / "glyphyard" / "cmap-data" / "manifest.json")
            << nlohmann::json{{"resources", resources}}.dump();
        std::ofstream(root / "app" / "glyphyard" / "reference-cmap-profile.json")
            << nlohmann::json{{"available", profile}}.dump();
        catalogue = Catalogue::load(root);
        return catalogue;
    }
    fs::path root;
    // Starts as an object because a default json value is null, and a test that adds no CMap would
    // then write null instead of {}.
    nlohmann::json resources = nlohmann::json::object();
    nlohmann::json profile = nlohmann::json::object();
    Catalogue catalogue;
};

// A complete one-byte CMap with the usual PostScript wrapping: <41> gives CID 100 and <42> gives
// 101.
const std::string CID_TINY =
    "/CIDInit /ProcSet findresource begin 12 dict begin begincmap\n"
    "1 begincodespacerange <00> <FF> endcodespacerange\n"
    "2 begincidchar <41> 100 <42> 101 endcidchar\n"
    "endcmap CMapName currentdict /CMap defineresource pop end end\n";

// googletest builds a new fixture for each test, so no budget use or catalogue file carries over.
// Readers are locals of the test bodies and are gone before the budget and catalogue they point
// to.
class CmapReader : public ::testing::Test {
protected:
    Budget budget{ParseOptions{}};
    TinyCatalogue tiny;
};

TEST_F(CmapReader, IdentityMapsAreBuiltOnceAndCharged) {
    const Catalogue& cat = tiny.load();
    Reader reader(budget, true, nullptr, &cat);
    MapPtr h = reader.read(name("Identity-H"));
    // The same pointer comes back, and the total stays at 65536, so a cached map isn't charged
    // twice.
    EXPECT_EQ(reader.read(name("Identity-H")), h);
    EXPECT_EQ(reader.total(), 65536);
    EXPECT_EQ(cid(*h, 2, 0x1234), 0x1234);
    EXPECT_FALSE(h->vertical);
    EXPECT_TRUE(h->trusted_spaces);
    EXPECT_EQ(h->spaces, (std::vector<Space>{{2, 0, 0xFFFF}}));

    MapPtr v = reader.read(name("Identity-V"));
    EXPECT_TRUE(v->vertical);
    MapPtr u = reader.read(name("Identity-H"), true);
    EXPECT_EQ(text(*u, 2, 65), U"A");
    EXPECT_EQ(text(*u, 2, 0), std::u32string(1, U'\0'));
    // The identity map keeps a lone surrogate as it stands, whereas a bf destination of <D800> is
    // refused in BfDestinations.
    EXPECT_EQ(text(*u, 2, 0xD800), std::u32string(1, static_cast<char32_t>(0xD800)));
    // Three distinct maps of 65536 entries: H and V as CIDs, and H as text. The mode is part of
    // the cache key, so H is charged once for each mode. A fourth map would bring the total to
    // 262144 and is refused.
    EXPECT_EQ(reader.total(), 196608);
    EXPECT_EQ(failure([&] { reader.read(name("Identity-V"), true); }), Code::RESOURCE_LIMIT);
}

TEST_F(CmapReader, CatalogueNamesAreCheckedAgainstProfileModeAndDigest) {
    tiny.add("Tiny-H", CID_TINY, false);
    tiny.add("Hidden-H", CID_TINY, false, false);
    tiny.add("Unlisted-H", CID_TINY, false, std::nullopt);
    tiny.add("Broken-H", CID_TINY, false);
    tiny.corrupt("Broken-H");
    const Catalogue& cat = tiny.load();

    Reader reader(budget, true, nullptr, &cat);
    MapPtr m = reader.read(name("Tiny-H"));
    EXPECT_EQ(cid(*m, 1, 0x41), 100);
    EXPECT_TRUE(m->trusted_spaces);
    EXPECT_EQ(failure([&] { reader.read(name("Hidden-H")); }), Code::UNSUPPORTED_PDF);
    EXPECT_EQ(failure([&] { reader.read(name("Unlisted-H")); }), Code::UNSUPPORTED_PDF);
    EXPECT_EQ(failure([&] { reader.read(name("Broken-H")); }), Code::UNSUPPORTED_PDF);
    // The file is intact and available, but the manifest marks it as a CID map, so asking for
    // Unicode is refused.
    EXPECT_EQ(failure([&] { reader.read(name("Tiny-H"), true); }), Code::UNSUPPORTED_PDF);
    EXPECT_EQ(failure([&] { reader.read(name("Absent-H")); }), Code::UNSUPPORTED_PDF);
    EXPECT_EQ(failure([&] { reader.read(Object(42)); }), Code::UNSUPPORTED_PDF);

    // With the second constructor argument false the profile no longer matters, so the hidden and
    // unlisted names load. The digest is still checked.
    Reader open(budget, false, nullptr, &cat);
    EXPECT_EQ(cid(*open.read(name("Hidden-H")), 1, 0x42), 101);
    EXPECT_EQ(cid(*open.read(name("Unlisted-H")), 1, 0x42), 101);
    EXPECT_EQ(failure([&] { open.read(name("Broken-H")); }), Code::UNSUPPORTED_PDF);
}

// Builds link i of a parent chain. Each link maps the single code i to CID i, and all but the last
// name the next link as parent. For i = 3 and last = 16 this gives "/C4 usecmap", then <03> mapped
// to 3. The zero pads one-digit hex to a full byte, so 10 becomes <0A> and 16 becomes <10>.
std::string chain_link(int i, int last) {
    std::string body = "1 begincodespacerange <00> <FF> endcodespacerange\n1 begincidchar <" +
                       std::string(i < 16 ? "0" : "") + [&] {
                           char buf[8];
                           std::snprintf(buf, sizeof buf, "%X", i);
                           return std::string(buf);
                       }() + "> " + std::to_string(i) + " endcidchar\n";
    if (i < last) body = "/C" + std::to_string(i + 1) + " usecmap\n" + body;
    return body;
}

TEST_F(CmapReader, ParentChainsHaveDepthAndCycleLimits) {
    for (int i = 0; i <= 16; ++i) tiny.add("C" + std::to_string(i), chain_link(i, 16), false);
    for (int i = 0; i <= 15; ++i) tiny.add("D" + std::to_string(i), [&] {
            std::string s = chain_link(i, 15);
            // D-chain: the same links under other names.
            std::string::size_type p;
            while ((p = s.find("/C")) != std::string::npos) s.replace(p, 2, "/D");
            return s;
        }(), false);
    tiny.add("A", "/B usecmap 1 begincodespacerange <00> <FF> endcodespacerange", false);
    tiny.add("B", "/A usecmap 1 begincodespacerange <00> <FF> endcodespacerange", false);
    const Catalogue& cat = tiny.load();
    Reader reader(budget, true, nullptr, &cat);
    MapPtr d = reader.read(name("D0"));  // 16 maps
    // Code 15 is defined only in D15, so finding it shows that entries travel up the whole chain
    // to D0.
    EXPECT_EQ(cid(*d, 1, 15), 15);
    EXPECT_EQ(cid(*d, 1, 0), 0);
    EXPECT_EQ(failure([&] { reader.read(name("C0")); }), Code::UNSUPPORTED_PDF);  // 17 maps
    EXPECT_EQ(failure([&] { reader.read(name("A")); }), Code::UNSUPPORTED_PDF);
    // A cycle through an embedded map.
    EXPECT_EQ(failure([&] { reader.read(stream("/A usecmap")); }), Code::UNSUPPORTED_PDF);
}

TEST_F(CmapReader, FirstNamedParentWinsAndUseCMapReplacesTheOperators) {
    tiny.add("PA", "1 begincodespacerange <00> <7F> endcodespacerange 1 begincidchar <41> 1 endcidchar", false);
    tiny.add("PB",
             "1 begincodespacerange <0000> <FFFF> endcodespacerange "
             "2 begincidchar <41> 2 <42> 3 endcidchar",
             false);
    const Catalogue& cat = tiny.load();
    Reader reader(budget, true, nullptr, &cat);
    // The stream has no ranges or codes of its own. It takes its code space from PA, the first
    // parent named, while codes missing in PA still come from PB.
    MapPtr m = reader.read(stream("/PA usecmap /PB usecmap"));
    EXPECT_EQ(m->spaces, (std::vector<Space>{{1, 0, 0x7F}}));
    EXPECT_TRUE(m->trusted_spaces);
    EXPECT_EQ(cid(*m, 1, 0x41), 1);  // PA over PB
    EXPECT_EQ(cid(*m, 1, 0x42), 3);
    EXPECT_EQ(reader.total(), 1 + 2 + 1 + 2);  // each parent's own entries, then again as parents

    // The dictionary entry displaces the usecmap operator in the program: PA plays no part, so the
    // ranges are PB's two-byte ones and <41> gives 2. PB wrote it as one byte, but it is found at
    // width 2 because codes are fitted by value to the ranges in force.
    MapPtr replaced = reader.read(stream("/PA usecmap", {{"UseCMap", name("PB")}}));
    EXPECT_EQ(replaced->spaces, (std::vector<Space>{{2, 0, 0xFFFF}}));
    EXPECT_EQ(cid(*replaced, 2, 0x41), 2);
    EXPECT_EQ(failure([&] { reader.read(stream("", {{"UseCMap", stream("")}})); }), Code::UNSUPPORTED_PDF);
}

TEST_F(CmapReader, EmbeddedMapsGetDefaultRangesAndProjection) {
    tiny.add("Tiny-H", CID_TINY, false);
    const Catalogue& cat = tiny.load();
    Reader reader(budget, true, nullptr, &cat);
    // Without a codespacerange the map gets the full two-byte range. The one-byte <41> is then
    // stored at width 2 and can't be found at width 1.
    MapPtr m = reader.read(stream("1 begincidchar <41> 7 endcidchar"));
    EXPECT_EQ(m->spaces, (std::vector<Space>{{2, 0, 0xFFFF}}));
    EXPECT_FALSE(m->trusted_spaces);
    EXPECT_EQ(cid(*m, 2, 0x41), 7);
    EXPECT_EQ(cid(*m, 1, 0x41), -1);

    MapPtr named = reader.read(stream("/Tiny-H usecmap"));
    EXPECT_TRUE(named->trusted_spaces);
    EXPECT_EQ(named->spaces, (std::vector<Space>{{1, 0, 0xFF}}));

    // Values are placed in each range that contains them, whatever width they were written in.
    // 0x90 lies in both <80>-<FF> and <0000>-<00FF>, so one entry becomes two.
    MapPtr two = reader.read(stream(
        "2 begincodespacerange <80> <FF> <0000> <00FF> endcodespacerange "
        "2 begincidchar <0090> 5 <0100> 6 endcidchar"));
    EXPECT_EQ(cid(*two, 1, 0x90), 5);
    EXPECT_EQ(cid(*two, 2, 0x90), 5);
    EXPECT_EQ(two->codes.size(), 2u);  // 0x0100 lies in no range
}

TEST_F(CmapReader, PrefixOverlapOfUntrustedRanges) {
    const Catalogue& cat = tiny.load();
    struct Case {
        std::string ranges;
        bool refused;
    } cases[] = {
        {"<00> <80> <8000> <80FF>", true},
        {"<00> <7F> <8000> <80FF>", false},
        {"<0000> <8000> <7000> <FFFF>", false},
        {"<8000> <80FF> <00> <80>", true},
    };
    for (const auto& c : cases) {
        Reader reader(budget, true, nullptr, &cat);
        auto got = failure([&] { reader.read(stream("2 begincodespacerange " + c.ranges + " endcodespacerange")); });
        EXPECT_EQ(got.has_value(), c.refused) << c.ranges;
        if (got) EXPECT_EQ(*got, Code::UNSUPPORTED_PDF) << c.ranges;
    }
}

TEST_F(CmapReader, BfDestinations) {
    const Catalogue& cat = tiny.load();
    Reader reader(budget, true, nullptr, &cat);
    // A range counts its destination upward with a carry, so <00FF> is followed by U+0100. An
    // array gives one destination per code instead. <D83DDE00> is a surrogate pair: 0x10000 + 0x3D
    // * 0x400 + 0x200 = U+1F600.
    MapPtr m = reader.read(stream("1 beginbfrange <0000> <0002> <00FF> endbfrange "
                                  "1 beginbfrange <10> <11> [<0041> <D83DDE00>] endbfrange "
                                  "1 beginbfchar <20> <00660069> endbfchar"),
                           true);
    EXPECT_EQ(text(*m, 2, 0), U"\u00FF");
    EXPECT_EQ(text(*m, 2, 1), U"\u0100");
    EXPECT_EQ(text(*m, 2, 2), U"\u0101");
    EXPECT_EQ(text(*m, 1, 0x10), U"A");
    EXPECT_EQ(text(*m, 1, 0x11), U"\U0001F600");
    EXPECT_EQ(text(*m, 1, 0x20), U"fi");
    EXPECT_TRUE(m->spaces.empty() == false);

    // 1028 hex digits are 514 bytes, or 257 UTF-16 units, too long for one destination.
    const std::string big = "<" + std::string(1028, '0') + ">";
    struct Case {
        std::string program;
        Code code;
    } cases[] = {
        {"1 beginbfrange <0000> <0001> <FFFF> endbfrange", Code::MALFORMED_PDF},
        {"1 beginbfchar <01> <D800> endbfchar", Code::UNSUPPORTED_PDF},
        {"1 beginbfchar <01> <DC00> endbfchar", Code::UNSUPPORTED_PDF},
        {"1 beginbfchar <01> " + big + " endbfchar", Code::UNSUPPORTED_PDF},
        {"1 beginbfchar <01> <41> endbfchar", Code::UNSUPPORTED_PDF},
        {"1 beginbfchar <01> <> endbfchar", Code::UNSUPPORTED_PDF},
        {"1 beginbfchar <01> 5 endbfchar", Code::MALFORMED_PDF},
        {"1 beginbfrange <00> <01> [<0041>] endbfrange", Code::UNSUPPORTED_PDF},
        {"1 beginbfrange <00> <00> [<0041> <0042>] endbfrange", Code::MALFORMED_PDF},
        {"1 begincidchar <01> 5 endcidchar", Code::UNSUPPORTED_PDF},
        {"2 beginbfchar <01> <0041> endbfchar", Code::MALFORMED_PDF},
        {"1 beginbfchar <0102030405> <0041> endbfchar", Code::UNSUPPORTED_PDF},
        {"1 beginbfchar /ab <0041> endbfchar", Code::MALFORMED_PDF},
        {"1 beginbfrange <0001> <00> <0041> endbfrange", Code::MALFORMED_PDF},
        {"1 beginbfrange <02> <01> <0041> endbfrange", Code::MALFORMED_PDF},
        {"beginbfchar <01> <0041> endbfchar", Code::MALFORMED_PDF},
        {"-1 beginbfchar endbfchar", Code::MALFORMED_PDF},
        {"1.0 beginbfchar <01> <0041> endbfchar", Code::MALFORMED_PDF},
        {"200001 beginbfchar", Code::RESOURCE_LIMIT},
        {"1 beginbfchar 7 <0041> endbfchar", Code::MALFORMED_PDF},
        {"1 beginbfchar <01> <0041> endcidchar", Code::MALFORMED_PDF},
    };
    for (const auto& c : cases) {
        Reader r(budget, true, nullptr, &cat);
        EXPECT_EQ(failure([&] { r.read(stream(c.program), true); }), c.code) << c.program;
    }
}

TEST_F(CmapReader, CidBlocks) {
    const Catalogue& cat = tiny.load();
    struct Case {
        std::string program;
        std::optional<Code> code;
    } cases[] = {
        {"1 begincidrange <0000> <FFFF> 2147418112 endcidrange", std::nullopt},
        {"1 begincidrange <0000> <FFFF> 2147418113 endcidrange", Code::UNSUPPORTED_PDF},
        {"1 begincidchar <01> -1 endcidchar", Code::UNSUPPORTED_PDF},
        {"1 begincidchar <01> 1.5 endcidchar", Code::UNSUPPORTED_PDF},
        {"1 begincidchar <01> true endcidchar", Code::UNSUPPORTED_PDF},
        {"2 begincidchar <01> 5 endcidchar", Code::MALFORMED_PDF},
        {"1 begincidchar <0102030405> 5 endcidchar", Code::UNSUPPORTED_PDF},
        {"1 beginbfchar <01> <0041> endbfchar", Code::UNSUPPORTED_PDF},
        {"1 begincidchar <01> 5", Code::MALFORMED_PDF},
        {"% nothing at all\n", Code::UNSUPPORTED_PDF},
    };
    for (const auto& c : cases) {
        Reader r(budget, true, nullptr, &cat);
        EXPECT_EQ(failure([&] { r.read(stream(c.program)); }), c.code) << c.program;
    }
    Reader r(budget, true, nullptr, &cat);
    MapPtr m = r.read(stream("1 begincidrange <0000> <FFFF> 2147418112 endcidrange"));
    EXPECT_EQ(cid(*m, 2, 0xFFFF), 2147483647);
}

TEST_F(CmapReader, WritingMode) {
    tiny.add("Vert", "/WMode 1 def 1 begincodespacerange <00> <FF> endcodespacerange", false);
    const Catalogue& cat = tiny.load();
    Reader reader(budget, true, nullptr, &cat);
    const std::string body = " 1 begincidchar <0001> 1 endcidchar";
    // The stream dictionary's WMode outranks the one defined in the program, in both directions;
    // without it the program decides.
    EXPECT_TRUE(reader.read(stream("/WMode 0 def" + body, {{"WMode", Object(1)}}))->vertical);
    EXPECT_FALSE(reader.read(stream("/WMode 1 def" + body, {{"WMode", Object(0)}}))->vertical);
    EXPECT_TRUE(reader.read(stream("/WMode 1 def" + body))->vertical);
    EXPECT_TRUE(reader.read(name("Vert"))->vertical);
    // The writing mode isn't inherited: Vert is vertical, but a map that merely uses it as parent
    // stays horizontal.
    EXPECT_FALSE(reader.read(stream("/Vert usecmap"))->vertical);
    // A WMode without a closing def is not a definition and has no effect.
    EXPECT_FALSE(reader.read(stream(body + " /WMode 1"))->vertical);
}

TEST_F(CmapReader, EmptyToUnicodeIsCachedAndDirectStreamsAreCapped) {
    const Catalogue& cat = tiny.load();
    Reader reader(budget, true, nullptr, &cat);
    Object empty = stream("/CIDInit /ProcSet findresource begin end");
    MapPtr m = reader.read(empty, true);
    EXPECT_TRUE(m->codes.empty());
    EXPECT_TRUE(m->spaces.empty());
    EXPECT_EQ(reader.read(empty, true), m);
    // The map cached for Unicode mode isn't reused here: a program without any mapping is accepted
    // as Unicode but refused as a CID map.
    EXPECT_EQ(failure([&] { reader.read(empty, false); }), Code::UNSUPPORTED_PDF);

    // Objects with a number are keyed by it and never count as direct.
    auto numbered = std::make_shared<Stream>(std::make_shared<Dict>(), std::string("x"));
    numbered->objid = 12;
    reader.read(Object(numbered), true);
    EXPECT_EQ(reader.direct_sources(), 2u);  // `empty` in either mode

    Reader capped(budget, true, nullptr, &cat);
    std::vector<Object> kept;
    for (std::size_t k = 0; k < MAX_DIRECT_SOURCES; ++k) {
        // Each program breaks off after its operator, so the read fails, yet it still uses up a
        // direct source. Keeping the objects alive stops a later stream from reusing the address
        // of an earlier one.
        kept.push_back(stream("1 begincidchar"));
        EXPECT_TRUE(failure([&] { capped.read(kept.back()); }).has_value());
    }
    EXPECT_EQ(failure([&] { capped.read(stream(""), true); }), Code::RESOURCE_LIMIT);
}

TEST_F(CmapReader, CancellationReachesInsideARead) {
    const Catalogue& cat = tiny.load();
    int polls = 0;
    ParseOptions options;
    // Answers true from the fourth poll on, so the error shows that the read polls repeatedly
    // while it works and not just at the start.
    options.is_cancelled = [&] { return ++polls > 3; };
    Budget b(options);
    Reader reader(b, true, nullptr, &cat);
    EXPECT_EQ(failure([&] { reader.read(name("Identity-H")); }), Code::CANCELLED);
    // An interrupted read leaves nothing in the cache, so a partly built map can't be handed out
    // later.
    EXPECT_FALSE(reader.cached({"name", "Identity-H", false}));
}

TEST_F(CmapReader, InstalledPopplerCMaps) {
    // Here the catalogue is a local value and the Reader gets its address, so it must be declared
    // first and outlive the Reader.
    const Catalogue cat = Catalogue::load(fs::path(TARVO_SOURCE_DIR) / "host" / "backend");
    Reader reader(budget, true, nullptr, &cat);
    // Japanese Shift-JIS codes to Adobe-Japan1 CIDs: 1- and 2-byte codes.
    MapPtr sjis = reader.read(name("90ms-RKSJ-H"));
    EXPECT_EQ(cid(*sjis, 1, 0x41), 264);    // half-width "A"
    EXPECT_EQ(cid(*sjis, 2, 0x82A0), 843);  // hiragana a
    EXPECT_FALSE(sjis->vertical);
    MapPtr vertical = reader.read(name("90ms-RKSJ-V"));
    EXPECT_TRUE(vertical->vertical);
    EXPECT_EQ(cid(*vertical, 2, 0x82A0), 843);
    // The predefined Unicode CMap of a character collection.
    MapPtr ucs2 = reader.read(name("Adobe-Japan1-UCS2"), true);
    EXPECT_EQ(text(*ucs2, 2, 34), U"A");
    EXPECT_EQ(text(*ucs2, 2, 843), U"\u3042");
    EXPECT_EQ(text(*ucs2, 2, 264), U"A");
    EXPECT_EQ(failure([&] { reader.read(name("Adobe-Japan1-UCS2")); }), Code::UNSUPPORTED_PDF);
}

}  // namespace
}  // namespace glyphyard::cmap_compat
