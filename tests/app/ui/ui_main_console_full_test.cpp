/*
 * Builds the console's widget tree into a real window and checks its names, texts, sizes and start
 * states, then drives the parts that react: the splitter, the pre-show media row, the alignment
 * components and the custom switch, row and accordion widgets. Much of the state is process-wide:
 * the stored panel width, the slideshow configuration, the dialog and component factories, the
 * language and the theme. Tests therefore put back what they change. Widths and alignment
 * factories must be in place before setupUi, because the tree is built from them.
 */
#include "app/ui/ui_main_console_full.h"

#include <QApplication>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QKeyEvent>
#include <QMainWindow>
#include <QMouseEvent>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QSettings>
#include <QSpinBox>
#include <QSplitter>
#include <QStatusBar>
#include <QTabWidget>
#include <QTableView>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <gtest/gtest.h>

#include "app/comm/slideshow_config.h"
#include "app/edition/edition.h"
#include "app/i18n/bindings.h"
#include "app/i18n/i18n.h"
#include "app/ui/compact_toolbar_buttons.h"
#include "app/ui/image_slideshow_dialog.h"
#include "app/ui/theme.h"
#include "tests/support/chinese_interface.h"

using namespace tarvo::ui::ui_main_console_full;
namespace i18n = tarvo::i18n;

namespace {

// QSettings cannot be copied, so this relies on the returned temporary being built directly in the
// caller. Each call opens a new object on the same store.
QSettings console_settings() { return QSettings("Pelsa", "Tarvo"); }

// An empty optional removes the key, which is a different case from storing an empty or unusable
// value; the width tests need both.
void store_width(const std::optional<QVariant>& value) {
    QSettings s = console_settings();
    if (value) {
        s.setValue(LEFT_PANEL_WIDTH_KEY, *value);
    } else {
        s.remove(LEFT_PANEL_WIDTH_KEY);
    }
    // Writes the change out at once, so that settings objects opened later, by the test or by the
    // layout code, read the new state.
    s.sync();
}

std::string str(const QString& s) { return s.toStdString(); }

// Gives each test a window, a layout object and a known start: no stored panel width and an empty
// slideshow configuration. Tests choose the edition through build() or set it themselves before
// setupUi.
class ConsoleLayoutTest : public tarvo::testing::ChineseInterfaceTest {
protected:
    void SetUp() override {
        ChineseInterfaceTest::SetUp();
        // A width left by an earlier run or by the application would otherwise change the panel
        // that build() creates.
        store_width(std::nullopt);
        tarvo::comm::reset_slideshow_config();
    }
    void TearDown() override {
        // The factories installed by tests often capture locals by reference. Those locals are
        // gone once the test body ends, so the factories must be dropped before anything can call
        // them again.
        reset_pre_show_media_dialog_factory();
        set_alignment_components({});
        tarvo::comm::reset_slideshow_config();
        store_width(std::nullopt);
        ChineseInterfaceTest::TearDown();
    }
    // Builds the tree in the given edition into a fresh window.
    Ui_MainWindow& build(bool release = true) {
        // True gives {true, false, false} and false gives {false, true, true}, so the release
        // edition never appears together with the two internal flags.
        ui.edition = {release, !release, !release};
        ui.setupUi(&window);
        return ui;
    }
    // Declared before the layout object, so it is destroyed after it and the widgets are still
    // alive while the layout object goes away.
    QMainWindow window;
    Ui_MainWindow ui;
};

// The items of a box layout as object names ("<stretch>" for spacers,
// "<layout>" for nested layouts).
QStringList items_of(QLayout* layout) {
    // Works by elimination: an item that is neither a widget nor a nested layout is taken for a
    // spacer. The order of the list is the order on screen, so comparing lists checks presence and
    // position together.
    QStringList names;
    for (int i = 0; i < layout->count(); ++i) {
        QLayoutItem* item = layout->itemAt(i);
        if (item->widget()) {
            names << item->widget()->objectName();
        } else if (item->layout()) {
            names << "<layout>";
        } else {
            names << "<stretch>";
        }
    }
    return names;
}

}  // namespace

TEST_F(ConsoleLayoutTest, EveryNamedWidgetExistsWithItsClass) {
    build();
    struct Row {
        const char* name;
        const char* cls;
    };
    const Row rows[] = {
        {"centralwidget", "QWidget"}, {"verticalLayoutMain", "QVBoxLayout"}, {"tabWidget", "QTabWidget"},
        {"editTab", "QWidget"}, {"verticalLayoutEdit", "QVBoxLayout"}, {"theaterTab", "QWidget"},
        {"verticalLayoutTheater", "QVBoxLayout"}, {"controlLayout", "QHBoxLayout"}, {"logLabel", "QLabel"},
        {"statusbar", "QStatusBar"}, {"progressBar", "QProgressBar"}, {"topToolbarFrame", "QFrame"},
        {"toolbarLayout", "QHBoxLayout"}, {"newScriptButton", "QPushButton"}, {"importFromButton", "QPushButton"},
        {"loadScriptButton", "QPushButton"}, {"saveScriptButton", "QPushButton"},
        {"addCueButton", "tarvo::ui::IconToolbarButton"}, {"duplicateCueButton", "tarvo::ui::IconToolbarButton"},
        {"deleteCueButton", "tarvo::ui::IconToolbarButton"}, {"selectAllCuesButton", "tarvo::ui::IconToolbarButton"},
        {"searchReplaceButton", "tarvo::ui::IconToolbarButton"}, {"toolbarSeparator2", "QFrame"},
        {"undoButton", "tarvo::ui::IconToolbarButton"}, {"redoButton", "tarvo::ui::IconToolbarButton"},
        {"toolbarSeparator3", "QFrame"}, {"manageLanguageButton", "tarvo::ui::ElidingToolbarButton"},
        {"editScriptInfoButton", "tarvo::ui::ElidingToolbarButton"}, {"styleToolbarFrame", "QFrame"},
        {"styleToolbarLayout", "QHBoxLayout"}, {"fontLabel", "QLabel"}, {"fontComboBox", "QComboBox"},
        {"fontSizeLabel", "QLabel"}, {"fontSizeSpinBox", "QSpinBox"}, {"lineSpacingLabel", "QLabel"},
        {"lineSpacingSpinBox", "QDoubleSpinBox"}, {"pageMarginLabel", "QLabel"},
        {"horizontalMarginSpinBox", "QSpinBox"}, {"verticalMarginSpinBox", "QSpinBox"}, {"alignmentLabel", "QLabel"},
        {"alignLeftButton", "QPushButton"}, {"alignCenterButton", "QPushButton"}, {"alignRightButton", "QPushButton"},
        {"separator4_5", "QFrame"}, {"displayLanguageButton", "tarvo::ui::ElidingToolbarButton"},
        {"fontColorButton", "tarvo::ui::ElidingToolbarButton"}, {"detectStyleButton", "tarvo::ui::ElidingToolbarButton"},
        {"scriptView", "QTableView"}, {"scriptViewHolder", "QWidget"}, {"theaterSplitter", "QSplitter"},
        {"theaterMainWidget", "QWidget"}, {"theaterMainLayout", "QVBoxLayout"}, {"theaterTable", "QTableView"},
        {"leftControlScrollArea", "QScrollArea"}, {"left_control_panel", "QFrame"},
        {"verticalLayoutLeftPanel", "QVBoxLayout"}, {"blackoutControlFrame", "QFrame"},
        {"blackoutControlLayout", "QHBoxLayout"}, {"hideSubtitleLabel", "QLabel"},
        {"hideSubtitle", "tarvo::ui::ui_main_console_full::ToggleSwitch"},
        {"monitorScreensAccordion", "tarvo::ui::ui_main_console_full::AccordionSection"},
        {"preShowConfigAccordion", "tarvo::ui::ui_main_console_full::AccordionSection"},
        {"controlModeAccordion", "tarvo::ui::ui_main_console_full::AccordionSection"},
        {"theaterLanguageSelectButton", "tarvo::ui::ui_main_console_full::SettingsListRow"},
        {"imageSlideshowButton", "tarvo::ui::ui_main_console_full::SettingsListRow"},
        {"aiSubtitleNoticeLabel", "QLabel"}, {"monitor_screens_widget", "QFrame"},
        {"monitorScreensTitle", "QLabel"}, {"monitorScreenManagerButtonBar", "QWidget"},
        {"monitorScreenManagerButtonBarLayout", "QHBoxLayout"}, {"removeMonitorScreenButton", "QPushButton"},
        {"monitorScreenCountBadge", "QLabel"}, {"addMonitorScreenButton", "QPushButton"},
    };
    // Looks up each name in the layout object's registry. inherits compares class names with their
    // namespace and accepts subclasses, so a row may name a base class.
    for (const Row& row : rows) {
        QObject* object = ui.attribute(row.name);
        // Stops the test here, because the following checks dereference the pointer.
        ASSERT_NE(object, nullptr) << row.name;
        EXPECT_TRUE(object->inherits(row.cls)) << row.name << " is " << object->metaObject()->className();
        EXPECT_EQ(object->objectName(), row.name);
        // Layouts are not widgets and would not be found by this search, so they are skipped. For
        // widgets it shows that the registered pointer is the one inside the window.
        if (object->isWidgetType()) { EXPECT_EQ(window.findChild<QWidget*>(row.name), object) << row.name; }
    }
    // Members and the registry agree.
    EXPECT_EQ(ui.attribute("tabWidget"), ui.tabWidget);
    EXPECT_EQ(ui.attribute("hideSubtitle"), ui.hideSubtitle);
    // The registry key and the object name differ for this layout. Lookup goes by the key, so
    // asking for the object name monitorScreensLayout finds nothing.
    EXPECT_EQ(ui.attribute("monitor_screens_layout"), ui.monitor_screens_layout);
    EXPECT_EQ(ui.monitor_screens_layout->objectName(), "monitorScreensLayout");
    EXPECT_EQ(ui.attribute("monitorScreensLayout"), nullptr);
    // The spacer is kept though it has no object name.
    ASSERT_NE(ui.verticalSpacerLeft, nullptr);
}

