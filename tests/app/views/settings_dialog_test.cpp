// The settings window: its general section, the capture section over a real
// consent on a scratch store, the folder check, and the opener that keeps one
// window per shell.
#include "app/views/settings_dialog.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QDesktopServices>
#include <QDir>
#include <QFrame>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>
#include <gtest/gtest.h>

#include "app/core/cue_capture/cue_capture_consent.h"
#include "app/i18n/bindings.h"
#include "app/i18n/i18n.h"
#include "app/ui/language_menu.h"
#include "app/ui/native/widgets.h"
#include "app/ui/theme.h"
#include "app/ui/ui_main_console_full.h"
#include "app/views/cue_capture_consent_prompt.h"
#include "app/views/fluent_main_window.h"
#include "app/views/main_console_window.h"
#include "app/views/privacy_policy_link.h"
#include "tests/app/views/console_window_test_support.h"
#include "tests/support/chinese_interface.h"
#include "tests/support/log_capture.h"
#include "tests/support/wait_until.h"

namespace cc = tarvo::core::cue_capture;
using tarvo::views::SettingsDialog;

namespace {

// Receives the file-manager requests that would otherwise leave the test.
class UrlSink : public QObject {
    Q_OBJECT
public:
    QList<QUrl> opened;
public slots:
    void open(const QUrl& url) { opened << url; }
};

class SettingsWindow : public tarvo::testing::ChineseInterfaceTest {
protected:
    void SetUp() override {
        ChineseInterfaceTest::SetUp();
        tarvo::i18n::refresh();
        QDir(tarvo::views::capture_data_folder()).removeRecursively();
    }
    void TearDown() override {
        QDesktopServices::unsetUrlHandler(QStringLiteral("file"));
        QDir(tarvo::views::capture_data_folder()).removeRecursively();
        tarvo::ui::reset_theme_for_tests();
        ChineseInterfaceTest::TearDown();
        tarvo::i18n::refresh();
    }
    QTemporaryDir dir;
    QSettings store{dir.filePath(QStringLiteral("settings.ini")), QSettings::IniFormat};

    static QStringList label_texts(QWidget* root, const char* role) {
        QStringList out;
        for (QLabel* label : root->findChildren<QLabel*>())
            if (label->property("role").toString() == QLatin1String(role)) out << label->text();
        return out;
    }
    static QStringList segment_texts(SettingsDialog& window) {
        QStringList out;
        for (const auto& [mode, label] : tarvo::views::APPEARANCE_MODES()) out << window.appearance->items.at(mode)->text();
        return out;
    }
};

}  // namespace

// Without a consent there is no trace of the capture section: the content
// lies in the outer layout and the designed size is the small one.
TEST_F(SettingsWindow, WithoutAConsentTheWindowHasOnlyTheGeneralSection) {
    SettingsDialog window;
    EXPECT_EQ(window.objectName(), QStringLiteral("SettingsDialog"));
    EXPECT_EQ(window.windowTitle(), QStringLiteral("设置"));
    EXPECT_EQ(window.size(), QSize(480, 300));
    EXPECT_FALSE(window.windowFlags() & Qt::WindowMaximizeButtonHint);
    EXPECT_FALSE(window.windowFlags() & Qt::WindowContextHelpButtonHint);
    EXPECT_FALSE(window.isModal());
    EXPECT_FALSE(window._scroll);
    EXPECT_FALSE(window._content);
    EXPECT_FALSE(window.capture_toggle);
    EXPECT_TRUE(window.findChildren<QScrollArea*>().isEmpty());
    EXPECT_EQ(label_texts(&window, "section"), QStringList{QStringLiteral("通用")});
    EXPECT_EQ(label_texts(&window, "headline"), QStringList{QStringLiteral("设置")});  // its own; the base adds none
    EXPECT_EQ(label_texts(&window, "hint"), QStringList{QStringLiteral("更改立即生效，并在下次启动时沿用。")});
    EXPECT_EQ(window.language_combo->objectName(), QStringLiteral("settingsLanguageCombo"));
    ASSERT_EQ(window.language_combo->count(), 3);
    EXPECT_EQ(window.language_combo->itemText(0), QStringLiteral("简体中文"));
    EXPECT_EQ(window.language_combo->itemData(2).toString(), QStringLiteral("fr"));
    EXPECT_EQ(segment_texts(window), (QStringList{"浅色", "深色", "跟随系统"}));
    EXPECT_EQ(window.done_button->text(), QStringLiteral("完成"));
    EXPECT_TRUE(window.done_button->isDefault());
    EXPECT_EQ(window.language_combo->currentData().toString(), QStringLiteral("zh"));
    EXPECT_EQ(window.appearance->currentRouteKey(), tarvo::ui::current_mode());
}

