/*
 * Runs a background script check and the dialog that starts it, and pins what each reports. The
 * first test drives a worker directly and collects its signals; the others build a dialog through
 * a fixture that records message texts in place of showing boxes. Cues and style go in through the
 * dialog's setters, a check runs in a worker, and the result comes back to fill the list and
 * status text. Changing cues or style raises a generation counter, and a check overtaken by such a
 * change leaves no result. Tests that run a check must wait for the worker list to empty before
 * they read the outcome.
 */
#include "app/views/script_detector_dialog.h"

#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QVBoxLayout>
#include <gtest/gtest.h>

#include "app/ui/theme.h"
#include "app/ui/ui_script_detector_dialog.h"
#include "support/chinese_interface.h"
#include "support/log_capture.h"
#include "support/wait_until.h"

using tarvo::core::DetectionResult;
using tarvo::core::ScriptDetector;
using tarvo::models::Cue;
using tarvo::models::CueList;
using tarvo::views::DetectionResultPtr;
using tarvo::views::DetectionWorker;
using tarvo::views::ScriptDetectorDialog;
using Json = tarvo::utils::Json;

namespace {

// Each cue is a separate object, so a test can edit one through its pointer without changing the
// others. Numbers start at 1 while rows start at 0: the cue at row 5 has number 6.
CueList make_cues(int n, const QString& line = QStringLiteral("Hello there")) {
    CueList cues;
    for (int i = 0; i < n; ++i) cues.push_back(std::make_shared<Cue>(i + 1, QStringLiteral("Anna"), line));
    return cues;
}

// Entries are stored as "title|text", so one string comparison covers both parts of a message.
struct Recorded {
    QStringList warnings;
    QStringList criticals;
};

class DetectorDialogTest : public tarvo::testing::ChineseInterfaceTest {
protected:
    void TearDown() override {
        // The flag is set through a free function and outlives the dialog, so it is restored here
        // rather than in the test that clears it; that also covers a test that stops early at a
        // failed ASSERT.
        tarvo::views::set_ui_file_available_for_tests(true);
        ChineseInterfaceTest::TearDown();
    }
    // The callbacks capture the fixture, so the returned dialog must not outlive the test. With a
    // null parent, the unique_ptr is its only owner.
    std::unique_ptr<ScriptDetectorDialog> open() {
        ScriptDetectorDialog::Services services;
        services.show_warning = [this](QWidget*, const QString& t, const QString& m) { seen.warnings << t + "|" + m; };
        services.show_critical = [this](QWidget*, const QString& t, const QString& m) { seen.criticals << t + "|" + m; };
        return std::make_unique<ScriptDetectorDialog>(nullptr, services);
    }
    // Waits on the dialog's worker list rather than on a thread, because an empty list means the
    // clean-up has run too. Gives false if the limit passes first, so callers assert on it.
    static bool settle(ScriptDetectorDialog& d) {
        return tarvo::testing::wait_until([&d] { return d._detection_workers.isEmpty(); }, 20000);
    }
    Recorded seen;
};

// Runs a worker to its end and returns its progress values and result.
std::pair<std::vector<int>, DetectionResultPtr> run(DetectionWorker& worker) {
    std::vector<int> progress;
    DetectionResultPtr result;
    bool delivered = false;
    // Connected without a context object, both lambdas run directly in the thread that emits. They
    // write to locals by reference, which is why those are read only after wait(), and why a
    // worker must not be started again once this helper has returned.
    QObject::connect(&worker, &DetectionWorker::progress_updated, [&](int p) { progress.push_back(p); });
    QObject::connect(&worker, &DetectionWorker::detection_finished, [&](const DetectionResultPtr& r) {
        result = r;
        delivered = true;
    });
    worker.start();
    worker.wait();
    // Handles whatever was queued for this thread while wait() was blocking it.
    QCoreApplication::processEvents();
    // A failed check also delivers, but with a null result. The separate flag tells that case from
    // a signal that was not sent at all.
    EXPECT_TRUE(delivered);
    return {progress, result};
}

}  // namespace