TEST_F(ConsoleLayoutTest, PerScreenWidgetsCarryTheScreenId) {
    build();
    const std::pair<const char*, const char*> prefixes[] = {
        {"monitor_frame_", "QFrame"},
        {"thumbnail_", "QLabel"},
        {"activate_screen_", "QCheckBox"},
        {"character_assign_label_", "tarvo::ui::ElidingLabel"},
        {"character_assign_button_", "tarvo::ui::ElidingToolbarButton"},
        {"rehearsal_preview_button_", "tarvo::ui::ElidingToolbarButton"},
        {"assign_to_screen_", "tarvo::ui::ElidingToolbarButton"},
    };
    int found = 0;
    for (const auto& [prefix, cls] : prefixes) {
        // Screen ids run from 1 to 3. The loop also tries 0 and 4, the neighbours on both sides,
        // which must not exist.
        for (int n = 0; n <= 4; ++n) {
            const QString name = QString::fromLatin1(prefix) + QString::number(n);
            QObject* object = ui.attribute(name);
            if (n == 0 || n == 4) {
                EXPECT_EQ(object, nullptr) << str(name);
                continue;
            }
            ASSERT_NE(object, nullptr) << str(name);
            ++found;
            EXPECT_TRUE(object->inherits(cls)) << str(name);
            EXPECT_EQ(object->objectName(), name);
        }
    }
    // Seven prefixes for three screens make 21 widgets; the count guards against a loop that
    // silently skips ids.
    EXPECT_EQ(found, 21);
    const QWidget* members[] = {ui.monitor_frame_2, ui.thumbnail_2, ui.activate_screen_2, ui.character_assign_label_2,
                                ui.character_assign_button_2, ui.rehearsal_preview_button_2, ui.assign_to_screen_2};
    // Pairs each member with the prefix at the same index, so the array above has to keep the
    // order of SCREEN_PREFIXES.
    for (int i = 0; i < 7; ++i)
        EXPECT_EQ(members[i], ui.attribute(QString::fromLatin1(Ui_MainWindow::SCREEN_PREFIXES[i]) + "2"));
    for (int n = 1; n <= 3; ++n) {
        QFrame* card = ui.attribute_as<QFrame>(QStringLiteral("monitor_frame_%1").arg(n));
        EXPECT_EQ(card->layout()->objectName(), QStringLiteral("monitor_layout_%1").arg(n));
        EXPECT_EQ(card->minimumHeight(), 144);
        // Taller than 184 when English or French texts wrap in the narrow panel.
        EXPECT_EQ(card->maximumHeight(), 260);
        // The cards sit at layout index n, not n - 1: card 1 is item 1, because item 0 is taken by
        // something other than a card.
        EXPECT_EQ(ui.monitor_screens_layout->itemAt(n)->widget(), card);
        // The card style names this card only.
        EXPECT_TRUE(card->styleSheet().contains(QStringLiteral("QFrame#monitor_frame_%1:hover").arg(n)));
        // n % 3 + 1 picks another existing card: 1 gives 2, 2 gives 3 and 3 gives 1. A selector
        // naming that card would style a neighbour.
        EXPECT_FALSE(card->styleSheet().contains(QStringLiteral("monitor_frame_%1").arg(n % 3 + 1)));
    }
    EXPECT_EQ(ui.thumbnail_2->text(), "屏幕2\n(未激活)");
    EXPECT_EQ(ui.thumbnail_1->minimumSize(), QSize(290, 82));
    EXPECT_EQ(ui.thumbnail_1->maximumSize(), QSize(290, 92));
    EXPECT_TRUE(ui.thumbnail_1->hasScaledContents());
    EXPECT_TRUE(ui.monitorScreensTitle->isHidden());
    EXPECT_EQ(ui.monitorScreensTitle->text(), "监视屏幕控制");
    EXPECT_EQ(ui.monitorScreenCountBadge->text(), "1/3");
    EXPECT_TRUE(ui.addMonitorScreenButton->text().isEmpty());
    EXPECT_TRUE(ui.removeMonitorScreenButton->text().isEmpty());
    // Texts replace the descriptive tooltips of the card buttons.
    EXPECT_EQ(ui.rehearsal_preview_button_1->toolTip(), "预览/调整字幕样式");
    EXPECT_EQ(ui.assign_to_screen_3->toolTip(), "激活屏幕");
    EXPECT_FALSE(ui.activate_screen_1->isEnabled());
    EXPECT_FALSE(ui.activate_screen_1->isChecked());
    EXPECT_EQ(items_of(ui.monitorScreenManagerButtonBarLayout),
              QStringList({"removeMonitorScreenButton", "monitorScreenCountBadge", "addMonitorScreenButton",
                           "<stretch>"}));
    EXPECT_EQ(ui.addMonitorScreenButton->minimumSize(), QSize(30, 30));
    EXPECT_EQ(ui.addMonitorScreenButton->maximumSize(), QSize(30, 30));
}

// The window owns the widgets and lives on after the inner block has destroyed the layout object.
// Emitting the signals afterwards must do nothing; a connection still holding the dead object
// would use freed memory. There is no fixture here, so the test clears the width and the factory
// itself.
TEST(ConsoleLayout, WidgetsOutlivingTheLayoutObjectNoLongerReachIt) {
    QMainWindow window;
    QSplitter* splitter = nullptr;
    SettingsListRow* row = nullptr;
    {
        Ui_MainWindow ui;
        ui.setupUi(&window);
        splitter = ui.theaterSplitter;
        row = ui.imageSlideshowButton;
    }
    // Removed only after the layout object is gone, so that finding the key later could only mean
    // that the splitter handler still ran.
    store_width(std::nullopt);
    int opened = 0;
    set_pre_show_media_dialog_factory([&](QWidget*, std::function<void(bool)>) {
        ++opened;
        return nullptr;
    });
    // Emitted directly, without moving a handle, since only the connection matters here.
    emit splitter->splitterMoved(500, 1);
    emit row->clicked();
    reset_pre_show_media_dialog_factory();
    EXPECT_FALSE(console_settings().contains(LEFT_PANEL_WIDTH_KEY));
    EXPECT_EQ(opened, 0);
}

