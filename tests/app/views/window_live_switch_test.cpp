// Every window and dialog, opened in Chinese with the light theme, then
// switched live to English and the dark theme while open: afterwards no
// interface text of the old language remains (the operator's own data may
// be Chinese) and the style sheets in force are the dark theme's.
#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPlainTextEdit>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QTabWidget>
#include <QTableWidget>
#include <QTest>
#include <QTextEdit>
#include <QTreeWidget>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <memory>

#include "app/core/autosave/orphan_recovery_dialog.h"
#include "app/core/subtitle_screen_config.h"
#include "app/i18n/i18n.h"
#include "app/models/models.h"
#include "app/ui/character_assignment_dialog.h"
#include "app/ui/image_slideshow_dialog.h"
#include "app/ui/multi_select_combo.h"
#include "app/ui/screen_assignment_dialog.h"
#include "app/ui/theme.h"
#include "app/ui/ui_main_console_full.h"
#include "app/ui/window_resolution_dialog.h"
#include "app/utils/character_manager.h"
#include "app/views/character_color_dialog.h"
#include "app/views/character_filter_dialog.h"
#include "app/views/debug_window.h"
#include "app/views/announcement_dialog.h"
#include "app/views/destructive_action_dialog.h"
#include "app/views/editor_download_dialog.h"
#include "app/views/edit_script_info_dialog.h"
#include "app/views/fullscreen_preview_wall.h"
#include "app/views/language_selection_dialog.h"
#include "app/views/playcontrol.h"
#include "app/views/rehearsal_subtitle_toolbox.h"
#include "app/views/script_detector_dialog.h"
#include "app/views/script_language_manager_dialog.h"
#include "app/views/search_replace_dialog.h"
#include "app/views/split_inline_popup.h"
#include "app/views/style_manager_dialog.h"
#include "support/fake_script_document.h"
#include "support/subtitle_runtime.h"

using namespace tarvo;
using tarvo::testing::Runtime;