TEST(DetectionWorker, ReportsProgressAndTheResultOrAFailure) {
    auto detector = std::make_shared<const ScriptDetector>();
    CueList cues = make_cues(3);
    // Row 1 becomes the empty line that each pass of the loop expects to find in empty_lines.
    cues[1]->line.clear();
    // An empty row set and nullopt mean different things: the first says measuring was done and
    // found nothing, the second that it was not done. With a set, progress begins at 85 and the
    // mode is offscreen_render; without one it begins at 25 and the overflow is estimated.
    const struct {
        const char* name;
        std::optional<tarvo::core::RowSet> precomputed;
        std::vector<int> progress;
        const char* mode;
    } rows[] = {{"measured, none overflow", tarvo::core::RowSet{}, {85, 100}, "offscreen_render"},
                {"measured overflow", tarvo::core::RowSet{2}, {85, 100}, "offscreen_render"},
                {"not measured", std::nullopt, {25, 100}, "estimated"}};
    for (const auto& row : rows) {
        DetectionWorker worker(detector, cues, QStringLiteral("original"), 24, QStringLiteral("theater_16_9"),
                               {{QStringLiteral("empty_lines"), false}}, std::nullopt, QStringList{}, std::nullopt,
                               row.precomputed);
        EXPECT_TRUE(worker.selected_languages.isEmpty());
        EXPECT_TRUE(worker.style_settings.is_object());
        auto [progress, result] = run(worker);
        EXPECT_EQ(progress, row.progress) << row.name;
        ASSERT_TRUE(result) << row.name;
        EXPECT_EQ(result->display_overflow_mode, row.mode) << row.name;
        EXPECT_TRUE(result->empty_lines.count(1)) << row.name;  // switched-off options still run every check
        // Given rows must come back unchanged. For the estimated case only the mode is pinned, not
        // which rows it picks.
        if (row.precomputed) { EXPECT_EQ(result->display_overflow, *row.precomputed); }
    }

    // The style is copied at construction.
    Json style = {{"line_height", 1.4}};
    DetectionWorker copied(detector, cues, std::nullopt, 24, QStringLiteral("theater_16_9"), {}, std::nullopt,
                           std::nullopt, style);
    style["line_height"] = "changed";
    EXPECT_EQ(copied.style_settings["line_height"], 1.4);

    // A checker failure: one error line, no result, no 100.
    tarvo::testing::LogCapture log;
    // A string where line_height needs a number makes the check fail. No measured rows are passed,
    // so progress stops after 25, the first value of the estimated path.
    DetectionWorker failing(detector, cues, std::nullopt, 24, QStringLiteral("theater_16_9"), {}, std::nullopt,
                            std::nullopt, Json{{"line_height", "tall"}});
    auto [progress, result] = run(failing);
    EXPECT_EQ(progress, std::vector<int>{25});
    EXPECT_FALSE(result);
    EXPECT_EQ(log.count_containing(QStringLiteral("检测过程中出现错误: ")), 1);
}