TEST_F(ConsoleLayoutTest, WindowSkeletonAndEditToolbar) {
    // Set before building, to show that setupUi leaves an existing window name alone.
    window.setObjectName("consoleWindow");
    build();
    EXPECT_EQ(window.objectName(), "consoleWindow");
    EXPECT_EQ(window.minimumSize(), QSize(1360, 1220));
    EXPECT_EQ(window.centralWidget(), ui.centralwidget);
    EXPECT_EQ(window.statusBar(), ui.statusbar);
    EXPECT_EQ(ui.tabWidget->currentIndex(), 1);
    EXPECT_EQ(ui.tabWidget->widget(0), ui.editTab);
    EXPECT_EQ(ui.tabWidget->widget(1), ui.theaterTab);
    EXPECT_EQ(items_of(ui.verticalLayoutMain), QStringList({"tabWidget", "logLabel"}));
    EXPECT_EQ(items_of(ui.toolbarLayout),
              QStringList({"addCueButton", "duplicateCueButton", "deleteCueButton", "selectAllCuesButton",
                           "searchReplaceButton", "toolbarSeparator2", "undoButton", "redoButton",
                           "toolbarSeparator3", "manageLanguageButton", "editScriptInfoButton",
                           "displayLanguageButton", "fontColorButton", "detectStyleButton", "<stretch>"}));
    // The first fourteen items are widgets and the fifteenth is the stretch, whose widget() is
    // null, so the loop must stop before it. The two separators are left out because they are not
    // commands.
    for (int i = 0; i < 14; ++i) {
        QWidget* item = ui.toolbarLayout->itemAt(i)->widget();
        if (!item->objectName().startsWith("toolbarSeparator")) { EXPECT_FALSE(item->isEnabled()) << str(item->objectName()); }
    }
    for (QFrame* separator : {ui.toolbarSeparator2, ui.toolbarSeparator3}) {
        EXPECT_EQ(separator->minimumSize(), QSize(1, 18));
        EXPECT_EQ(separator->maximumSize(), QSize(1, 18));
        EXPECT_EQ(separator->frameShape(), QFrame::VLine);
    }
    EXPECT_EQ(ui.topToolbarFrame->minimumHeight(), 56);
    EXPECT_EQ(ui.topToolbarFrame->maximumHeight(), 56);
    // Hidden command buttons: children of the edit page, in no layout, labelled.
    const std::tuple<QPushButton*, bool, const char*> hidden[] = {{ui.newScriptButton, true, "新建临时字幕"},
                                                                  {ui.importFromButton, false, "导入剧本"},
                                                                  {ui.loadScriptButton, true, "加载字幕"},
                                                                  {ui.saveScriptButton, false, "另存为副本"}};
    for (const auto& [button, enabled, text] : hidden) {
        EXPECT_EQ(button->parentWidget(), ui.editTab);
        EXPECT_TRUE(button->isHidden());
        EXPECT_EQ(button->isEnabled(), enabled);
        EXPECT_EQ(button->text(), text);
        // indexOf returns -1 for a widget that a layout does not hold, so being below zero means
        // the button takes no space in either layout.
        EXPECT_LT(ui.verticalLayoutEdit->indexOf(button), 0);
        EXPECT_LT(ui.toolbarLayout->indexOf(button), 0);
    }
    EXPECT_TRUE(ui.progressBar->isHidden());
    EXPECT_FALSE(ui.progressBar->isTextVisible());
    // This is Qt's default geometry for a child widget that no layout has placed, which fits the
    // next check that the status bar's layout does not hold the bar.
    EXPECT_EQ(ui.progressBar->geometry(), QRect(0, 0, 100, 30));
    EXPECT_LT(ui.statusbar->layout()->indexOf(ui.progressBar), 0);
    EXPECT_TRUE(ui.statusbar->isSizeGripEnabled());
    // The console asks for these and must find them missing.
    for (const char* absent : {"loadTheaterScriptButton", "startButton", "pauseButton", "stopButton",
                               "showSubtitleButton", "languageComboBox", "progressLabel"})
        EXPECT_EQ(ui.attribute(absent), nullptr) << absent;
}

TEST_F(ConsoleLayoutTest, TextsAreSetAndFollowALanguageSwitch) {
    build();
    struct Row {
        QObject* object;
        const char* zh;
        const char* en;
    };
    const Row texts[] = {
        {ui.logLabel, "就绪", "Ready"},
        {ui.hideSubtitleLabel, "遮蔽屏幕 (空格键)", "Black out screen (Space)"},
        {ui.activate_screen_3, "隐藏字幕窗口", "Hide surtitle window"},
        {ui.thumbnail_3, "屏幕3\n(未激活)", "Screen 3\n(Inactive)"},
        {ui.fontColorButton, "角色管理", "Character management"},
        {ui.assign_to_screen_1, "激活屏幕", "Activate screen"},
        {ui.imageSlideshowButton->titleLabel, "预演媒体模式(未配置)", "Pre-show media mode (not configured)"},
    };
    // Labels and buttons share no base class with a text() method, so the object's type is tried
    // in turn. A row must hold one or the other: anything else would end in a null dereference.
    auto text_of = [](QObject* o) {
        if (auto* label = qobject_cast<QLabel*>(o)) return label->text();
        return qobject_cast<QAbstractButton*>(o)->text();
    };
    for (const Row& row : texts) EXPECT_EQ(text_of(row.object), row.zh) << row.zh;
    EXPECT_EQ(window.windowTitle(), "Tarvo");
    EXPECT_EQ(ui.tabWidget->tabText(0), "编辑模式");
    EXPECT_EQ(ui.tabWidget->tabText(1), "剧场模式");
    EXPECT_EQ(ui.undoButton->toolTip(), "撤销");
    EXPECT_EQ(ui.undoButton->accessibleName(), "撤销");
    EXPECT_EQ(ui.manageLanguageButton->toolTip(), "剧本语言管理");
    EXPECT_EQ(ui.monitorScreensAccordion->headerButton->text(), "屏幕监视控制");
    EXPECT_EQ(ui.controlModeAccordion->headerButton->text(), "智能字幕播放");
    EXPECT_EQ(ui.preShowConfigAccordion->headerButton->text(), "演出前配置");
    EXPECT_EQ(ui.theaterLanguageSelectButton->text(), "台词表自定义");
    EXPECT_EQ(ui.aiSubtitleNoticeLabel->text(), tarvo::edition::ai_subtitle_beta_notice().content());

    // There is no second retranslateUi call. Refresh alone has to reach the widgets, so the texts
    // in the table must stay bound to the language after setupUi returns.
    i18n::set_current_language_for_tests("en");
    i18n::refresh();
    for (const Row& row : texts) EXPECT_EQ(text_of(row.object), row.en) << row.zh;
    EXPECT_EQ(ui.tabWidget->tabText(1), "Theatre mode");
    EXPECT_EQ(ui.undoButton->toolTip(), "Undo");
    EXPECT_EQ(ui.fontColorButton->toolTip(), "Character management");
    // Switching back shows that the bindings are still in force after the first change, including
    // the text built with a screen number.
    i18n::set_current_language_for_tests("zh");
    i18n::refresh();
    EXPECT_EQ(ui.thumbnail_2->text(), "屏幕2\n(未激活)");
}

TEST_F(ConsoleLayoutTest, RetranslationSkipsMissingCardWidgetsAndRestoresTheOthers) {
    build();
    // The registry notices that the widget has been deleted and later returns null for its name.
    // The plain member does not, so it is cleared by hand to avoid a dangling pointer.
    delete ui.thumbnail_2;  // a card widget gone for one screen id
    ui.thumbnail_2 = nullptr;
    // Two outdated texts, so that the checks after retranslation can only pass when the form
    // writes its start texts again. Code that shows a live state in these widgets must set it
    // again after a retranslation.
    ui.thumbnail_3->setText("stale");
    ui.assign_to_screen_1->setText("停用屏幕");
    ui.retranslateUi(&window);
    EXPECT_EQ(ui.attribute("thumbnail_2"), nullptr);
    EXPECT_EQ(ui.thumbnail_3->text(), "屏幕3\n(未激活)");
    EXPECT_EQ(ui.assign_to_screen_1->text(), "激活屏幕");
    EXPECT_EQ(ui.assign_to_screen_1->toolTip(), "激活屏幕");
    EXPECT_EQ(ui.aiSubtitleNoticeLabel->text(), tarvo::edition::ai_subtitle_beta_notice().content());
}