namespace {

// Covers more than the characters themselves: the first range includes East Asian punctuation such
// as the full stop U+3002, and the last one full-width forms such as the bracket U+FF08. A label
// that keeps only a full-width colon is therefore still caught. Ideographs beyond U+FFFF are not
// counted.
bool is_cjk(char32_t c) {
    return (c >= 0x2E80 && c <= 0x9FFF) || (c >= 0xF900 && c <= 0xFAFF) || (c >= 0xFF00 && c <= 0xFFEF);
}

// Interface texts the window shows, with where they sit.
struct Shown {
    // Class, kind of text and object name, as in "QLabel label 'title'", so that a failure points
    // to the widget.
    QString where;
    QString text;
};

// Empty texts are dropped here, so callers can pass whatever a widget returns without checking it
// first.
void add(std::vector<Shown>& out, const QObject* at, const char* kind, const QString& text) {
    if (!text.isEmpty()) out.push_back({QStringLiteral("%1 %2 '%3'").arg(QLatin1String(at->metaObject()->className()), QLatin1String(kind), at->objectName()), text});
}

// Collects the actions of a widget and follows submenus down to any depth.
void add_actions(std::vector<Shown>& out, const QWidget* w) {
    for (const QAction* action : w->actions()) {
        add(out, action, "action", action->text());
        // Without a tool tip of its own, an action returns its text with the shortcut mark taken
        // out: "&Open" gives "Open". Such a tip is passed as empty, so that one text isn't
        // reported twice.
        add(out, action, "action tip", action->toolTip() == action->text().remove(QLatin1Char('&')) ? QString() : action->toolTip());
        if (const QMenu* menu = action->menu()) add_actions(out, menu);
    }
}

// Gathers copies of the texts as they are now, so it has to be called again after a language
// switch. The history list holds object names of logs; it leaves out only their read-only text,
// while their tool tips and placeholders are still gathered.
std::vector<Shown> shown_texts(QWidget* window, const QStringList& history = {}) {
    std::vector<Shown> out;
    add(out, window, "window title", window->windowTitle());
    QList<QWidget*> widgets = window->findChildren<QWidget*>();
    // findChildren() doesn't return the window itself, whose own actions and tips count too.
    widgets.prepend(window);
    // Pop-up lists of multi-select boxes are windows of their own.
    for (auto* combo : window->findChildren<ui::MultiSelectComboBox*>()) widgets.append(combo->list_widget.get());
    // The casts are separate checks and not a chain, because a widget has tips and actions besides
    // the text of its kind.
    for (QWidget* w : widgets) {
        add(out, w, "tool tip", w->toolTip());
        add(out, w, "status tip", w->statusTip());
        add_actions(out, w);
        if (auto* l = qobject_cast<QLabel*>(w)) add(out, w, "label", l->text());
        if (auto* b = qobject_cast<QAbstractButton*>(w)) add(out, w, "button", b->text());
        if (auto* g = qobject_cast<QGroupBox*>(w)) add(out, w, "group", g->title());
        if (auto* e = qobject_cast<QLineEdit*>(w)) add(out, w, "placeholder", e->placeholderText());
        if (auto* e = qobject_cast<QTextEdit*>(w)) {
            add(out, w, "placeholder", e->placeholderText());
            // Text in an editor the user can type into is the operator's own, so only read-only
            // boxes are taken as interface text.
            if (e->isReadOnly() && !history.contains(w->objectName())) add(out, w, "read-only text", e->toPlainText());
        }
        if (auto* e = qobject_cast<QPlainTextEdit*>(w)) add(out, w, "placeholder", e->placeholderText());
        // The two spin box classes have no common base with prefix and suffix, so each needs its
        // own cast.
        if (auto* s = qobject_cast<QSpinBox*>(w)) add(out, w, "affixes", s->prefix() + s->suffix());
        if (auto* s = qobject_cast<QDoubleSpinBox*>(w)) add(out, w, "affixes", s->prefix() + s->suffix());
        if (auto* t = qobject_cast<QTabWidget*>(w))
            for (int i = 0; i < t->count(); ++i) add(out, w, "tab", t->tabText(i));
        if (auto* c = qobject_cast<QComboBox*>(w)) {
            for (int i = 0; i < c->count(); ++i) add(out, w, "combo item", c->itemText(i));
            // An editable box can show text that is not among its items, so the current text is
            // added as well.
            if (c->isEditable() && c->lineEdit()) add(out, w, "combo text", c->currentText());
        }
        if (auto* list = qobject_cast<QListWidget*>(w)) {
            for (int i = 0; i < list->count(); ++i) {
                add(out, w, "list item", list->item(i)->text());
                add(out, w, "list item tip", list->item(i)->toolTip());
            }
        }
        // A header view may have no model, and its section titles come from the model, so those
        // headers are skipped.
        if (auto* header = qobject_cast<QHeaderView*>(w); header && header->model()) {
            for (int i = 0; i < header->count(); ++i)
                add(out, w, "header", header->model()->headerData(i, header->orientation()).toString());
        }
        if (auto* tree = qobject_cast<QTreeWidget*>(w); tree && tree->headerItem()) {
            for (int i = 0; i < tree->columnCount(); ++i) add(out, w, "tree header", tree->headerItem()->text(i));
        }
    }
    return out;
}

// The operator's own data is shown as it is, whatever the language.
QString without(QString text, const QStringList& user_data) {
    // Removes each entry wherever it occurs, in list order, so longer entries must come before
    // shorter ones they contain. With "好" ahead of "你好", the text "你好" would lose its second
    // character first, and the "你" left over would count as interface text.
    for (const QString& data : user_data) text.remove(data);
    return text;
}

// The names looked up in both palettes. A palette colour under a name that isn't listed here takes
// no part in the comparison.
const char* const COLOUR_TOKENS[] = {
    "canvas", "surface", "surface_alt", "surface_hover", "field", "border", "border_strong", "scrollbar",
    "scrollbar_hover", "text", "text_secondary", "text_muted", "text_disabled", "accent", "accent_hover",
    "accent_pressed", "accent_text", "on_accent", "accent_soft", "accent_soft_hover", "accent_border", "success",
    "success_soft", "warning", "warning_soft", "danger", "danger_soft", "danger_fill", "danger_fill_hover",
    "on_danger", "live", "live_border", "row_hover", "cue_marker", "cue_marker_edge", "brand", "focus", "current",
    "current_bar", "inset", "scrim", "hairline", "chrome", "chrome_tile"};

// Colours of one palette that the other has nowhere.
QStringList only_in(const ui::Palette& mine, const ui::Palette& other) {
    QSet<QString> theirs;
    // Upper case on both sides, so that the same hex colour written in different case counts as
    // equal.
    for (const char* t : COLOUR_TOKENS) theirs.insert(other.value(QLatin1String(t)).toUpper());
    QStringList out;
    for (const char* t : COLOUR_TOKENS) {
        const QString v = mine.value(QLatin1String(t)).toUpper();
        // Compared by value and not by name: a colour that the other palette uses under another
        // name is left out, because finding it in a style sheet wouldn't tell which theme is in
        // force. A colour shared by several names is listed once.
        if (!theirs.contains(v) && !out.contains(v)) out << v;
    }
    return out;
}

struct Opened {
    std::unique_ptr<QWidget> window;
    // Taken out of the shown texts before they are searched for Chinese, both before and after the
    // switch.
    QStringList user_data;
    QStringList history;  // object names of logs, whose lines stay as written
    bool console_look = true;  // false: the window wears the subtitle style, not the console theme
};

struct Row {
    const char* name;
    // Builds the window when its test runs and hands over ownership. The window may point into the
    // runtime it is given, so the runtime has to live longer.
    std::function<Opened(Runtime&)> open;
};

// The built-in resolution presets are named by their fixed labels, in
// every language.
QStringList preset_names() {
    QStringList out;
    for (const core::ResolutionPreset& preset : core::builtin_resolution_presets()) out << preset.name;
    return out;
}

// A console that offers nothing to search.
class EmptyConsole : public views::SearchReplaceHost {
public:
    // With no targets there is nothing to match, and the methods below report that nothing was
    // focused or replaced.
    std::vector<SearchTarget> get_search_targets() override { return {}; }
    bool focus_on_search_match(const views::SearchReplaceMatch&) override { return false; }
    bool apply_search_replacement(const views::SearchReplaceMatch&, const QString&, const QRegularExpression&) override {
        return false;
    }
    int apply_search_replace_all(const QRegularExpression&, const QString&,
                                 const std::vector<views::SearchReplaceMatch>&) override {
        return 0;
    }
};
// Global, as are the two objects below, because the dialogs get their addresses and are used after
// the function that opened them has returned.
EmptyConsole g_console;

models::Meta g_meta;
utils::CharacterManager g_roster;

// Holds functions and not windows, so each window is built inside its own test, after the fixture
// has set Chinese and the light theme. A test finds its row by position, and the row's name
// becomes part of the test's name.
const std::vector<Row>& rows() {
    static const std::vector<Row> table = {
        {"character filter dialog",
         [](Runtime&) {
             return Opened{std::make_unique<views::CharacterFilterDialog>(QSet<QString>{"Anna", "Boris"}), {}};
         }},
        {"character colour dialog",
         [](Runtime&) { return Opened{std::make_unique<views::CharacterColorDialog>(&g_roster), {}}; }},
        {"destructive action dialog (caller's texts in English)",
         [](Runtime&) {
             // These strings come from the caller and are plain English from the start, so the
             // Chinese found at first and the switch afterwards concern the dialog's own words.
             views::DestructiveActionDialog::Texts texts{"Delete", "Delete it?", "Cannot be undone", "Item", "Anna",
                                                         "3 lines", "Careful"};
             return Opened{std::make_unique<views::DestructiveActionDialog>(texts), {}};
         }},
        {"edit script info dialog",
         [](Runtime&) { return Opened{std::make_unique<views::EditScriptInfoDialog>(&g_meta), {}}; }},
        {"debug log window", [](Runtime&) { return Opened{std::make_unique<views::DebugLogWindow>(), {}}; }},
        {"full-screen preview wall",
         [](Runtime&) { return Opened{std::make_unique<views::FullscreenPreviewWall>(), {}}; }},
        {"style manager dialog",
         [](Runtime&) { return Opened{std::make_unique<views::StyleManagerDialog>(), {}}; }},
        {"script detector dialog",
         [](Runtime&) {
             // Replaces the message boxes with functions that do nothing, as a modal box would
             // wait for a click and stop the test.
             views::ScriptDetectorDialog::Services quiet;
             quiet.show_warning = [](QWidget*, const QString&, const QString&) {};
             quiet.show_critical = [](QWidget*, const QString&, const QString&) {};
             return Opened{std::make_unique<views::ScriptDetectorDialog>(nullptr, quiet), {}};
         }},
        {"character assignment dialog",
         [](Runtime&) {
             return Opened{std::make_unique<ui::CharacterAssignmentDialog>(QStringList{"Anna", "Boris"}), {}};
         }},
        {"image slideshow dialog",
         [](Runtime&) { return Opened{std::make_unique<ui::ImageSlideshowDialog>(), {}}; }},
        {"screen assignment dialog",
         [](Runtime&) {
             // The probe is static, so it stays in place after this function returns; the
             // fixture's TearDown puts the real one back. Fixed screens make the dialog
             // independent of the machine's displays.
             ui::ScreenAssignmentDialog::screen_probe = [] {
                 return std::vector<ui::ScreenAssignmentDialog::DetectedScreen>{
                     {"DP-1", QRect(0, 0, 2560, 1440), false}, {"HDMI-1", QRect(2560, 0, 1920, 1080), true}};
             };
             return Opened{std::make_unique<ui::ScreenAssignmentDialog>(), {}};
         }},
        {"window resolution dialog",
         [](Runtime&) {
             return Opened{std::make_unique<ui::WindowResolutionDialog>(std::vector<int>{1},
                                                                        ui::WindowSizes{{1, {1920, 1080}}}),
                           {}};
         }},
        {"alignment control dialog",
         [](Runtime&) {
             // Its owner fills the texts, as the console does.
             auto dialog = std::make_unique<ui::ui_main_console_full::AlignmentControlDialog>();
             dialog->retranslateUi();
             return Opened{std::move(dialog), {}};
         }},
        {"split inline popup",
         [](Runtime&) {
             models::Cue cue(1, QStringLiteral("Anna"), QStringLiteral("Hello there"));
             return Opened{std::make_unique<views::SplitInlinePopup>(
                               cue, utils::OrderedMap<QString, QString>{{"English", "en"}}),
                           {}};
         }},
        {"language selection dialog",
         [](Runtime&) {
             return Opened{std::make_unique<views::LanguageSelectionDialog>(
                               views::LanguageSelectionDialog::LanguageMap{{"English", "en"}, {"Français", "fr"}},
                               QStringList{"en"}),
                           {}};
         }},
        {"script language manager dialog",
         [](Runtime&) { return Opened{std::make_unique<views::ScriptLanguageManagerDialog>(), {}}; }},
        {"search and replace dialog",
         [](Runtime&) {
             // Silent message boxes again, for the same reason as in the script detector's row.
             views::SearchReplaceDialog::Services quiet;
             quiet.show_information = [](QWidget*, const QString&, const QString&) {};
             quiet.show_warning = [](QWidget*, const QString&, const QString&) {};
             return Opened{std::make_unique<views::SearchReplaceDialog>(nullptr, &g_console, quiet), {}};
         }},
        {"subtitle output window",
         [](Runtime& rt) {
             // The third value names no logs. The last one skips only the check that dark colours
             // are in force; the window must still not keep a colour that belongs to the light
             // theme alone.
             return Opened{std::make_unique<views::EnhancedSubtitleWindow>(3, rt.player.get()), {}, {}, false};
         }},
        {"play control window",
         [](Runtime& rt) {
             // The Chinese words listed are data and not interface text. "你好" stands before "好"
             // because the words are removed in this order.
             return Opened{std::make_unique<views::PlayControlWindow>(&rt.script, nullptr, rt.player.get(),
                                                                      rt.manager.get()),
                           {"你好", "再见", "（静场）", "好"},
                           // Logs keep the words each line was written with.
                           {"textBrowser_status", "textBrowser_log"}};
         }},
        {"rehearsal subtitle toolbox",
         [](Runtime& rt) {
             // The function handed to the toolbox copies this plain pointer, and the manager
             // belongs to the runtime, so it is valid only as long as the runtime lives.
             auto* manager = rt.manager.get();
             return Opened{std::make_unique<views::RehearsalSubtitleToolbox>(
                               rt.configs.get(), 1, [manager] { return manager; }, QMap<QString, QWidget*>{}, nullptr),
                           preset_names()};
         }},
        {"announcement centre",
         [](Runtime&) {
             // The title and body are in Chinese on purpose and are listed as user data below, so
             // they may stay while the words around them must change.
             core::Announcement item;
             item.id = QStringLiteral("a");
             item.level = QString::fromLatin1(core::LEVEL_IMPORTANT);
             item.title = QStringLiteral("服务器标题");  // server texts stay as published
             item.body = QStringLiteral("服务器正文");
             item.link_url = QStringLiteral("https://www.pelsa.app/");
             core::AnnouncementSnapshot snapshot;
             snapshot.items.push_back(item);
             snapshot.source = QStringLiteral("fallback");
             snapshot.data_time = 1741338359.0;
             return Opened{std::make_unique<views::AnnouncementCenterDialog>(nullptr, snapshot),
                           {QStringLiteral("服务器标题"), QStringLiteral("服务器正文")}};
         }},
        {"unsaved drafts recovery dialog, with a refused delete",
         [](Runtime&) {
             // A draft that cannot be read back: deleting it is refused with
             // the reason under the hint.
             QTemporaryDir dir;
             // The directory and the draft in it are deleted when this function returns, so the
             // refused delete has to happen in here, while the file still exists.
             const QString path = dir.filePath(QStringLiteral("draft.autosave.qivs"));
             { std::ofstream(path.toStdString()) << "{ not a script"; }
             core::autosave::OrphanDraftEntry entry;
             entry.doc_id = QStringLiteral("doc-1");
             entry.draft_path = path;
             entry.title = QStringLiteral("雷雨");
             auto dialog = std::make_unique<core::autosave::OrphanDraftRecoveryDialog>(
                 std::vector<core::autosave::OrphanDraftEntry>{entry});
             dialog->list_widget->setCurrentRow(0);
             // Clicked while the interface is Chinese, so the refusal is already on show when the
             // language switches and has to be worded anew. Only the title and the reader's reason
             // are exempt.
             dialog->delete_btn->click();
             // The reader's reason is shown as the reader words it.
             return Opened{std::move(dialog), {QStringLiteral("雷雨"), QStringLiteral("JSON格式错误")}};
         }},
        {"character deletion notice",
         [](Runtime&) {
             // The notice the character dialog asks for, for a character with lines.
             static tarvo::testing::FakeScriptDocument script;
             // Three lines for one character, so the notice has lines to speak of.
             auto cues = std::make_shared<models::CueList>();
             for (int i = 1; i <= 3; ++i)
                 cues->push_back(std::make_shared<models::Cue>(i, QStringLiteral("苏晴"), QStringLiteral("台词")));
             script.document_.cues = cues;
             // The roster gets the address of the script, so both are static and the script is
             // declared first, to be destroyed last. A static is set up only once per process, so
             // running this row again uses the same roster.
             static utils::CharacterManager roster(&script);
             roster.import_characters_from_cues(*cues);
             views::DestructiveActionDialog::Texts asked;
             views::CharacterColorDialog::Prompts prompts = views::CharacterColorDialog::standard_prompts();
             // Stands in for the confirmation: it keeps the texts it is asked to show and answers
             // no, so no window opens and the character is not confirmed for removal. It writes to
             // a local by reference, which works because the dialog that holds it is destroyed
             // before that local.
             prompts.confirm_destructive = [&asked](QWidget*, const views::DestructiveActionDialog::Texts& t) {
                 asked = t;
                 return false;
             };
             views::CharacterColorDialog characters(&roster, nullptr, prompts);
             // Looks the character up by name, so the row doesn't depend on how the table is
             // sorted or what else it lists.
             for (int row = 0; row < characters.character_color_table->rowCount(); ++row) {
                 if (characters.character_color_table->item(row, 0)->text() == QStringLiteral("苏晴"))
                     characters.character_color_table->selectRow(row);
             }
             // Calls the prompt above before it returns, so the texts are filled in when the next
             // line uses them. Only the name is exempt, so the rest of a notice worded in Chinese
             // must turn English in the new dialog.
             characters.remove_character();
             return Opened{std::make_unique<views::DestructiveActionDialog>(asked), {QStringLiteral("苏晴")}};
         }},
        {"companion-editor notice",
         [](Runtime&) { return Opened{std::make_unique<views::EditorDownloadDialog>(), {}}; }},
    };
    return table;
}

// Language, theme and screen probe belong to the whole process, so the fixture sets them before
// each window opens and puts them back afterwards, or later tests would start in English and dark.
class WindowLiveSwitch : public ::testing::TestWithParam<std::size_t> {
protected:
    void SetUp() override {
        // Kept before the switch to Chinese, so that TearDown can return to what was in force.
        _language = i18n::current_language();
        i18n::initialize(qApp, QVariant(QStringLiteral("zh")));
        ui::apply(qApp, QString::fromLatin1(ui::LIGHT));
    }
    void TearDown() override {
        ui::apply(qApp, QString::fromLatin1(ui::LIGHT));
        ui::reset_theme_for_tests();
        // Applying a theme can leave a style sheet on the application; this comes after that step
        // so that none is left for the next test.
        qApp->setStyleSheet(QString());
        i18n::initialize(qApp, QVariant(_language));
        // Done for each row, as only one of them replaces the probe and the fixture doesn't know
        // which one ran.
        ui::ScreenAssignmentDialog::screen_probe = &ui::ScreenAssignmentDialog::application_screens;
    }
    QString _language;
};

// One window at a time: open it, make sure it shows Chinese, switch language and theme while it
// stays open, then read the texts and style sheets again.
TEST_P(WindowLiveSwitch, NoOldTextAndTheNewThemeAfterTheSwitch) {
    const Row& row = rows().at(GetParam());
    SCOPED_TRACE(row.name);
    // Declared before the opened window, so it is destroyed after it; windows keep pointers to its
    // player and manager.
    Runtime runtime({"zh", "en"});
    Opened opened = row.open(runtime);
    QWidget* window = opened.window.get();
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    QApplication::processEvents();
    // The window really opened in Chinese.
    int chinese = 0;
    // UTF-32 gives whole code points, which is what the range check expects; UTF-16 would split
    // characters beyond U+FFFF into two halves.
    for (const Shown& s : shown_texts(window))
        for (char32_t c : without(s.text, opened.user_data).toStdU32String()) chinese += is_cjk(c) ? 1 : 0;
    // Guards against an empty success: a window that showed no Chinese to begin with would also
    // pass the check after the switch.
    ASSERT_GT(chinese, 0);

    // Nothing is closed or rebuilt between the two checks, so each text has to be renewed by the
    // window itself.
    i18n::initialize(qApp, QVariant(QStringLiteral("en")));
    ui::apply(qApp, QString::fromLatin1(ui::DARK));
    QTest::qWait(40);  // posted language events and the wall's refresh

    for (const Shown& s : shown_texts(window, opened.history)) {
        const QString text = without(s.text, opened.user_data);
        bool cjk = false;
        for (char32_t c : text.toStdU32String()) cjk = cjk || is_cjk(c);
        // The message prints the full text with the user data still in it, so a failure can be
        // matched with what is on the screen.
        EXPECT_FALSE(cjk) << s.where.toStdString() << ": " << s.text.toStdString();
    }
    // Colours found in both palettes are no use here: they may rightly remain after the switch.
    const QStringList light_only = only_in(ui::LIGHT_PALETTE, ui::DARK_PALETTE);
    const QStringList dark_only = only_in(ui::DARK_PALETTE, ui::LIGHT_PALETTE);
    QList<QWidget*> widgets = window->findChildren<QWidget*>();
    widgets.prepend(window);
    for (QWidget* w : widgets) {
        // Each widget's own sheet is searched, because a sheet set on a widget is not replaced
        // when the application's sheet changes, and an old colour would stay there.
        const QString sheet = w->styleSheet().toUpper();
        for (const QString& colour : light_only)
            EXPECT_FALSE(sheet.contains(colour)) << w->metaObject()->className() << " '" << w->objectName().toStdString()
                                                 << "' keeps the light colour " << colour.toStdString();
    }
    // A window with a sheet of its own is judged by that one; otherwise the application's sheet is
    // what styles it.
    const QString in_force = (window->styleSheet().isEmpty() ? qApp->styleSheet() : window->styleSheet()).toUpper();
    if (opened.console_look) {
        // One colour found only in the dark palette is enough, since a sheet need not use them
        // all.
        EXPECT_TRUE(std::any_of(dark_only.begin(), dark_only.end(), [&](const QString& c) { return in_force.contains(c); }));
    }
}

// The end of the range is not included, so the indexes run from 0 to the last row, and a row added
// to the table gets its test without a change here.
INSTANTIATE_TEST_SUITE_P(EveryWindow, WindowLiveSwitch, ::testing::Range<std::size_t>(0, rows().size()),
                         [](const ::testing::TestParamInfo<std::size_t>& info) {
                             // Test names may hold only letters, digits and underscores, and must
                             // differ from each other. Each run of other characters becomes one
                             // underscore, so "debug log window" gives "debug_log_window".
                             std::string name;
                             for (char c : std::string(rows().at(info.param).name)) {
                                 // The cast is needed because isalnum() is undefined for negative
                                 // values, which a plain char can have.
                                 if (std::isalnum(static_cast<unsigned char>(c))) name += c;
                                 else if (!name.empty() && name.back() != '_') name += '_';
                                 // Stops once 41 characters are there, so two long row names must
                                 // differ before that. The row with the caller's English texts is
                                 // cut right after "texts_", and the loop below then drops the
                                 // underscore at the end.
                                 if (name.size() > 40) break;
                             }
                             while (!name.empty() && name.back() == '_') name.pop_back();
                             return name;
                         });

}  // namespace