TEST_F(DetectorDialogTest, BuildsOnTheGeneratedLayoutWithItsChoices) {
    auto d = open();
    ASSERT_TRUE(d->ui);
    EXPECT_EQ(d->objectName(), "ScriptDetectorDialog");
    EXPECT_EQ(d->windowTitle(), QStringLiteral("台词样式检测"));
    EXPECT_FALSE(d->isModal());
    ASSERT_TRUE(d->_headline);
    EXPECT_EQ(d->_headline->text(), d->windowTitle());
    // The headline is added by the dialog's own code, at index 0 of the generated layout and so
    // above its other items.
    EXPECT_EQ(d->ui->verticalLayout->itemAt(0)->widget(), d->_headline);
    EXPECT_EQ(d->ui->verticalLayout->contentsMargins(), QMargins(28, 48, 28, 24));
    EXPECT_EQ(d->ui->startDetectionButton->property("variant").toString(), "primary");
    EXPECT_EQ(d->ui->statusLabel->property("role").toString(), "caption");
    EXPECT_EQ(d->ui->statusLabel->text(), QStringLiteral("准备就绪"));
    ASSERT_EQ(d->ui->languageComboBox->count(), 1);
    EXPECT_EQ(d->ui->languageComboBox->itemData(0).toString(), "original");
    // The order matters as well as the content: the default scene is entry 0, and the refill check
    // below selects classic_4_3 by its index 2.
    const QStringList keys = {"theater_16_9",   "projection_16_10", "classic_4_3", "ultrawide_21_9",
                              "ultrawide_32_9", "ultrawide_58_9",   "vertical_9_16"};
    ASSERT_EQ(d->ui->sceneComboBox->count(), 7);
    for (int i = 0; i < 7; ++i) EXPECT_EQ(d->ui->sceneComboBox->itemData(i).toString(), keys[i]);
    EXPECT_EQ(d->ui->sceneComboBox->itemText(0), QStringLiteral("剧场宽屏 16:9 (1920 x 1080)"));
    EXPECT_EQ(d->ui->sceneComboBox->currentData().toString(), "theater_16_9");

    // The current scene survives a refill; an unknown one falls back to the default.
    d->ui->sceneComboBox->setCurrentIndex(2);
    // The selected scene is not the default, so a refill that simply went back to entry 0 would
    // show up here.
    d->update_scene_combo();
    EXPECT_EQ(d->ui->sceneComboBox->currentData().toString(), "classic_4_3");

    // The problem-list rule stays in the sheet once across theme switches.
    tarvo::ui::apply(qApp, QStringLiteral("dark"));
    tarvo::ui::apply(qApp, QStringLiteral("light"));
    // Two theme switches that each appended the rule again would give a count of 3.
    EXPECT_EQ(d->styleSheet().count(QStringLiteral("QListWidget#problemListWidget::item")), 1);
    // The theme belongs to the whole application, so it is put back before later tests compare
    // colours.
    tarvo::ui::reset_theme_for_tests();

    d->setWindowTitle(QStringLiteral("Other"));
    EXPECT_EQ(d->_headline->text(), "Other");
}

TEST_F(DetectorDialogTest, FallbackDialogWithoutTheGeneratedLayout) {
    // Must come before open(), since the dialog decides while it is being built whether it has a
    // layout. Afterwards ui is null, so widgets are reached through findChild instead.
    tarvo::views::set_ui_file_available_for_tests(false);
    tarvo::testing::LogCapture log;
    auto d = open();
    EXPECT_FALSE(d->ui);
    EXPECT_EQ(d->size(), QSize(600, 400));
    EXPECT_EQ(d->windowTitle(), QStringLiteral("台词样式检测"));
    ASSERT_TRUE(d->findChild<QLabel*>());
    EXPECT_EQ(d->findChild<QLabel*>()->text(), QStringLiteral("台词样式检测功能不可用，请检查UI文件"));
    // The setters must still accept input without a layout. Having cues loaded also shows that the
    // later start does nothing for want of a layout, not for want of data.
    d->set_script_data(make_cues(2));
    EXPECT_EQ(d->cues.size(), 2u);
    d->set_style_settings({.font_size = 30});
    EXPECT_TRUE(d->get_style_settings().empty());
    d->start_detection();
    EXPECT_TRUE(d->_detection_workers.isEmpty());
    // Shown first, because a dialog that was not yet visible would pass the last check without the
    // click doing anything.
    d->show();
    d->findChild<QPushButton*>()->click();
    EXPECT_FALSE(d->isVisible());
}