TEST_F(ConsoleLayoutTest, StyleToolbarControlsAndScriptView) {
    build();
    EXPECT_TRUE(ui.styleToolbarFrame->isHidden());
    EXPECT_EQ(items_of(ui.verticalLayoutEdit), QStringList({"topToolbarFrame", "styleToolbarFrame", "scriptViewHolder"}));
    // The holder of the script view is item 2 and takes the spare height, so the toolbars above
    // keep theirs.
    EXPECT_EQ(ui.verticalLayoutEdit->stretch(2), 1);
    EXPECT_EQ(items_of(ui.styleToolbarLayout),
              QStringList({"fontLabel", "fontComboBox", "fontSizeLabel", "fontSizeSpinBox", "lineSpacingLabel",
                           "lineSpacingSpinBox", "pageMarginLabel", "horizontalMarginSpinBox",
                           "verticalMarginSpinBox", "alignmentLabel", "<layout>", "separator4_5", "<stretch>"}));
    EXPECT_EQ(ui.fontSizeSpinBox->value(), 42);
    EXPECT_EQ(ui.fontSizeSpinBox->minimum(), 8);
    EXPECT_EQ(ui.fontSizeSpinBox->maximum(), 200);
    EXPECT_DOUBLE_EQ(ui.lineSpacingSpinBox->value(), 1.2);
    EXPECT_DOUBLE_EQ(ui.lineSpacingSpinBox->singleStep(), 0.1);
    EXPECT_EQ(ui.lineSpacingSpinBox->decimals(), 1);
    EXPECT_EQ(ui.lineSpacingSpinBox->suffix(), "x");
    for (QSpinBox* box : {ui.horizontalMarginSpinBox, ui.verticalMarginSpinBox}) {
        EXPECT_EQ(box->value(), 40);
        EXPECT_EQ(box->singleStep(), 5);
        // This is the largest int, so the box itself puts no practical limit on a margin.
        EXPECT_EQ(box->maximum(), 2147483647);
        EXPECT_EQ(box->suffix(), " px");
        EXPECT_FALSE(box->isEnabled());
    }
    EXPECT_EQ(ui.horizontalMarginSpinBox->prefix(), "左右 ");
    EXPECT_EQ(ui.verticalMarginSpinBox->prefix(), "上下 ");
    EXPECT_EQ(ui.fontComboBox->count(), 0);
    EXPECT_GE(ui.detectStyleButton->minimumWidth(), 110);
    EXPECT_TRUE(ui.alignCenterButton->isChecked());
    EXPECT_FALSE(ui.alignLeftButton->isChecked());
    ui.alignLeftButton->setChecked(true);  // not exclusive
    // Checking one button leaves the others as they were. Code that changes the alignment
    // therefore has to uncheck the remaining buttons itself.
    EXPECT_TRUE(ui.alignCenterButton->isChecked());
    for (QPushButton* b : {ui.alignLeftButton, ui.alignCenterButton, ui.alignRightButton}) {
        EXPECT_TRUE(b->isCheckable());
        EXPECT_FALSE(b->isEnabled());
        EXPECT_TRUE(b->styleSheet().contains("background: #DCE8FA"));
    }
    EXPECT_EQ(ui.alignRightButton->toolTip(), "右对齐");
    EXPECT_EQ(ui.scriptView->verticalHeader()->defaultSectionSize(), 38);
    EXPECT_TRUE(ui.scriptView->horizontalHeader()->stretchLastSection());
    EXPECT_EQ(ui.scriptView->verticalScrollMode(), QAbstractItemView::ScrollPerPixel);
    EXPECT_EQ(ui.scriptView->selectionBehavior(), QAbstractItemView::SelectRows);
    // Fixed colours stay, themed sheets follow the dark palette.
    tarvo::ui::apply(qApp, QStringLiteral("dark"));
    EXPECT_TRUE(ui.alignCenterButton->styleSheet().contains("background: #DCE8FA"));
    EXPECT_TRUE(ui.scriptView->styleSheet().contains(tarvo::ui::DARK_PALETTE.value("surface_alt")));
    // The fixture does not reset the theme, so the test has to do it before it ends.
    tarvo::ui::reset_theme_for_tests();
}

TEST(AlignIcon, BarsByAlignmentAndColoursByState) {
    // Left edge and right end (exclusive) of bars 1 to 3.
    struct Row {
        const char* alignment;
        int x[3];
    };
    // Start columns for bars of width 13, 8 and 11 in a 16 pixel icon. Left bars start at 1.
    // Centred bars start at (16 - width) / 2, giving 1, 4 and 2. Right bars end at column 15,
    // giving 2, 7 and 4. An unknown alignment is drawn like right.
    const Row rows[] = {{"left", {1, 1, 1}}, {"center", {1, 4, 2}}, {"right", {2, 7, 4}}, {"sideways", {2, 7, 4}}};
    const int widths[3] = {13, 8, 11};
    for (const Row& row : rows) {
        const QImage image = _make_align_icon(row.alignment, QColor("#123456")).toImage();
        ASSERT_EQ(image.size(), QSize(16, 16));
        for (int bar = 0; bar < 3; ++bar) {
            // Bars are two rows high and start every four rows, at 3, 7 and 11.
            const int top = 3 + 4 * bar;
            for (int y : {top - 1, top, top + 1, top + 2}) {
                for (int x = 0; x < 16; ++x) {
                    const bool inside = y >= top && y < top + 2 && x >= row.x[bar] && x < row.x[bar] + widths[bar];
                    // These are the rows just above and just below the bar, for the first bar rows
                    // 2 and 5. They lie in the gaps and must be fully transparent across the whole
                    // width.
                    const bool on_other_bar = y == top - 1 || y == top + 2;
                    if (on_other_bar) {
                        EXPECT_EQ(image.pixelColor(x, y).alpha(), 0) << row.alignment << " " << x << "," << y;
                    } else {
                        // On the bar's own rows a pixel has the exact colour inside the bar and
                        // not outside, which rules out smoothed edges.
                        EXPECT_EQ(image.pixelColor(x, y) == QColor("#123456"), inside)
                            << row.alignment << " " << x << "," << y;
                    }
                }
            }
        }
    }
    const QIcon icon = _align_icon("left");
    const std::tuple<QIcon::Mode, QIcon::State, const char*> states[] = {
        {QIcon::Normal, QIcon::Off, "#5a5f6b"}, {QIcon::Normal, QIcon::On, "#334155"}, {QIcon::Disabled, QIcon::Off, "#bbbbbb"}};
    // Pixel (1, 3) is the first pixel of the first bar in the left icon, so it has the bar colour
    // of whichever mode and state is asked for.
    for (const auto& [mode, state, colour] : states)
        EXPECT_EQ(icon.pixmap(16, 16, mode, state).toImage().pixelColor(1, 3), QColor(colour)) << colour;
}