TEST_F(SettingsWindow, WithAConsentTheCaptureSectionScrollsAboveTheButtonRow) {
    cc::CueCaptureConsent consent(&store, nullptr, false);
    consent.choose(true);
    SettingsDialog window(nullptr, &consent);
    ASSERT_TRUE(window._scroll);
    ASSERT_TRUE(window._content);
    EXPECT_EQ(window.size(), QSize(540, 620));
    EXPECT_EQ(window.minimumHeight(), 360);
    EXPECT_EQ(window._scroll->widget(), window._content);
    EXPECT_EQ(window._scroll->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
    EXPECT_EQ(window._scroll->frameShape(), QFrame::NoFrame);
    EXPECT_FALSE(window._content->isAncestorOf(window.done_button));  // the button row stays in view
    EXPECT_EQ(label_texts(window._content, "section"), (QStringList{"通用", "数据与隐私"}));
    ASSERT_TRUE(window.capture_toggle);
    EXPECT_EQ(window.capture_toggle->objectName(), QStringLiteral("settingsCueCaptureToggle"));
    EXPECT_EQ(window.capture_toggle->accessibleName(), QStringLiteral("帮助改进字幕追踪"));
    EXPECT_TRUE(window.capture_toggle->isChecked());
    EXPECT_EQ(window.capture_data_button->text(), QStringLiteral("查看本地数据"));
    EXPECT_TRUE(window.capture_data_hint->isHidden());
    // The six consent paragraphs, then the window's closing hint, in order.
    QStringList expected;
    for (const auto& paragraph : tarvo::views::CONSENT_PARAGRAPHS()) expected << paragraph.render();
    expected << QStringLiteral("更改立即生效，并在下次启动时沿用。");
    QStringList hints = label_texts(window._content, "hint");
    hints.removeAll(QString());  // the folder hint, empty until a check
    EXPECT_EQ(hints, expected);

    // Shrunk, the content scrolls vertically only and is never cut sideways.
    window.show();
    QApplication::processEvents();  // the first-show growth
    window.resize(window.minimumWidth(), window.minimumHeight());
    QApplication::processEvents();
    EXPECT_EQ(window.height(), 360);
    EXPECT_GE(window._scroll->minimumWidth(), window._content->minimumSizeHint().width());
    EXPECT_GT(window._scroll->verticalScrollBar()->maximum(), 0);
    EXPECT_TRUE(window.done_button->isVisible());
}

TEST_F(SettingsWindow, TheSwitchRecordsClicksAndFollowsChoicesMadeElsewhere) {
    cc::CueCaptureConsent consent(&store, nullptr, false);
    consent.choose(true);
    SettingsDialog window(nullptr, &consent);
    window.show();
    QSignalSpy changed(&consent, &cc::CueCaptureConsent::changed);
    bool purge_seen_by_listener = false;
    QObject::connect(&consent, &cc::CueCaptureConsent::changed,
                     [&](bool) { purge_seen_by_listener = consent.purge_pending(); });

    QTest::mouseClick(window.capture_toggle, Qt::LeftButton);
    EXPECT_FALSE(consent.granted());
    EXPECT_FALSE(window.capture_toggle->isChecked());
    EXPECT_EQ(store.value(QStringLiteral("capture/consent_choice")).toString(), QStringLiteral("declined"));
    EXPECT_TRUE(purge_seen_by_listener);  // set before listeners run
    ASSERT_EQ(changed.count(), 1);
    EXPECT_FALSE(changed.at(0).at(0).toBool());

    QTest::mouseClick(window.capture_toggle, Qt::LeftButton);
    EXPECT_TRUE(consent.granted());
    EXPECT_EQ(store.value(QStringLiteral("capture/consent_choice")).toString(), QStringLiteral("granted"));
    EXPECT_EQ(changed.count(), 2);

    // A choice made elsewhere (the consent card) moves the switch and is not
    // recorded a second time by it.
    store.remove(QStringLiteral("capture/consent_choice"));
    consent.choose(false);
    EXPECT_FALSE(window.capture_toggle->isChecked());
    EXPECT_EQ(changed.count(), 3);
    store.remove(QStringLiteral("capture/consent_choice"));
    consent.choose(true);
    EXPECT_TRUE(window.capture_toggle->isChecked());
    EXPECT_EQ(changed.count(), 4);
    // Re-synchronising sets the switch from the consent and saves nothing.
    store.remove(QStringLiteral("capture/consent_choice"));
    window.sync();
    EXPECT_FALSE(store.contains(QStringLiteral("capture/consent_choice")));
}

TEST_F(SettingsWindow, LanguageAndAppearanceAreSavedAppliedAndFollowed) {
    cc::CueCaptureConsent consent(&store, nullptr, false);
    SettingsDialog window(nullptr, &consent);
    window.show();
    QSignalSpy language_changes(tarvo::i18n::events(), &tarvo::i18n::LanguageEvents::changed);

    // Choosing English from the combo box switches the running interface.
    window.language_combo->setCurrentIndex(1);
    emit window.language_combo->activated(1);
    EXPECT_EQ(tarvo::i18n::current_language(), QStringLiteral("en"));
    EXPECT_EQ(tarvo::i18n::saved_language(), QStringLiteral("en"));
    EXPECT_EQ(language_changes.count(), 1);
    EXPECT_EQ(window.windowTitle(), QStringLiteral("Settings"));
    EXPECT_EQ(segment_texts(window), (QStringList{"Light", "Dark", "Use system setting"}));
    EXPECT_EQ(window.language_combo->itemText(0), QStringLiteral("简体中文"));  // own names in every language
    EXPECT_EQ(window.done_button->text(), QStringLiteral("Done"));
    EXPECT_EQ(window.capture_toggle->accessibleName(), QStringLiteral("Help improve surtitle tracking"));
    EXPECT_EQ(window.capture_data_button->text(), QStringLiteral("View local data"));
    EXPECT_TRUE(label_texts(window._content, "hint").contains(
        QStringLiteral("Changes take effect at once and are kept for the next launch.")));
    EXPECT_TRUE(window.capture_privacy_link->text().contains(QStringLiteral("Privacy Policy")));
    // Choosing the language already in force saves again and switches nothing.
    emit window.language_combo->activated(1);
    EXPECT_EQ(language_changes.count(), 1);

    // A switch made from the menus moves the combo box without saving again.
    tarvo::i18n::initialize(QCoreApplication::instance(), QVariant(QStringLiteral("fr")));
    EXPECT_EQ(window.language_combo->currentData().toString(), QStringLiteral("fr"));
    EXPECT_EQ(tarvo::i18n::saved_language(), QStringLiteral("en"));

    // A click on a segment saves and applies the mode.
    window.appearance->items.at(QStringLiteral("dark"))->click();
    EXPECT_EQ(tarvo::ui::current_mode(), QStringLiteral("dark"));
    EXPECT_EQ(tarvo::ui::saved_mode(), QStringLiteral("dark"));
    // Applied from elsewhere, the segmented switch follows.
    tarvo::ui::apply(qApp, QStringLiteral("light"));
    EXPECT_EQ(window.appearance->currentRouteKey(), QStringLiteral("light"));
    EXPECT_EQ(tarvo::ui::saved_mode(), QStringLiteral("dark"));

    tarvo::ui::choose_language(QStringLiteral("zh"));
}

TEST_F(SettingsWindow, AFailedSaveLeavesTheChoiceInForce) {
    SettingsDialog window;
    window.show();
    // A folder where the settings file should be: every save fails.
    const QString file = tarvo::i18n::settings()->fileName();
    ASSERT_FALSE(file.isEmpty());
    QFile::remove(file);
    ASSERT_TRUE(QDir().mkpath(file));
    console_test::ModalAnswerer answerer;

    window.language_combo->setCurrentIndex(2);
    emit window.language_combo->activated(2);
    EXPECT_EQ(tarvo::i18n::current_language(), QStringLiteral("zh"));
    EXPECT_EQ(window.language_combo->currentData().toString(), QStringLiteral("zh"));

    const QString mode_before = tarvo::ui::current_mode();
    const QString other = mode_before == QLatin1String("dark") ? QStringLiteral("light") : QStringLiteral("dark");
    window.appearance->items.at(other)->click();
    EXPECT_EQ(tarvo::ui::current_mode(), mode_before);
    EXPECT_EQ(window.appearance->currentRouteKey(), mode_before);

    EXPECT_EQ(answerer.seen, (QStringList{"保存失败|无法保存界面语言，请重试。", "保存失败|无法保存外观设置，请重试。"}));
    QDir(file).removeRecursively();
}

TEST_F(SettingsWindow, ViewingLocalDataChecksTheFolderOffTheGuiThread) {
    cc::CueCaptureConsent consent(&store, nullptr, false);
    SettingsDialog window(nullptr, &consent);
    window.show();
    const QString folder = tarvo::views::capture_data_folder();
    EXPECT_TRUE(folder.endsWith(QStringLiteral("/cue_capture_upload")));

    // No folder yet: the hint says so, nothing is created, the button comes back.
    window.capture_data_button->click();
    EXPECT_FALSE(window.capture_data_button->isEnabled());
    ASSERT_TRUE(tarvo::testing::wait_until([&] { return window.capture_data_button->isEnabled(); }));
    EXPECT_TRUE(window.capture_data_hint->isVisible());
    EXPECT_EQ(window.capture_data_hint->text(), QStringLiteral("这台电脑上还没有数据。"));
    EXPECT_FALSE(QFileInfo::exists(folder));
    // The hint follows a language switch.
    tarvo::i18n::set_current_language_for_tests(QStringLiteral("en"));
    tarvo::i18n::refresh();
    EXPECT_EQ(window.capture_data_hint->text(), QStringLiteral("No data on this computer yet."));
    tarvo::i18n::set_current_language_for_tests(QStringLiteral("zh"));
    tarvo::i18n::refresh();

    // The folder there: the file manager gets it and the old hint goes.
    ASSERT_TRUE(QDir().mkpath(folder));
    UrlSink sink;
    QDesktopServices::setUrlHandler(QStringLiteral("file"), &sink, "open");
    window.capture_data_button->click();
    ASSERT_TRUE(tarvo::testing::wait_until([&] { return window.capture_data_button->isEnabled(); }));
    ASSERT_EQ(sink.opened.size(), 1);
    EXPECT_EQ(sink.opened.at(0), QUrl::fromLocalFile(folder));
    EXPECT_TRUE(window.capture_data_hint->isHidden());

    // The file manager refuses (a handler that cannot be called makes the
    // open fail): a warning and the retry hint.
    QDesktopServices::setUrlHandler(QStringLiteral("file"), &sink, "no_such_slot");
    tarvo::testing::LogCapture log;
    window.capture_data_button->click();
    ASSERT_TRUE(tarvo::testing::wait_until([&] { return window.capture_data_button->isEnabled(); }));
    EXPECT_TRUE(window.capture_data_hint->isVisible());
    EXPECT_EQ(window.capture_data_hint->text(), QStringLiteral("无法打开文件夹，请重试。"));
    EXPECT_EQ(log.count_containing(QStringLiteral("Opening the local capture data folder failed")), 1);
    EXPECT_EQ(sink.opened.size(), 1);
    QDesktopServices::unsetUrlHandler(QStringLiteral("file"));
}

TEST_F(SettingsWindow, ClosingWhileTheCheckRunsLeavesNothingBehind) {
    cc::CueCaptureConsent consent(&store, nullptr, false);
    auto* window = new SettingsDialog(nullptr, &consent);
    window->setAttribute(Qt::WA_DeleteOnClose);
    QPointer<SettingsDialog> guard(window);
    window->show();
    window->capture_data_button->click();
    window->close();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(guard);
    QTest::qWait(300);  // the late answer finds no window
    EXPECT_FALSE(QFileInfo::exists(tarvo::views::capture_data_folder()));
}

// The consent goes before the window (the console is destroyed first): the
// switch then records nothing and the window still closes cleanly.
TEST_F(SettingsWindow, ASwitchWhoseConsentIsGoneDoesNothing) {
    auto consent = std::make_unique<cc::CueCaptureConsent>(&store, nullptr, false);
    SettingsDialog window(nullptr, consent.get());
    window.show();
    consent.reset();
    QTest::mouseClick(window.capture_toggle, Qt::LeftButton);
    window.sync();
    EXPECT_FALSE(store.contains(QStringLiteral("capture/consent_choice")));
}

TEST_F(SettingsWindow, OneWindowPerParentAndReturnCloses) {
    QWidget parent;
    parent.show();
    SettingsDialog* first = tarvo::views::show_settings_dialog(&parent);
    ASSERT_TRUE(first);
    EXPECT_TRUE(first->isVisible());
    EXPECT_TRUE(first->testAttribute(Qt::WA_DeleteOnClose));
    EXPECT_EQ(first->parentWidget(), &parent);
    EXPECT_FALSE(first->_capture_consent);  // not a shell: no console, no consent
    EXPECT_EQ(tarvo::views::show_settings_dialog(&parent), first);
    EXPECT_EQ(parent.findChildren<SettingsDialog*>().size(), 1);

    QPointer<SettingsDialog> guard(first);
    QTest::keyClick(first, Qt::Key_Return);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(guard);
    SettingsDialog* second = tarvo::views::show_settings_dialog(&parent);
    EXPECT_NE(second, nullptr);
    EXPECT_EQ(parent.findChildren<SettingsDialog*>().size(), 1);
    second->close();
}

// The program's own path: the shell's Settings entry opens the window on the
// shell's console, and its switch turns that console's capture off and on.
TEST_F(SettingsWindow, TheShellsEntryReachesTheConsolesConsent) {
    const tarvo::views::FluentWindowMakers saved = tarvo::views::fluent_window_makers();
    tarvo::views::register_program_windows();
    tarvo::views::set_console_link_maker(tarvo::views::make_main_console_link);
    {
        tarvo::views::PelsaFluentWindow shell;
        tarvo::i18n::set_current_language_for_tests(QStringLiteral("zh"));
        shell.show();
        tarvo::views::MainConsoleWindow* console = shell.inner();
        ASSERT_TRUE(console);
        cc::CueCaptureConsent* consent = console->cue_capture_consent();
        ASSERT_TRUE(consent);
        EXPECT_EQ(tarvo::views::_capture_consent_of(&shell), consent);
        shell._show_settings_dialog();
        auto* window = qobject_cast<SettingsDialog*>(shell._settings_dialog.data());
        ASSERT_TRUE(window);
        ASSERT_TRUE(window->capture_toggle);
        const bool before = consent->granted();
        EXPECT_EQ(window->capture_toggle->isChecked(), before);
        QTest::mouseClick(window->capture_toggle, Qt::LeftButton);
        EXPECT_EQ(consent->granted(), !before);
        QTest::mouseClick(window->capture_toggle, Qt::LeftButton);
        EXPECT_EQ(consent->granted(), before);
        EXPECT_EQ(window->capture_toggle->isChecked(), before);
    }
    tarvo::views::fluent_window_makers() = saved;
    auto settings = tarvo::i18n::settings();
    settings->remove(QStringLiteral("capture"));
}

#include "settings_dialog_test.moc"
