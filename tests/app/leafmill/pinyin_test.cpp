/*
 * Runs the Hanzi converter over small data files written to a temporary folder, and over the
 * installed data when there is any. Folder holds the files for the length of a test, and joined
 * flattens an answer into one string to compare.
 */
#include "app/leafmill/pinyin.h"

#include "app/leafmill/text.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

using leafmill::text::to_utf8;

namespace {

struct Folder {
    std::filesystem::path path;
    Folder() {
        // The path is built from the seed and the running test's name, so a Folder can only be
        // made inside a test body, where current_test_info() is not null.
        path = std::filesystem::temp_directory_path() /
               ("pinyin-test-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::create_directories(path);
    }
    ~Folder() { std::filesystem::remove_all(path); }
    void write(const std::string& name, const std::string& content) const {
        // Binary mode keeps the line ends as given. The temporary stream closes at the end of the
        // statement, so the content is on disk before a converter reads it.
        std::ofstream(path / name, std::ios::binary) << content;
    }
};

std::string joined(const std::optional<std::vector<std::u32string>>& pieces) {
    // Keeps a missing answer apart from an empty list of pieces, which would join to an empty
    // string.
    if (!pieces) return "<none>";
    std::string out;
    for (const auto& p : *pieces) out += (out.empty() ? "" : " ") + to_utf8(p);
    return out;
}

}  // namespace

TEST(Pinyin, WordReadingsBeforeCharacterReadings) {
    Folder f;
    // 行 reads "xíng" alone but "háng" in 银行; ü keeps its diaeresis.
    f.write("modern.json", R"({"银行":["yín háng",1e-8],"行":["xíng",1e-7],"绿色":["lǜ sè",1e-9]})");
    f.write("Unihan_Readings.txt", "# comment\nU+94F6\tkMandarin\tyín\nU+738B\tkMandarin\twáng wàng\n");
    const auto convert = leafmill::data_folder_pinyin_converter(f.path);
    struct Case {
        std::u32string label;
        const char* pieces;
    } cases[] = {{U"银行", "yin hang"}, {U"行", "xing"}, {U"王银", "wang yin"}, {U"绿色", "lü se"},
                 {U"王A", "wang A"},    {U"", ""}};
    // 王银 is no entry of modern.json, so its readings come character by character from the Unihan
    // lines, and the Latin A passes through unchanged.
    for (const auto& c : cases) EXPECT_EQ(joined(convert(c.label)), c.pieces) << to_utf8(c.label);
}

TEST(Pinyin, MissingOrDamagedData) {
    Folder f;
    // Built while the folder is still empty and used again after the files are written, so a
    // failed lookup must not be remembered.
    const auto convert = leafmill::data_folder_pinyin_converter(f.path);
    EXPECT_EQ(joined(convert(U"王")), "<none>");
    // Found once the files arrive.
    f.write("modern.json", R"({"王":["wáng",1]})");
    f.write("Unihan_Readings.txt", "");
    EXPECT_EQ(joined(convert(U"王")), "wang");

    Folder damaged;
    damaged.write("modern.json", "[not an object");
    damaged.write("Unihan_Readings.txt", "");
    // Absent files mean no answer, but a file that does not parse is an error.
    EXPECT_THROW(leafmill::data_folder_pinyin_converter(damaged.path)(U"王"), std::runtime_error);
}

TEST(Pinyin, RegistryAnswersNoneWithoutConverter) {
    const auto earlier = leafmill::register_pinyin_converter(nullptr);
    EXPECT_FALSE(leafmill::hanzi_to_pinyin(U"王").has_value());
    // The converter is shared by the whole process. The check above is non-fatal, so this restore
    // runs even when it fails.
    leafmill::register_pinyin_converter(earlier);
}

TEST(Pinyin, InstalledData) {
    const auto folder = leafmill::default_pinyin_folder();
    if (!std::filesystem::exists(folder / "modern.json") || !std::filesystem::exists(folder / "Unihan_Readings.txt")) {
        GTEST_SKIP() << "no Hanzi readings in " << folder;
    }
    const auto convert = leafmill::data_folder_pinyin_converter(folder);
    EXPECT_EQ(joined(convert(U"银行")), "yin hang");
    EXPECT_EQ(joined(convert(U"李尔王")), "li er wang");
}
