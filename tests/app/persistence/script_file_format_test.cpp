/*
 * Fixes the rules for script file names: completing the suffix, sorting paths into classes,
 * choosing an import target and building the dialog filters. Completion looks at the end of the
 * text, classification at the last suffix of the file name, both ignoring case. The table runs
 * each path through both, since they can disagree.
 */
#include <gtest/gtest.h>

#include "app/persistence/script_file_format.h"

using namespace tarvo::persistence;

TEST(ScriptFileFormat, SuffixCompletionAndPathClasses) {
    // ".qivs" needs no completion, yet it is "other" because a name that only starts with a dot
    // has no suffix. For "dir/play.json/" the class ignores the final slash, while completion
    // appends after it.
    const struct {
        const char* path;
        const char* completed;
        const char* klass;
    } cases[] = {
        {"play", "play.qivs", "other"},
        {"Play.QIVS", "Play.QIVS", "qivs"},
        {"x.autosave.qivs", "x.autosave.qivs", "qivs"},
        {"play.json", "play.json.qivs", "legacy_json"},
        {"", ".qivs", "other"},
        {"a/b/Play.QIVS", "a/b/Play.QIVS", "qivs"},
        {"x.qivs.json", "x.qivs.json.qivs", "legacy_json"},
        {"notes.txt", "notes.txt.qivs", "other"},
        {"play.", "play..qivs", "other"},
        {".qivs", ".qivs", "other"},
        {"dir/play.json/", "dir/play.json/.qivs", "legacy_json"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ensure_script_suffix(c.path), c.completed) << c.path;
        EXPECT_EQ(classify_script_path(c.path), c.klass) << c.path;
    }
    EXPECT_FALSE(is_qivs_path(".qivs"));
    EXPECT_TRUE(is_legacy_json_path("A.JSON"));
    EXPECT_TRUE(is_autosave_path("x.AUTOSAVE.QIVS"));
    EXPECT_FALSE(is_autosave_path("x.autosave.json"));
    EXPECT_FALSE(is_autosave_path("x.qivs"));
}

TEST(ScriptFileFormat, LegacyImportTargetAndFilters) {
    EXPECT_EQ(default_legacy_import_target("dir/play.json"), std::filesystem::path("dir/play.qivs"));
    // Only the last suffix is replaced, so "act1" survives.
    EXPECT_EQ(default_legacy_import_target("dir/play.act1.json"), std::filesystem::path("dir/play.act1.qivs"));
    EXPECT_EQ(default_legacy_import_target("dir/play"), std::filesystem::path("dir/play.qivs"));
    EXPECT_THROW(default_legacy_import_target(""), std::invalid_argument);

    // Qt separates filter entries with ";;", so one separator means two entries.
    EXPECT_EQ(script_save_dialog_filter().count(";;"), 1);
    EXPECT_TRUE(script_save_dialog_filter().contains("(*.qivs)"));
    EXPECT_FALSE(script_save_dialog_filter().contains(".json"));
    const QString open = script_open_dialog_filter();
    EXPECT_LT(open.indexOf("(*.qivs)"), open.indexOf("(*.json)"));
    EXPECT_TRUE(open.endsWith(" (*)"));
    EXPECT_EQ(debug_json_export_dialog_filter(), QStringLiteral("JSON 调试导出 (*.json);;所有文件 (*)"));
    EXPECT_TRUE(legacy_import_dialog_filter().startsWith(QStringLiteral("导入旧版 Pelsa JSON 剧本 (*.json)")) ||
                legacy_import_dialog_filter().contains("(*.json);;"));
}