TEST_F(ConsoleLayoutTest, LeftPanelInTheReleaseEdition) {
    build(true);
    EXPECT_EQ(items_of(ui.verticalLayoutLeftPanel),
              QStringList({"blackoutControlFrame", "monitorScreensAccordion", "preShowConfigAccordion",
                           "controlModeAccordion", "<stretch>"}));
    // The release edition creates no capture row, so the member stays null and the name is not
    // registered. Code using it has to check first.
    EXPECT_EQ(ui.cueTimingCaptureFrame, nullptr);
    EXPECT_FALSE(ui.has_attribute("cueTimingCaptureToggle"));
    EXPECT_TRUE(ui.controlModeAccordion->isEnabled());
    EXPECT_FALSE(ui.monitorScreensAccordion->isEnabled());
    EXPECT_FALSE(ui.preShowConfigAccordion->isEnabled());
    // In this edition the accordion holds the notice instead of alignment controls, which is why
    // it is enabled while the other two start disabled.
    EXPECT_EQ(items_of(ui.controlModeAccordion->contentLayout), QStringList({"aiSubtitleNoticeLabel"}));
    EXPECT_TRUE(ui.aiSubtitleNoticeLabel->wordWrap());
    ui._setup_alignment_dialog(&window);  // the notice is added once
    EXPECT_EQ(ui.controlModeAccordion->contentLayout->count(), 1);
    // No alignment dialog exists in this edition, so users of this pointer must allow for null.
    EXPECT_EQ(ui.alignmentControlDialog, nullptr);
    EXPECT_FALSE(ui.blackoutControlFrame->isEnabled());
    EXPECT_FALSE(ui.hideSubtitle->isEnabled());
    EXPECT_FALSE(ui.hideSubtitle->isChecked());
    EXPECT_EQ(items_of(ui.blackoutControlLayout), QStringList({"hideSubtitleLabel", "<stretch>", "hideSubtitle"}));
    for (AccordionSection* s : {ui.monitorScreensAccordion, ui.preShowConfigAccordion, ui.controlModeAccordion})
        EXPECT_FALSE(s->headerButton->isChecked());
    EXPECT_EQ(items_of(ui.preShowConfigAccordion->contentLayout),
              QStringList({"theaterLanguageSelectButton", "imageSlideshowButton"}));
    EXPECT_FALSE(ui.imageSlideshowButton->isEnabled());
    EXPECT_EQ(ui.leftControlScrollArea->minimumWidth(), 382);
    EXPECT_EQ(ui.leftControlScrollArea->maximumWidth(), 570);
    EXPECT_EQ(ui.leftControlScrollArea->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
    EXPECT_EQ(ui.leftControlScrollArea->widget(), ui.left_control_panel);
}

TEST_F(ConsoleLayoutTest, LeftPanelInAnInternalEditionWithoutAlignmentComponents) {
    // The fixture has cleared the alignment components, so the internal edition finds none. The
    // accordion then stays empty and disabled, and the alignment members stay null.
    build(false);
    EXPECT_EQ(items_of(ui.verticalLayoutLeftPanel),
              QStringList({"blackoutControlFrame", "monitorScreensAccordion", "preShowConfigAccordion",
                           "controlModeAccordion", "cueTimingCaptureFrame", "<stretch>"}));
    EXPECT_FALSE(ui.controlModeAccordion->isEnabled());
    EXPECT_EQ(ui.controlModeAccordion->contentLayout->count(), 0);
    EXPECT_EQ(ui.aiSubtitleNoticeLabel, nullptr);
    EXPECT_EQ(ui.alignmentControlPanel, nullptr);
    EXPECT_FALSE(ui.has_attribute("initialNreset"));
    // Must return quietly when there is no popup; the test passes this line simply by not
    // crashing.
    ui._open_alignment_settings();  // nothing to open
    auto* grid = qobject_cast<QGridLayout*>(ui.cueTimingCaptureFrame->layout());
    ASSERT_NE(grid, nullptr);
    const std::tuple<int, int, QWidget*> cells[] = {{0, 0, ui.cueTimingCaptureLabel},
                                                    {0, 1, ui.cueTimingCaptureToggle},
                                                    {1, 0, ui.cueTimingCaptureStatus},
                                                    {1, 1, ui.cueTimingCaptureOpenButton}};
    // Checks by row and column: label and switch on top, status and button below. Column 0 takes
    // the spare width, so the controls in column 1 keep theirs.
    for (const auto& [r, c, widget] : cells) EXPECT_EQ(grid->itemAtPosition(r, c)->widget(), widget);
    EXPECT_EQ(grid->columnStretch(0), 1);
    EXPECT_EQ(grid->columnStretch(1), 0);
    EXPECT_EQ(grid->contentsMargins(), QMargins(14, 10, 14, 10));
    EXPECT_FALSE(ui.cueTimingCaptureToggle->isEnabled());
    EXPECT_TRUE(ui.cueTimingCaptureOpenButton->isEnabled());
    EXPECT_EQ(ui.cueTimingCaptureLabel->text(), "字幕切换采集");
    EXPECT_EQ(ui.cueTimingCaptureOpenButton->text(), "打开");
    EXPECT_EQ(ui.cueTimingCaptureOpenButton->toolTip(), "打开本机的采集数据文件夹");
    EXPECT_TRUE(ui.cueTimingCaptureStatus->text().isEmpty());
}

namespace {
// Stand-ins for the optional alignment components.
class FakePanel : public AlignmentControlPanel {
public:
    // Creates the two buttons that the layout object must expose under its own member names, and a
    // title label for the layout to hide. The children are owned by the panel through their
    // parent.
    explicit FakePanel(QWidget* parent) : AlignmentControlPanel(parent) {
        initialNreset = new QPushButton(this);
        startAligner = new QPushButton(this);
        auto* title = new QLabel("mode", this);
        title->setObjectName("modeTitle");
    }
    void retranslateUi() override { ++retranslations; }
    // Counts the calls, so that the test can tell one retranslation from none or several.
    int retranslations = 0;
};
class FakePopup : public AlignmentSettingsPopup {
public:
    explicit FakePopup(QWidget* parent) : AlignmentSettingsPopup(parent) {
        // The tool flag makes the popup a window of its own although it has a parent, so it can be
        // shown separately while the console window still owns it.
        setWindowFlag(Qt::Tool);
        comboBox_audio_source = new QComboBox(this);
        comboBox_STT_engine = new QComboBox(this);
        placeholder_1 = new QPushButton(this);
        placeholder_2 = new QPushButton(this);
    }
};
}  // namespace

TEST_F(ConsoleLayoutTest, AlignmentComponentsArePlacedAndAliased) {
    int made = 0;
    // Counts the panels made. The factories must be registered before build(), which calls them
    // while it creates the tree.
    set_alignment_components({[&](QWidget* parent) {
                                  ++made;
                                  return new FakePanel(parent);
                              },
                              [](QWidget* parent) { return new FakePopup(parent); }});
    build(false);
    ASSERT_NE(ui.alignmentControlPanel, nullptr);
    // The cast is valid because the factory registered above returns nothing but this class.
    auto* panel = static_cast<FakePanel*>(ui.alignmentControlPanel);
    EXPECT_EQ(ui.alignmentControlDialog, panel);
    // The panel was created with some parent by the factory, but must end up inside the
    // accordion's content frame, as the first item of its layout.
    EXPECT_EQ(panel->parentWidget(), ui.controlModeAccordion->contentFrame);
    EXPECT_EQ(ui.controlModeAccordion->contentLayout->indexOf(panel), 0);
    EXPECT_TRUE(panel->findChild<QWidget*>("modeTitle")->isHidden());
    EXPECT_EQ(panel->sizePolicy().verticalPolicy(), QSizePolicy::Fixed);
    EXPECT_EQ(panel->retranslations, 1);
    // The layout object repeats the component's pointers under its own names, so both must point
    // to the same widgets and not to copies.
    EXPECT_EQ(ui.initialNreset, panel->initialNreset);
    EXPECT_EQ(ui.startAligner, panel->startAligner);
    EXPECT_EQ(ui.alignmentSettingsPopup->parentWidget(), &window);
    EXPECT_EQ(ui.comboBox_STT_engine, ui.alignmentSettingsPopup->comboBox_STT_engine);
    EXPECT_EQ(ui.attribute("placeholder_2"), ui.alignmentSettingsPopup->placeholder_2);
    // A second setup call must keep the existing panel: the counter stays at 1.
    ui._setup_alignment_dialog(&window);
    EXPECT_EQ(made, 1);
    window.show();
    ui._open_alignment_settings();
    EXPECT_TRUE(ui.alignmentSettingsPopup->isVisible());
}

TEST_F(ConsoleLayoutTest, SavedWidthSetsThePanelAndTheSplitter) {
    // Stored values are limited to 372 to 560, so 1000 gives 560 and 100 gives 372. A missing
    // value or one that is not a number gives 372.
    const std::pair<std::optional<QVariant>, int> rows[] = {{std::nullopt, 372}, {QVariant(560), 560},
                                                            {QVariant(1000), 560}, {QVariant(100), 372},
                                                            {QVariant("abc"), 372}, {QVariant(450), 450}};
    for (const auto& [stored, width] : rows) {
        store_width(stored);
        // Each row gets a new window and layout, because the stored width is applied while the
        // tree is being built.
        QMainWindow w;
        Ui_MainWindow layout;
        layout.setupUi(&w);
        EXPECT_EQ(layout.left_control_panel->width(), width);
        w.show();
        QApplication::processEvents();
        // The splitter pane is 10 wider than the panel inside it: a panel of 450 needs a pane of
        // 460. Sizes are final only after the window has been shown and its events handled.
        EXPECT_EQ(layout.theaterSplitter->sizes().value(0), width + 10);
        EXPECT_FALSE(layout.theaterSplitter->childrenCollapsible());
        EXPECT_EQ(layout.theaterSplitter->handleWidth(), 8);
    }
}

TEST_F(ConsoleLayoutTest, SplitterMovesClampSaveAndLeaveTheTableTheRest) {
    build();
    window.resize(1600, 1300);
    window.show();
    QApplication::processEvents();
    struct Row {
        int pane;
        int panel;
    };
    const Row rows[] = {{450, 440}, {382, 372}, {570, 560}, {500, 490}};
    for (const Row& row : rows) {
        ui.theaterSplitter->setSizes({row.pane, 100000});
        // setSizes does not emit splitterMoved, which comes only from moving a handle, so the
        // handler is called directly.
        ui._on_theater_splitter_moved();
        // The handler takes the pane's width less 10: 450 gives 440, 382 gives the minimum of 372
        // and 570 gives the maximum of 560.
        EXPECT_EQ(ui.left_control_panel->width(), row.panel) << row.pane;
        EXPECT_EQ(_saved_left_panel_width(), row.panel);
        EXPECT_EQ(console_settings().value(LEFT_PANEL_WIDTH_KEY).toInt(), row.panel);
    }
    // An unchanged width is written again.
    store_width(std::nullopt);
    // The key has just been removed, so finding it again shows that the handler saves even when
    // the width, here 490, has not changed.
    ui._on_theater_splitter_moved();
    EXPECT_TRUE(console_settings().contains(LEFT_PANEL_WIDTH_KEY));
    // A wider window widens only the table area.
    const int pane = ui.theaterSplitter->sizes().value(0);
    window.resize(1800, 1300);
    QApplication::processEvents();
    // The extra 200 pixels go to the table, so resizing the window never changes the user's chosen
    // panel width.
    EXPECT_EQ(ui.theaterSplitter->sizes().value(0), pane);
    EXPECT_GE(ui.theaterTable->minimumHeight(), 300);
    EXPECT_EQ(ui.theaterMainLayout->count(), 1);
    EXPECT_EQ(ui.theaterMainLayout->itemAt(0)->widget(), ui.theaterTable);
    EXPECT_EQ(ui.theaterMainWidget->layout(), ui.theaterMainLayout);
}

TEST(LeftPanelWidth, ReadsConvertAndClamp) {
    struct Row {
        std::optional<QVariant> stored;
        int read;
    };
    // Text must be a whole number: " +480 " is accepted with its spaces and sign, but "500.5"
    // falls back to 372. A stored double is cut down instead, so 450.9 gives 450. Numbers outside
    // 372 to 560 move to the nearer limit, zero and negative ones included.
    const Row rows[] = {
        {std::nullopt, 372},   {QVariant(450), 450},     {QVariant(600), 560},   {QVariant(100), 372},
        {QVariant(0), 372},    {QVariant(-20), 372},     {QVariant("500"), 500}, {QVariant(" +480 "), 480},
        {QVariant("500.5"), 372}, {QVariant("abc"), 372}, {QVariant(""), 372},   {QVariant(450.9), 450},
        {QVariant(true), 372},
    };
    for (const Row& row : rows) {
        store_width(row.stored);
        EXPECT_EQ(_saved_left_panel_width(), row.read) << (row.stored ? str(row.stored->toString()) : "none");
    }
    // No fixture clears the store here, so the last value tried is removed by hand.
    store_width(std::nullopt);
}

TEST(LeftPanelWidth, WritesRoundTripUnclampedAndIgnoreNonNumbers) {
    store_width(std::nullopt);
    _save_left_panel_width(400);
    EXPECT_EQ(_saved_left_panel_width(), 400);
    // Another process reads the same store from disk.
    EXPECT_EQ(QSettings("Pelsa", "Tarvo").value(LEFT_PANEL_WIDTH_KEY).toInt(), 400);
    // Saving does not limit the value: the store keeps 700 and only reading brings it down to 560.
    // Code that reads the key directly has to expect values outside the range.
    _save_left_panel_width(700);
    EXPECT_EQ(QSettings("Pelsa", "Tarvo").value(LEFT_PANEL_WIDTH_KEY).toInt(), 700);
    EXPECT_EQ(_saved_left_panel_width(), 560);
    _save_left_panel_width(450);
    // Neither a text without a number nor an invalid variant may overwrite or remove the stored
    // 450.
    _save_left_panel_width(QVariant("not a number"));
    _save_left_panel_width(QVariant());
    EXPECT_EQ(_saved_left_panel_width(), 450);
    store_width(std::nullopt);
}

namespace {
// Stands in for the console window and counts the calls that apply a confirmed media
// configuration. The layout code does not know this type, so the method has to be a slot that can
// be found through the meta-object; the generated moc file is included at the end for that reason.
class ApplyTarget : public QMainWindow {
    Q_OBJECT
public:
    int applied = 0;
public slots:
    void apply_pre_show_media_config() { ++applied; }
};

// Confirms at once with the configuration the test prepared, then closes.
class ConfirmingDialog : public QDialog {
public:
    // Takes the callback that the layout passes to its factory and a function that edits the
    // configuration. An empty edit function makes the dialog act as cancelled.
    ConfirmingDialog(QWidget* parent, std::function<void(bool)> confirmed, std::function<void()> edit)
        : QDialog(parent), _confirmed(std::move(confirmed)), _edit(std::move(edit)) {}

protected:
    void showEvent(QShowEvent* event) override {
        QDialog::showEvent(event);
        // The dialog is shown just before its event loop starts, so closing is put off until the
        // loop runs. With the dialog as context, the call is dropped if the dialog is destroyed
        // first.
        QTimer::singleShot(0, this, [this] {
            if (_edit) {
                _edit();
                // The configuration is edited before this call, so the callback already sees the
                // new values, and the dialog is still open while the callback runs.
                _confirmed(tarvo::comm::get_slideshow_config().is_configured());
                accept();
            } else {
                reject();
            }
        });
    }

private:
    std::function<void(bool)> _confirmed;
    std::function<void()> _edit;
};
}  // namespace

TEST_F(ConsoleLayoutTest, MediaRowNamesTheConfiguredMode) {
    set_pre_show_media_dialog_factory([](QWidget* p, std::function<void(bool)> c) {
        return new ConfirmingDialog(p, std::move(c), {});
    });
    build();
    auto& config = tarvo::comm::get_slideshow_config();
    struct Row {
        std::function<void()> edit;
        const char* text;
    };
    // The text follows the media that is really present. With mode set to video after a clear
    // there is no file, so the row still reads as not configured.
    const Row rows[] = {
        {[&] { config.set_video("/tmp/show.mp4"); }, "预演媒体模式(视频已配置)"},
        {[&] { config.clear(); config.mode = "video"; }, "预演媒体模式(未配置)"},
        {[&] { config.set_images({"/tmp/a.png"}); }, "预演媒体模式(图片已配置)"},
        {[&] { config.clear(); }, "预演媒体模式(未配置)"},
    };
    for (const Row& row : rows) {
        row.edit();
        // Changing the configuration does not by itself update the row; the text is renewed only
        // by this call.
        ui._update_slideshow_button_text();
        EXPECT_EQ(ui.imageSlideshowButton->text(), row.text) << row.text;
    }
}

TEST_F(ConsoleLayoutTest, MediaRowWithoutTheComponentWarnsAndStaysUnconfigured) {
    // An empty factory means that the media dialog is not available. The row must then read as not
    // configured even though an image is set in the configuration below.
    set_pre_show_media_dialog_factory({});
    tarvo::comm::get_slideshow_config().set_images({"/tmp/a.png"});
    build();
    EXPECT_EQ(ui.imageSlideshowButton->text(), "预演媒体模式(未配置)");
    QString title, text;
    // The message box blocks in its own event loop, so its closing is queued before the click. The
    // timer fires inside that loop, copies the texts and closes the box. If no box appears, both
    // strings stay empty and the checks fail.
    QTimer::singleShot(0, [&] {
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
            title = box->windowTitle();
            text = box->text();
            box->close();
        }
    });
    ui.imageSlideshowButton->setEnabled(true);
    emit ui.imageSlideshowButton->clicked();
    EXPECT_EQ(title, "提示");
    EXPECT_EQ(text, "图片轮播模块加载失败");
}

