// The CFF programs of real fonts (Debian's fonts-urw-base35, installed by
// scripts/bootstrap.sh): italic faces say so, upright ones do not.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "glyphwarden/glyphwarden.h"

namespace {

const std::filesystem::path URW = "/usr/share/fonts/opentype/urw-base35";

std::uint32_t be(const std::string& s, std::size_t at, int n) {
    std::uint32_t v = 0;
    for (int i = 0; i < n; ++i) v = v << 8 | static_cast<std::uint8_t>(s.at(at + i));
    return v;
}

// The bare CFF program inside an OpenType file.
std::string cff_table(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    const std::string font((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::uint32_t tables = be(font, 4, 2);
    for (std::uint32_t i = 0; i < tables; ++i) {
        const std::size_t record = 12 + 16 * i;
        if (font.compare(record, 4, "CFF ") == 0) return font.substr(be(font, record + 8, 4), be(font, record + 12, 4));
    }
    return {};
}

TEST(CffEvidenceRealFonts, ItalicAndUprightFaces) {
    ASSERT_TRUE(std::filesystem::is_directory(URW)) << "fonts-urw-base35 is not installed (scripts/bootstrap.sh)";
    struct Case {
        const char* file;
        int italic;
    };
    const Case cases[] = {
        {"NimbusSans-Regular.otf", 0}, {"NimbusSans-Italic.otf", 1},   {"NimbusRoman-Regular.otf", 0},
        {"NimbusRoman-Italic.otf", 1}, {"C059-Roman.otf", 0},          {"C059-Italic.otf", 1},
        {"P052-Roman.otf", 0},         {"P052-BoldItalic.otf", 1},     {"NimbusMonoPS-Regular.otf", 0},
        {"URWGothic-BookOblique.otf", 1},
    };
    for (const auto& c : cases) {
        const std::string cff = cff_table(URW / c.file);
        ASSERT_FALSE(cff.empty()) << c.file;
        int32_t r[4] = {};
        experimental_cff_evidence(reinterpret_cast<const uint8_t*>(cff.data()), cff.size(), r);
        EXPECT_EQ(r[2], 1) << c.file << " reason " << r[3];
        EXPECT_EQ(r[1], c.italic) << c.file;
        EXPECT_EQ(r[0], -1) << c.file;
    }
}

}  // namespace