TEST_F(DetectorDialogTest, ScriptDataReplacesTheInputsAndForgetsAResult) {
    auto d = open();
    d->set_script_data(make_cues(2));
    // Without a language mapping the combo box gets a single entry for the source text.
    ASSERT_EQ(d->ui->languageComboBox->count(), 1);
    EXPECT_EQ(d->ui->languageComboBox->itemText(0), QStringLiteral("原始语言"));
    EXPECT_TRUE(d->ui->startDetectionButton->isEnabled());

    const std::vector<std::pair<QString, tarvo::i18n::TextValue>> languages = {
        {QStringLiteral("original"), QStringLiteral("原文")}, {QStringLiteral("en"), QStringLiteral("英语")}};
    d->set_script_data(make_cues(2), languages, QStringLiteral("de"));
    ASSERT_EQ(d->ui->languageComboBox->count(), 2);
    d->ui->languageComboBox->setCurrentIndex(1);
    const int generation = d->_detection_generation;
    // An empty mapping does not clear the two known languages, but the selection returns to the
    // first entry and the original language, left out here, is reset.
    d->set_script_data(make_cues(3), std::vector<std::pair<QString, tarvo::i18n::TextValue>>{});
    EXPECT_EQ(d->_detection_generation, generation + 1);
    EXPECT_EQ(d->ui->languageComboBox->count(), 2);  // the earlier mapping stays
    EXPECT_EQ(d->ui->languageComboBox->currentIndex(), 0);
    EXPECT_FALSE(d->original_language.has_value());

    // A marker text that the dialog would not write itself, so an unwanted status update is easy
    // to see.
    d->ui->statusLabel->setText(QStringLiteral("untouched"));
    d->set_script_data(make_cues(1));
    EXPECT_EQ(d->ui->statusLabel->text(), "untouched");  // no result was held
    // Planting a result by hand avoids running a check. The next call must drop it and change the
    // status, and its empty cue list also disables the start button.
    d->detection_result = DetectionResult{};
    d->set_script_data({});
    EXPECT_EQ(d->ui->statusLabel->text(), QStringLiteral("检测条件已更新，请重新检测"));
    EXPECT_FALSE(d->ui->startDetectionButton->isEnabled());
    EXPECT_FALSE(d->detection_result.has_value());

    const int before = d->_detection_generation;
    d->start_detection();  // no cues: only the warning
    EXPECT_EQ(seen.warnings, QStringList{QStringLiteral("警告|没有加载剧本数据，无法进行检测。")});
    EXPECT_EQ(d->_detection_generation, before);
}

TEST_F(DetectorDialogTest, StyleIsTakenInAndReported) {
    auto d = open();
    d->set_style_settings();
    EXPECT_EQ(d->ui->styleInfoLabel->text(), QStringLiteral("字号: 24  |  行距: 1.2"));
    EXPECT_EQ(d->ui->sceneComboBox->currentData().toString(), "theater_16_9");

    // Screen sizes are matched by ratio, not by exact size: 1920 / 1200 = 1.6 selects 16:10, and
    // 1280 / 720 = 1.78 selects 16:9 although that entry is labelled 1920 x 1080. The rows share
    // one dialog and depend on their order, as the last expects the scene set by the one before
    // it.
    const struct {
        ScriptDetectorDialog::StyleArgs args;
        const char* scene;
    } scenes[] = {
        {{.screen_width = 1920, .screen_height = 1200}, "projection_16_10"},
        {{.screen_width = 1280, .screen_height = 720}, "theater_16_9"},
        {{.scene_key = QStringLiteral("ultrawide_21_9")}, "ultrawide_21_9"},
        {{.scene_key = QStringLiteral("no_such_scene")}, "ultrawide_21_9"},  // unknown key: unchanged
    };
    for (const auto& row : scenes) {
        const int generation = d->_detection_generation;
        d->set_style_settings(row.args);
        // The counter rises even for the unknown key, which leaves the scene as it was.
        EXPECT_EQ(d->_detection_generation, generation + 1);
        EXPECT_EQ(d->ui->sceneComboBox->currentData().toString(), row.scene);
    }

    ScriptDetectorDialog::StyleArgs args;
    args.font_size = 30;
    args.line_height = 1.5;
    args.selected_languages = QStringList{QString(), QStringLiteral("en")};
    // Size and line height are given twice with different values to show which one wins. For the
    // size it is the JSON, 28 over 30; for the line height it is the separate argument, 1.5 over
    // 1.3.
    args.style_settings = Json{{"size", 28}, {"line_height", 1.3}, {"font", "Noto Sans"}};
    args.scene_key = QStringLiteral("classic_4_3");
    d->set_style_settings(args);
    EXPECT_EQ(d->style_settings["size"], 28);
    EXPECT_EQ(d->style_settings["line_height"], 1.5);
    // The empty string in the list was filtered out.
    EXPECT_EQ(d->selected_languages, QStringList{"en"});
    EXPECT_EQ(d->ui->styleInfoLabel->text(), QStringLiteral("字体: Noto Sans  |  字号: 28  |  行距: 1.5"));
    const Json reported = d->get_style_settings();
    // The stored style calls this value "size", while the report uses the key "font_size".
    EXPECT_EQ(reported["font_size"], 28);
    EXPECT_EQ(reported["scene_key"], "classic_4_3");
    EXPECT_EQ(reported["selected_languages"], Json::array({"en"}));

    // Effective languages: the style's, else the target, else the source text.
    EXPECT_EQ(d->_build_effective_style_settings(20, QStringLiteral("fr"))["selected_languages"], Json::array({"en"}));
    // A list that is present but empty clears the stored "en", which lets the target language
    // passed below take effect.
    d->set_style_settings({.selected_languages = QStringList{}});
    const Json effective = d->_build_effective_style_settings(20, QStringLiteral("fr"));
    EXPECT_EQ(effective["selected_languages"], Json::array({"fr"}));
    EXPECT_EQ(effective["size"], 20);
    EXPECT_EQ(d->_build_effective_style_settings(20, std::nullopt)["selected_languages"], Json::array({"original"}));
    EXPECT_EQ(d->style_settings["size"], 28);  // the dialog's own style is untouched
}