TEST_F(ConsoleLayoutTest, MediaRowOpensThePreShowMediaDialogByDefault) {
    build();
    window.show();
    QString opened;
    QWidget* parent = nullptr;
    bool modal = false;
    // Queued before the call below, which blocks while the dialog is open. The values are copied
    // out at this point because the dialog may be gone once the call returns.
    QTimer::singleShot(0, [&] {
        if (auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget())) {
            opened = dialog->metaObject()->className();
            parent = dialog->parentWidget();
            modal = dialog->isModal();
            dialog->reject();
        }
    });
    ui._handle_image_slideshow_clicked();
    EXPECT_EQ(opened, "tarvo::ui::ImageSlideshowDialog");
    EXPECT_EQ(parent, &window);
    EXPECT_TRUE(modal);
    EXPECT_EQ(ui.imageSlideshowButton->text(), "预演媒体模式(未配置)");
}

TEST_F(ConsoleLayoutTest, ConfirmedMediaDialogRefreshesTheRowThenAppliesThroughTheInnerWindow) {
    ApplyTarget inner;
    QWidget main_window;
    // This property leads from the main window to the console window, so the layout can find the
    // object to apply to even after its pages have moved to another window.
    main_window.setProperty("inner", QVariant::fromValue<QObject*>(&inner));
    QWidget* dialog_parent = nullptr;
    QStringList order;
    set_pre_show_media_dialog_factory([&](QWidget* parent, std::function<void(bool)> confirmed) {
        dialog_parent = parent;
        // Wraps the layout's own callback, so the test can look at the row and the counter right
        // after it has run.
        auto wrapped = [&, confirmed](bool flag) {
            confirmed(flag);
            order << ui.imageSlideshowButton->text() + QString::number(inner.applied);
        };
        return new ConfirmingDialog(parent, wrapped,
                                    [] { tarvo::comm::get_slideshow_config().set_video("/tmp/v.mp4"); });
    });
    // build() would use the fixture's window, so the edition is set by hand and the tree goes into
    // the window that counts the calls.
    ui.edition = {true, false, false};
    ui.setupUi(&inner);
    // The console's pages live in the main window, as in the shell.
    ui.preShowConfigAccordion->setParent(&main_window);
    ASSERT_EQ(ui.imageSlideshowButton->window(), &main_window);
    // After the move the row's window is the main window. The dialog must take that as its parent,
    // while the configuration is still applied once on the inner window.
    ui._handle_image_slideshow_clicked();
    EXPECT_EQ(dialog_parent, &main_window);
    EXPECT_EQ(inner.applied, 1);
    EXPECT_EQ(ui.imageSlideshowButton->text(), "预演媒体模式(视频已配置)");
    // A cancelled dialog changes nothing.
    set_pre_show_media_dialog_factory([](QWidget* p, std::function<void(bool)> c) {
        return new ConfirmingDialog(p, std::move(c), {});
    });
    tarvo::comm::reset_slideshow_config();
    // The configuration is empty again, yet the row keeps its video text, because only a confirmed
    // dialog renews the text and applies the media.
    ui._handle_image_slideshow_clicked();
    EXPECT_EQ(inner.applied, 1);
    EXPECT_EQ(ui.imageSlideshowButton->text(), "预演媒体模式(视频已配置)");
}

// ---- custom widgets ----------------------------------------------------------------

TEST(ToggleSwitch, ColoursAndKnobByState) {
    // The table below reads its disabled knob colour from the current palette, so the theme has to
    // be known before the rows are made.
    tarvo::ui::reset_theme_for_tests();
    const auto& pal = tarvo::ui::palette();
    struct Row {
        bool checked;
        bool enabled;
        const char* fill;
        const char* outline;
        QString knob;
        QRect knob_rect;
    };
    // Being disabled outranks being checked: both disabled rows have the same fill and outline.
    // Only the check state moves the knob, from x 4 to x 25.
    const Row rows[] = {
        {false, true, "border_strong", "border_strong", "#ffffff", {4, 4, 22, 22}},
        {true, true, "live", "live_border", "#ffffff", {25, 4, 22, 22}},
        {true, false, "surface_hover", "border", pal.value("surface"), {25, 4, 22, 22}},
        {false, false, "surface_hover", "border", pal.value("surface"), {4, 4, 22, 22}},
    };
    for (const Row& row : rows) {
        const auto c = ToggleSwitch::colours(row.checked, row.enabled);
        EXPECT_EQ(c.fill, QColor(pal.value(row.fill)));
        EXPECT_EQ(c.outline, QColor(pal.value(row.outline)));
        EXPECT_EQ(c.knob, QColor(row.knob));
        EXPECT_EQ(ToggleSwitch::knob_rect(row.checked), row.knob_rect);
        ToggleSwitch toggle;
        toggle.setChecked(row.checked);
        toggle.setEnabled(row.enabled);
        QImage image(toggle.size(), QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        // Rendering without the window background leaves only what the switch paints itself on the
        // transparent image. The widget does not have to be shown for this.
        toggle.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
        EXPECT_EQ(image.pixelColor(row.knob_rect.center()), c.knob);
        // Samples the side of the track that the knob leaves free. A checked knob covers columns
        // 25 to 46, so 12 is clear; an unchecked one covers 4 to 25, so 40 is clear.
        const QPoint track = row.checked ? QPoint(12, 15) : QPoint(40, 15);
        EXPECT_EQ(image.pixelColor(track), c.fill);
    }
}

TEST(ToggleSwitch, WholeAreaTogglesAndTheSizeIsFixed) {
    QWidget host;
    // Declared after the host, so it is destroyed first and leaves the host's list of children. In
    // the opposite order the host would delete an object that lives on the stack.
    ToggleSwitch toggle;
    EXPECT_EQ(toggle.size(), QSize(52, 30));
    EXPECT_EQ(toggle.minimumSize(), QSize(52, 30));
    EXPECT_EQ(toggle.maximumSize(), QSize(52, 30));
    EXPECT_TRUE(toggle.text().isEmpty());
    QList<bool> toggled, clicked;
    QObject::connect(&toggle, &QCheckBox::toggled, [&](bool on) { toggled << on; });
    QObject::connect(&toggle, &QCheckBox::clicked, [&](bool on) { clicked << on; });
    toggle.setParent(&host);
    host.show();
    // The first and last pixel of the 52 by 30 area and its centre. Each must count as a hit, so
    // three clicks give on, off, on.
    for (QPoint corner : {QPoint(0, 0), QPoint(51, 29), QPoint(26, 15)}) {
        QMouseEvent press(QEvent::MouseButtonPress, corner, toggle.mapToGlobal(corner), Qt::LeftButton,
                          Qt::LeftButton, Qt::NoModifier);
        QMouseEvent release(QEvent::MouseButtonRelease, corner, toggle.mapToGlobal(corner), Qt::LeftButton,
                            Qt::NoButton, Qt::NoModifier);
        QApplication::sendEvent(&toggle, &press);
        QApplication::sendEvent(&toggle, &release);
    }
    EXPECT_EQ(toggled, QList<bool>({true, false, true}));
    EXPECT_EQ(clicked, QList<bool>({true, false, true}));
    // With signals blocked the state changes unseen, so the list keeps its three entries. This is
    // how a state can be set from code without starting the toggle's handlers.
    toggle.blockSignals(true);
    toggle.setChecked(false);
    toggle.blockSignals(false);
    EXPECT_EQ(toggled.size(), 3);
}

namespace {
// Delivers the event straight to the widget, whether or not it is shown or under the pointer. A
// release carries no held buttons, since the button is already up by then.
void send_mouse(QWidget* w, QEvent::Type type, Qt::MouseButton button, QPoint at) {
    QMouseEvent e(type, at, w->mapToGlobal(at), button, type == QEvent::MouseButtonPress ? button : Qt::NoButton,
                  Qt::NoModifier);
    QApplication::sendEvent(w, &e);
}
}  // namespace

TEST(SettingsListRow, MouseActivation) {
    struct Row {
        Qt::MouseButton button;
        QPoint release_at;
        bool enabled;
        bool pressed_look;
        int clicks;
    };
    // Only a left press followed by a release inside the row counts as a click. Releasing at x =
    // -5 cancels it, other buttons do not even give the pressed look, and a disabled row reacts to
    // nothing.
    const Row rows[] = {{Qt::LeftButton, {10, 10}, true, true, 1},
                        {Qt::LeftButton, {-5, 10}, true, true, 0},
                        {Qt::RightButton, {10, 10}, true, false, 0},
                        {Qt::MiddleButton, {10, 10}, true, false, 0},
                        {Qt::LeftButton, {10, 10}, false, false, 0}};
    for (const Row& row : rows) {
        SettingsListRow settings_row;
        settings_row.resize(200, 40);
        settings_row.setEnabled(row.enabled);
        int clicks = 0;
        QObject::connect(&settings_row, &SettingsListRow::clicked, [&] { ++clicks; });
        send_mouse(&settings_row, QEvent::MouseButtonPress, row.button, {10, 10});
        EXPECT_EQ(settings_row.property("pressed").toBool(), row.pressed_look);
        send_mouse(&settings_row, QEvent::MouseButtonRelease, row.button, row.release_at);
        // The pressed look has to go away after any release, also when it happens outside and no
        // click follows.
        EXPECT_FALSE(settings_row.property("pressed").toBool());
        EXPECT_EQ(clicks, row.clicks) << int(row.button) << row.enabled;
    }
}

TEST(SettingsListRow, KeysLabelsAndSheet) {
    tarvo::ui::reset_theme_for_tests();
    QWidget frame;
    auto* row = new SettingsListRow(&frame);
    EXPECT_EQ(row->objectName(), "settingsListRow");
    EXPECT_TRUE(row->text().isEmpty());
    EXPECT_EQ(row->chevronLabel->text(), ">");
    EXPECT_FALSE(row->property("hovered").toBool());
    int clicks = 0;
    QObject::connect(row, &SettingsListRow::clicked, [&] { ++clicks; });
    // The expected numbers are running totals: the three activation keys add one each and the
    // letter adds none, so the total stays at 3.
    const std::pair<int, int> keys[] = {{Qt::Key_Return, 1}, {Qt::Key_Enter, 2}, {Qt::Key_Space, 3}, {Qt::Key_A, 3}};
    for (const auto& [key, expected] : keys) {
        QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
        QApplication::sendEvent(row, &press);
        EXPECT_EQ(clicks, expected) << key;
        if (key != Qt::Key_A) {
            // An accepted key event does not travel on to the parent widgets, where the space key
            // could set off a second action.
            EXPECT_TRUE(press.isAccepted());
        }
    }
    // Disabling the parent must reach the row and its labels as well, and the return key sent
    // afterwards leaves the total at 3.
    frame.setEnabled(false);  // through an ancestor
    EXPECT_FALSE(row->titleLabel->isEnabled());
    EXPECT_FALSE(row->chevronLabel->isEnabled());
    QKeyEvent press(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
    QApplication::sendEvent(row, &press);
    EXPECT_EQ(clicks, 3);
    frame.setEnabled(true);
    EXPECT_TRUE(row->titleLabel->isEnabled());
    // A sheet set from outside is added after the row's own rules and does not replace them, so
    // the hover colours stay.
    row->setStyleSheet("QFrame { margin: 1px; }");
    EXPECT_TRUE(row->styleSheet().endsWith("QFrame { margin: 1px; }"));
    EXPECT_TRUE(row->styleSheet().contains(tarvo::ui::palette().value("surface_hover")));
    tarvo::ui::apply(qApp, QStringLiteral("dark"));
    // After the theme change the row's own rules carry the dark colour, and the added sheet is
    // still at the end. The row must therefore keep the two parts separate to be able to rebuild
    // the first.
    EXPECT_TRUE(row->styleSheet().contains("QFrame#settingsListRow[hovered=\"true\"] { background: " +
                                           tarvo::ui::DARK_PALETTE.value("surface_hover")));
    EXPECT_TRUE(row->styleSheet().endsWith("QFrame { margin: 1px; }"));
    tarvo::ui::reset_theme_for_tests();
}

TEST(AccordionSection, ExpandCollapseAndEnable) {
    // Without arguments a section starts open and has no title.
    AccordionSection defaults;
    EXPECT_TRUE(defaults.headerButton->isChecked());
    EXPECT_FALSE(defaults.contentFrame->isHidden());
    EXPECT_TRUE(defaults.headerButton->text().isEmpty());
    QWidget host;
    auto* section = new AccordionSection("Title", false, &host);
    host.show();
    EXPECT_FALSE(section->isExpanded());
    EXPECT_FALSE(section->headerButton->isChecked());
    EXPECT_GE(section->headerButton->minimumHeight(), 32);
    int toggles = 0;
    // Counts the header's own signal, to tell a click by the user from a change made in code.
    QObject::connect(section->headerButton, &QToolButton::toggled, [&](bool) { ++toggles; });
    section->headerButton->click();
    EXPECT_TRUE(section->isExpanded());
    EXPECT_EQ(toggles, 1);
    section->headerButton->click();
    EXPECT_FALSE(section->isExpanded());
    // The two clicks have brought the counter to 2 and left the section closed. Code that listens
    // to the header is not told about this opening and has to react by itself.
    section->setExpanded(true);
    section->setExpanded(true);
    EXPECT_EQ(toggles, 2);  // setExpanded never emits
    EXPECT_TRUE(section->headerButton->isChecked());
    auto* inside = new QPushButton(section->contentFrame);
    section->contentLayout->addWidget(inside);
    // Disabling locks the header and everything inside, but does not fold the section; it comes
    // back open when it is enabled again. The hand cursor is shown only while a click would work.
    section->setEnabled(false);
    EXPECT_FALSE(section->headerButton->isEnabled());
    EXPECT_FALSE(inside->isEnabled());
    EXPECT_TRUE(section->isExpanded());
    EXPECT_EQ(section->headerButton->cursor().shape(), Qt::ArrowCursor);
    section->setEnabled(true);
    EXPECT_EQ(section->headerButton->cursor().shape(), Qt::PointingHandCursor);
    EXPECT_TRUE(inside->isEnabled());
}

TEST(AlignmentControlDialog, ControlsUnderTheirNamesAndTextsOnRetranslate) {
    // There is no fixture here to choose the language, and the expected texts below are Chinese.
    i18n::set_current_language_for_tests("zh");
    AlignmentControlDialog dialog;
    EXPECT_EQ(dialog.objectName(), "alignmentControlDialog");
    EXPECT_EQ(dialog.mainLayout->objectName(), "alignmentDialogLayout");
    EXPECT_EQ(dialog.windowModality(), Qt::NonModal);
    EXPECT_EQ(dialog.size(), QSize(420, 260));
    EXPECT_TRUE(dialog.windowTitle().isEmpty());
    // The list type is spelled out because the buttons and combo boxes have different pointer
    // types, from which no common type could be deduced.
    for (QWidget* w : std::initializer_list<QWidget*>{dialog.initialNreset, dialog.startAligner,
                                                      dialog.comboBox_audio_source, dialog.placeholder_1,
                                                      dialog.comboBox_STT_engine, dialog.placeholder_2})
        EXPECT_FALSE(w->isEnabled()) << str(w->objectName());
    EXPECT_TRUE(dialog.label_audio_source->isEnabled());
    EXPECT_EQ(dialog.comboBox_audio_source->count(), 0);
    // The constructor leaves the texts empty, so whoever creates the dialog must call
    // retranslateUi before showing it.
    EXPECT_TRUE(dialog.initialNreset->text().isEmpty());
    // The second pass shows that repeating the call gives the same texts, as happens at each
    // language change.
    for (int pass = 0; pass < 2; ++pass) {
        dialog.retranslateUi();
        EXPECT_EQ(dialog.windowTitle(), "对齐控制台");
        EXPECT_EQ(dialog.initialNreset->text(), "初始化/重置");
        EXPECT_EQ(dialog.startAligner->text(), "开始对齐");
        EXPECT_EQ(dialog.label_audio_source->text(), "音频源");
        EXPECT_EQ(dialog.label_STT_engine->text(), "STT引擎");
        EXPECT_EQ(dialog.placeholder_1->text(), "Button");
        EXPECT_EQ(dialog.placeholder_2->text(), "Button");
    }
    EXPECT_EQ(dialog.findChild<QWidget*>("comboBox_STT_engine"), dialog.comboBox_STT_engine);
    EXPECT_EQ(dialog.audioControlsLayout->objectName(), "audioControlsLayout");
}

#include "ui_main_console_full_test.moc"