TEST_F(DetectorDialogTest, ResultListTextsColoursAndJumps) {
    auto d = open();
    CueList cues = make_cues(10);
    cues[0]->line.clear();
    cues[0]->character = QString();
    // 31 characters is one over the preview limit, so the list shows 30 and "...". The next cue
    // has exactly 30 and is shown whole.
    cues[5]->line = QString(31, QChar(0x4E00));
    cues[6]->line = QString(30, QLatin1Char('a'));
    d->set_script_data(cues);
    DetectionResult result;
    // These are zero-based rows, shown in the list as row + 1. The status text counts 4 because it
    // includes row 99, while the list has only 3 items.
    result.problem_rows = {0, 5, 6, 99};
    result.empty_lines = {0};
    result.long_lines = {0, 5};
    result.length_discrepancy = {6};
    d->display_results(result);
    EXPECT_EQ(d->ui->statusLabel->text(), QStringLiteral("检测完成 · 4 项"));
    QListWidget* list = d->ui->problemListWidget;
    ASSERT_EQ(list->count(), 3);  // row 99 lies beyond the cues
    EXPECT_EQ(list->item(0)->text(), QStringLiteral("第1行 | (无角色) | 空台词, 疑似台词过长\n└─ "));
    EXPECT_EQ(list->item(1)->text(),
              QStringLiteral("第6行 | Anna | 疑似台词过长\n└─ ") + QString(30, QChar(0x4E00)) + QStringLiteral("..."));
    EXPECT_EQ(list->item(2)->text(), QStringLiteral("第7行 | Anna | 语言长度差异\n└─ ") + QString(30, QLatin1Char('a')));
    // Row 0 is both empty and long. Its text names both problems, but the colour follows the empty
    // line.
    EXPECT_EQ(list->item(0)->background().color(), tarvo::ui::color("danger_soft"));
    EXPECT_EQ(list->item(1)->background().color(), tarvo::ui::color("warning_soft"));
    EXPECT_EQ(list->item(2)->background().color(), tarvo::ui::color("accent_soft"));
    EXPECT_TRUE(d->ui->jumpToLineButton->isEnabled());

    QSignalSpy jumps(d.get(), &ScriptDetectorDialog::jump_to_line);
    list->setCurrentRow(1);
    // Emitting the signal directly stands in for a real double click. Item 1 must jump to row 5,
    // the cue it describes, and not to its own position in the list.
    emit list->itemDoubleClicked(list->item(1));
    ASSERT_EQ(jumps.count(), 1);
    EXPECT_EQ(jumps.at(0).at(0).toInt(), 5);

    // No problems: one item on success_soft that carries no row.
    d->display_results(DetectionResult{});
    ASSERT_EQ(list->count(), 1);
    EXPECT_EQ(list->item(0)->text(), QStringLiteral("✅ 未发现问题，剧本质量良好！"));
    EXPECT_EQ(list->item(0)->background().color(), tarvo::ui::color("success_soft"));
    EXPECT_FALSE(d->ui->jumpToLineButton->isEnabled());
    // Selecting and clicking the message item must not enable the jump button, and a direct jump
    // call must emit nothing, so the spy stays at 1.
    list->setCurrentRow(0);
    emit list->itemClicked(list->item(0));
    EXPECT_FALSE(d->ui->jumpToLineButton->isEnabled());
    d->jump_to_selected_line();
    EXPECT_EQ(jumps.count(), 1);
}

TEST_F(DetectorDialogTest, ACheckMeasuresRunsTheWorkerAndShowsTheResult) {
    auto d = open();
    CueList cues = make_cues(25);
    cues[3]->line.clear();
    // A single line this wide cannot fit the scene at font size 40, so row 7 must be measured as
    // overflowing.
    cues[7]->line = QString(400, QLatin1Char('w'));
    d->set_script_data(cues);
    d->set_style_settings({.font_size = 40});
    d->show();
    // Attached before the click so that the first progress values are not missed.
    QSignalSpy progress(d->ui->progressBar, &QProgressBar::valueChanged);
    d->ui->startDetectionButton->click();
    ASSERT_TRUE(settle(*d));
    QCoreApplication::processEvents();
    ASSERT_TRUE(d->detection_result.has_value());
    EXPECT_TRUE(d->detection_result->empty_lines.count(3));
    EXPECT_EQ(d->detection_result->display_overflow_mode, "offscreen_render");
    EXPECT_TRUE(d->detection_result->display_overflow.count(7));
    std::vector<int> values;
    for (const auto& args : progress) values.push_back(args.at(0).toInt());
    // The early values fit 80 * rows / 25 for 1, 10, 20 and 25 rows: 3.2 cut to 3, then 32, 64 and
    // 80. The worker adds 85 and 100, as it does for rows measured beforehand. A different cue
    // count changes this list. valueChanged fires only on a change, so repeated values would not
    // appear.
    EXPECT_EQ(values, (std::vector<int>{0, 3, 32, 64, 80, 85, 100}));
    EXPECT_TRUE(d->ui->progressBar->isHidden());
    EXPECT_TRUE(d->ui->startDetectionButton->isEnabled());
    EXPECT_TRUE(d->ui->statusLabel->text().startsWith(QStringLiteral("检测完成 · ")));
    EXPECT_TRUE(seen.criticals.isEmpty());
    d->close();
    // Closing the dialog also releases its measurer.
    EXPECT_FALSE(d->offscreen_measurer);
}

TEST_F(DetectorDialogTest, AStaleCheckIsDroppedAndACloseWaitsForTheWorker) {
    auto d = open();
    d->set_script_data(make_cues(5));
    d->show();
    d->start_detection();
    // The worker is listed as soon as the start returns. No events are processed before the style
    // change below, so that change reaches a check that is still registered.
    ASSERT_EQ(d->_detection_workers.size(), 1);
    d->set_style_settings({.font_size = 30});  // the running check is now stale
    ASSERT_TRUE(settle(*d));
    QCoreApplication::processEvents();
    // The outcome is discarded, yet the progress bar and the start button must still return to
    // their idle state.
    EXPECT_FALSE(d->detection_result.has_value());
    EXPECT_TRUE(d->ui->progressBar->isHidden());
    EXPECT_TRUE(d->ui->startDetectionButton->isEnabled());
    EXPECT_EQ(d->ui->statusLabel->text(), QStringLiteral("检测条件已更新，请重新检测"));

    // A close while the worker runs is deferred; the result still arrives, then the dialog closes.
    d->start_detection();
    d->close();
    // The worker may have ended just before the close (its clean-up still
    // queued); a close that was deferred is one that left the dialog shown.
    if (d->isVisible()) {
        EXPECT_TRUE(d->_close_requested_while_running);
    }
    ASSERT_TRUE(settle(*d));
    // Waited for separately, because the deferred close may come only after the worker list is
    // empty.
    ASSERT_TRUE(tarvo::testing::wait_until([&] { return !d->isVisible(); }, 5000));
    // Unlike a style change, a close request does not make the running check stale, so its result
    // is kept.
    EXPECT_TRUE(d->detection_result.has_value());
    EXPECT_FALSE(d->_close_requested_while_running);
}
