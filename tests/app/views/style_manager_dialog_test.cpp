/*
 * Exercises the style manager dialog together with the script document, the subtitle windows and
 * the console that owns it. The dialog keeps a working record of the style beside its controls.
 * Loading a script or a runtime snapshot fills both without writing back, while an edit by the
 * user saves into the document, announces styleChanged and is projected onto the windows. Much of
 * the checking is about where record, controls and document may differ, for instance when a value
 * lies beyond a control's range. Colour picker, language and theme are shared settings, which is
 * why the fixture sets or resets them around each test.
 */
#include "app/views/style_manager_dialog.h"

#include <QApplication>
#include <QCheckBox>
#include <QDoubleSpinBox>
#include <QFontComboBox>
#include <QFrame>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QSlider>
#include <QSpinBox>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <gtest/gtest.h>
#include <memory>

#include "app/i18n/i18n.h"
#include "app/utils/character_manager.h"
#include "app/views/character_color_dialog.h"
#include "app/views/script_table_model.h"
#include <QTableView>
#include <QMessageBox>
#include <QItemSelectionModel>
#include "app/views/script_detector_dialog.h"
#include "app/ui/theme.h"
#include "app/ui/ui_style_manager_dialog.h"
#include "tests/support/subtitle_runtime.h"

using namespace tarvo;
using tarvo::testing::Runtime;
using utils::Json;
using views::StyleManagerDialog;

namespace {

// The colour picker and the theme are static state that some tests replace. TearDown puts both
// back even after a failed assertion, so the next test starts with the normal picker and theme.
class StyleManagerDialogTest : public ::testing::Test {
protected:
    void SetUp() override { i18n::set_current_language_for_tests("zh"); }
    void TearDown() override {
        StyleManagerDialog::set_color_picker_for_tests({});
        ui::reset_theme_for_tests();
    }
};

// A console stand-in that records what the style manager hands it.
class FakeConsole : public QWidget, public views::StyleManagerOwner {
public:
    // The script and the roster are borrowed pointers. Either may be null, and a null roster is
    // what makes the dialog create one.
    data::ScriptData* script = nullptr;
    utils::CharacterManager* roster = nullptr;
    Json runtime_colors;
    int delegate_updates = 0;
    data::ScriptData* owner_script_data() const override { return script; }
    utils::CharacterManager* character_manager() const override { return roster; }
    // Owns a roster handed over by the dialog, while the plain pointer above refers to the same
    // object. Replacing it deletes the previous one, so keep the two in step.
    std::unique_ptr<utils::CharacterManager> adopted;
    void adopt_character_manager(utils::CharacterManager* manager) override {
        adopted.reset(manager);
        roster = manager;
    }
    void set_runtime_style_colors(const Json& colors) override { runtime_colors = colors; }
    void _update_character_delegate() override { ++delegate_updates; }
    // Table and model stay null until a test sets them, which lets the jump and highlight handlers
    // run without a table.
    QTableView* table = nullptr;
    views::ScriptTableModel* model = nullptr;
    QTableView* owner_script_table() const override { return table; }
    views::ScriptTableModel* owner_script_model() const override { return model; }
};

}  // namespace

TEST_F(StyleManagerDialogTest, ConstructionShowsTheNoticeAndTouchesNothing) {
    StyleManagerDialog d;
    EXPECT_EQ(d.objectName(), "StyleManagerDialog");
    EXPECT_FALSE(d.isModal());
    EXPECT_EQ(d.ui->backgroundOpacitySlider->value(), 200);
    EXPECT_EQ(d.ui->backgroundOpacityLabel->text(), "200");
    // The controls keep the form's values; the record holds the defaults.
    EXPECT_EQ(d.ui->fontSizeSpinBox->value(), 24);
    EXPECT_EQ(d.style_data.at("size"), 42);
    EXPECT_EQ(d.style_data.at("font"), "Arial");
    EXPECT_EQ(d.style_data.at("color"), (Json{{"default", "#FFFFFF"}, {"highlight", "#FF0000"}}));
    // An exact count, so a key added to the default style has to be added here on purpose.
    EXPECT_EQ(d.style_data.size(), 15u);
    for (QWidget* hidden : std::vector<QWidget*>{d.ui->subtitlePreviewLabel, d.ui->secondarySubtitlePreviewLabel,
                                                 d.ui->showCharacterNameCheckBox, d.ui->previewSeparator}) {
        // isHidden() reads the widget's own flag. The dialog is never shown here, so isVisible()
        // would be false for all of its widgets.
        EXPECT_TRUE(hidden->isHidden()) << hidden->objectName().toStdString();
    }
    EXPECT_FALSE(d.ui->showCharacterNameLabel->isHidden());
    ASSERT_NE(d.rehearsal_guidance_label, nullptr);
    EXPECT_EQ(d.ui->previewWidgetLayout->indexOf(d.rehearsal_guidance_label), 4);
    EXPECT_TRUE(d.rehearsal_guidance_label->text().startsWith(QStringLiteral("字幕显示效果已移至剧场模式。\n")));
    // The swatch, the slider and the label all start from the same opacity of 200.
    EXPECT_TRUE(d.ui->backgroundColorPreview->styleSheet().contains("rgba(0, 0, 0, 200)"));
    EXPECT_EQ(d.ui->selectedLanguagesLabel->text(), QStringLiteral("原始语言"));
    EXPECT_TRUE(d.styleSheet().contains("QToolButton#resetPositionButton:hover"));
}

TEST_F(StyleManagerDialogTest, LanguageSettingsAndCaption) {
    // In the settings the code "original" becomes JSON null, and an absent second language is null
    // as well, so the flag has to tell them apart. {"fr", "original"} gives a null secondary with
    // the flag true; {"en"} gives a null secondary with the flag false.
    struct Row {
        const char* name;
        QStringList selected;
        Json primary, secondary;
        bool show;
        QString caption;
    };
    const std::vector<Row> rows = {
        {"original and en", {"original", "en"}, nullptr, "en", true, QStringLiteral("原始语言, English")},
        {"en only", {"en"}, "en", nullptr, false, "English"},
        {"empty", {}, nullptr, nullptr, false, QStringLiteral("未选择语言")},
        {"unknown code shown bare", {"fr", "original"}, "fr", nullptr, true, QStringLiteral("fr, 原始语言")},
    };
    StyleManagerDialog d;
    // Two display names share one code; the caption has to use the one listed first.
    d.available_languages = StyleManagerDialog::LanguageMap{{"English", "en"}, {"Englisch", "en"}};
    for (const Row& row : rows) {
        d.selected_languages = row.selected;
        d._update_language_display();
        const Json settings = d._get_language_settings();
        EXPECT_EQ(settings.at("primary_language"), row.primary) << row.name;
        EXPECT_EQ(settings.at("secondary_language"), row.secondary) << row.name;
        EXPECT_EQ(settings.at("show_secondary_language"), row.show) << row.name;
        EXPECT_EQ(d.ui->selectedLanguagesLabel->text(), row.caption) << row.name;
    }
    QStringList copy = d.get_selected_languages();
    copy << "zz";
    EXPECT_NE(d.selected_languages, copy);
}

// The swatch has three forms: a gradient pattern for alpha 0, a plain hex colour for 255, and
// rgba() for values between. Its border colour comes from the theme.
TEST_F(StyleManagerDialogTest, BackgroundSwatchFollowsTheAlpha) {
    struct Row {
        QColor colour;
        int alpha;
        QString contains;
    };
    StyleManagerDialog d;
    for (const Row& row : std::vector<Row>{{Qt::black, 0, "qlineargradient"},
                                           {Qt::red, 255, "background-color: #ff0000;"},
                                           {Qt::red, 120, "rgba(255, 0, 0, 120)"}}) {
        d.current_background_color = row.colour;
        d.current_background_color.setAlpha(row.alpha);
        d._update_background_color_preview();
        EXPECT_TRUE(d.ui->backgroundColorPreview->styleSheet().contains(row.contains)) << row.alpha;
        EXPECT_TRUE(d.ui->backgroundColorPreview->styleSheet().contains("#CCD6CF"));  // light border_strong
    }
    ui::apply(nullptr, QString(ui::DARK));  // the widgets' own sheets; the application sheet is not under test
    // Nothing redraws the swatch explicitly here; the dialog has to follow the theme change by
    // itself.
    EXPECT_TRUE(d.ui->backgroundColorPreview->styleSheet().contains("#3A4741"));
}

TEST_F(StyleManagerDialogTest, LoadingTakesAcceptedValuesOnlyAndWritesNothing) {
    // Each row edits the script's style before the dialog is bound to it, then checks what the
    // dialog made of the values.
    struct Row {
        const char* name;
        std::function<void(models::Style&)> edit;
        std::function<void(const StyleManagerDialog&)> check;
    };
    const std::vector<Row> rows = {
        {"line height and spacing", [](models::Style& s) { s.line_height = 1.5; s.language_spacing = 30; },
         [](const StyleManagerDialog& d) {
             EXPECT_EQ(d.style_data.at("line_height"), 1.5);
             EXPECT_DOUBLE_EQ(d.ui->lineSpacingSpinBox->value(), 1.5);
             EXPECT_EQ(d.ui->languageSpacingSpinBox->value(), 30);
         }},
        {"out-of-range values keep the defaults", [](models::Style& s) { s.line_height = 3.01; s.language_spacing = 101; },
         [](const StyleManagerDialog& d) {
             // 3.01 and 101 are dropped, not clamped to the nearest limit, so the defaults 1.2 and
             // 15 stay.
             EXPECT_EQ(d.style_data.at("line_height"), 1.2);
             EXPECT_EQ(d.style_data.at("language_spacing"), 15);
         }},
        {"margins, alignment", [](models::Style& s) { s.horizontal_margin = -5; s.alignment = "middle"; },
         [](const StyleManagerDialog& d) {
             // A negative margin ends as 0, and an unknown alignment word falls back to "center".
             EXPECT_EQ(d.style_data.at("horizontal_margin"), 0);
             EXPECT_EQ(d.style_data.at("alignment"), "center");
         }},
        {"size beyond the control", [](models::Style& s) { s.size = 100; },
         [](const StyleManagerDialog& d) {
             // The record keeps the script's 100 although the spin box stops at 72, so the size in
             // use can't be read from the control.
             EXPECT_EQ(d.style_data.at("size"), 100);
             EXPECT_EQ(d.ui->fontSizeSpinBox->value(), 72);
         }},
        {"background alpha 300", [](models::Style& s) { s.background_color = "#102030"; s.background_alpha = 300; },
         [](const StyleManagerDialog& d) {
             // The colour and the slider are limited to 255, while the label shows the script's
             // own number.
             EXPECT_EQ(d.current_background_color.alpha(), 255);
             EXPECT_EQ(d.ui->backgroundOpacitySlider->value(), 255);
             EXPECT_EQ(d.ui->backgroundOpacityLabel->text(), "300");
         }},
        {"colour map without default", [](models::Style& s) { s.color = models::TextMap{{"Anna", "#00FF00"}}; },
         [](const StyleManagerDialog& d) {
             // The script's map replaces the default one as a whole and isn't merged with it, so
             // "default" and "highlight" are gone. The font colour then falls back to white.
             EXPECT_EQ(d.style_data.at("color"), (Json{{"Anna", "#00FF00"}}));
             EXPECT_EQ(d.current_font_color, QColor("#FFFFFF"));
         }},
        {"empty language list from the script", [](models::Style& s) { s.selected_languages = {}; },
         [](const StyleManagerDialog& d) {
             // An empty list counts as a choice made in the script. It isn't replaced by
             // "original", and the flag records where it came from.
             EXPECT_TRUE(d.selected_languages.isEmpty());
             EXPECT_TRUE(d._selected_languages_from_script);
         }},
        {"position", [](models::Style& s) { s.position = models::IntMap{{"x", 7}, {"y", -3}}; },
         [](const StyleManagerDialog& d) {
             // Offsets may be negative and are taken as they are.
             EXPECT_EQ(d.position_offset_x, 7);
             EXPECT_EQ(d.position_offset_y, -3);
         }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // A new runtime for each row, so that one row's edit can't reach the next.
        Runtime rt;
        row.edit(rt.script.document()->style);
        // Taken after the row's edit and before the binding, so a later difference could come only
        // from loading. The spy is attached before the binding for the same reason.
        const Json before = rt.script.document()->style.to_dict();
        StyleManagerDialog d;
        QSignalSpy changed(&d, &StyleManagerDialog::styleChanged);
        d.set_script_data(&rt.script);
        row.check(d);
        EXPECT_EQ(changed.count(), 0);
        EXPECT_EQ(rt.script.document()->style.to_dict(), before);
        // Limits always come back to their defaults.
        EXPECT_EQ(d.style_data.at("font_max_primary"), 300);
        EXPECT_DOUBLE_EQ(d.ui->scaleMaxSpinBox->value(), 3.0);
    }
    // The script's languages are offered code to code when nothing was offered yet.
    Runtime rt({"zh", "en"});
    StyleManagerDialog d;
    d.set_script_data(&rt.script);
    EXPECT_EQ(d.available_languages, (StyleManagerDialog::LanguageMap{{"en", "en"}, {"zh", "zh"}}));
    // Unbinding the script brings the defaults back instead of keeping the values loaded last.
    d.set_script_data(nullptr);
    EXPECT_EQ(d.selected_languages, QStringList{"original"});
    EXPECT_EQ(d.style_data.at("font"), "Arial");
}

TEST_F(StyleManagerDialogTest, NudgesSaveIntoTheDocumentAndAnnounce) {
    Runtime rt;
    StyleManagerDialog d;
    d.set_script_data(&rt.script);
    QSignalSpy changed(&d, &StyleManagerDialog::styleChanged);
    // One click moves by 5: four to the right give x = 20, and ten upwards give y = -50, since y
    // grows downwards. Each click saves and announces once, which makes 14 signals.
    for (int i = 0; i < 4; ++i) d.ui->rightButton->click();
    for (int i = 0; i < 10; ++i) d.ui->upButton->click();
    EXPECT_EQ(d.style_data.at("position"), (Json{{"x", 20}, {"y", -50}}));
    EXPECT_EQ(rt.script.document()->style.position.value("y", 0), -50);
    EXPECT_EQ(changed.count(), 14);
    d.ui->resetPositionButton->click();
    // The fall-back of 99 tells a stored 0 from an absent key.
    EXPECT_EQ(rt.script.document()->style.position.value("x", 99), 0);

    // Font and size reach the document only with the next save, which re-reads the controls.
    d.ui->fontSizeSpinBox->setValue(30);
    EXPECT_EQ(rt.script.document()->style.size, 42);
    // A change of the line spacing saves at once. That save also picks up the 30 that has been
    // waiting in the size box.
    d.ui->lineSpacingSpinBox->setValue(1.5);
    EXPECT_EQ(rt.script.document()->style.size, 30);
    EXPECT_DOUBLE_EQ(rt.script.document()->style.line_height, 1.5);

    StyleManagerDialog unbound;
    QSignalSpy silent(&unbound, &StyleManagerDialog::styleChanged);
    // Without a script, saving returns false and announces nothing.
    EXPECT_FALSE(unbound._save_style_to_script());
    EXPECT_EQ(silent.count(), 0);
}

TEST_F(StyleManagerDialogTest, SaveCreatesAMissingDocumentAndCopiesTheColourMap) {
    data::ScriptData script;
    StyleManagerDialog d;
    // The pointer is set directly, not through set_script_data, so nothing is loaded first and the
    // save meets a script that has no document yet.
    d.script_data = &script;
    QSignalSpy changed(&d, &StyleManagerDialog::styleChanged);
    d.selected_languages = {"en", "original"};
    ASSERT_TRUE(d._save_style_to_script());
    ASSERT_NE(script.document(), nullptr);
    EXPECT_EQ(changed.count(), 1);
    EXPECT_EQ(script.document()->style.selected_languages, (QStringList{"en", "original"}));
    EXPECT_EQ(script.document()->style.color.value("highlight"), "#FF0000");
    EXPECT_EQ(script.document()->style.background_alpha, 200);
    // Changing the working record after the save must not reach the document, which needs its own
    // colour map.
    d.style_data["color"]["default"] = "#123456";
    EXPECT_EQ(script.document()->style.color.value("default"), "#FFFFFF");
    // Each key of the record has to land in a proper field of the style, with none left over as an
    // extra.
    EXPECT_TRUE(script.document()->style.extras.empty());
}

// A snapshot from the running windows fills the record and the controls, but it must not run the
// edit handlers: they would save the snapshot into the document and announce it as a user's
// change. Alpha is limited to 0 to 255, and a value that isn't a number gives the default of 200.
TEST_F(StyleManagerDialogTest, RuntimeStyleIntakeRunsNoHandler) {
    struct Row {
        const char* name;
        Json snapshot;
        int alpha;
        int x, y;
    };
    const std::vector<Row> rows = {
        {"no background, no position", Json{{"size", 30}}, 200, 0, 0},
        {"alpha above range", Json{{"background_alpha", 300}}, 255, 0, 0},
        {"alpha below range", Json{{"background_alpha", -10}}, 0, 0, 0},
        {"alpha not a number", Json{{"background_alpha", "x"}}, 200, 0, 0},
        {"null x", Json{{"position", {{"x", nullptr}, {"y", 12}}}}, 200, 0, 12},
    };
    // One script serves all rows, because none of them may change it.
    Runtime rt;
    for (const Row& row : rows) {
        StyleManagerDialog d;
        d.set_script_data(&rt.script);
        // Starts from an offset other than 0, so the rows without a position show that it is reset
        // and not just left alone.
        d.position_offset_x = 5;
        const Json before = rt.script.document()->style.to_dict();
        QSignalSpy changed(&d, &StyleManagerDialog::styleChanged);
        d.update_from_runtime_style(row.snapshot);
        EXPECT_EQ(d.current_background_color.alpha(), row.alpha) << row.name;
        EXPECT_EQ(d.ui->backgroundOpacitySlider->value(), row.alpha) << row.name;
        EXPECT_EQ(d.position_offset_x, row.x) << row.name;
        EXPECT_EQ(d.position_offset_y, row.y) << row.name;
        EXPECT_EQ(changed.count(), 0) << row.name;
        EXPECT_EQ(rt.script.document()->style.to_dict(), before) << row.name;
        EXPECT_EQ(d.selected_languages, (QStringList{"original"})) << row.name;  // kept when not given
    }
    StyleManagerDialog d;
    // The record and the control part here as they do on loading: 100 is kept while the spin box
    // stops at 72. The optional second argument replaces the chosen languages.
    d.update_from_runtime_style(Json{{"size", 100}, {"color", {{"default", "#00FF00"}}}}, QStringList{"en"});
    EXPECT_EQ(d.ui->fontSizeSpinBox->value(), 72);
    EXPECT_EQ(d.style_data.at("size"), 100);
    EXPECT_EQ(d.current_font_color, QColor("#00FF00"));
    EXPECT_EQ(d.selected_languages, QStringList{"en"});
}

TEST_F(StyleManagerDialogTest, ProjectionReachesTheRealWindows) {
    Runtime rt;
    views::EnhancedSubtitleWindow* one = rt.shown(1);
    views::EnhancedSubtitleWindow* three = rt.shown(3);
    // No script is bound in this test: projection onto the windows doesn't depend on saving.
    StyleManagerDialog d;
    d.style_data["font"] = "DejaVu Serif";
    d.selected_languages = {"original", "en"};
    // Attaching the manager projects the current style at once, onto the windows that are already
    // shown. For them "original" becomes an empty optional.
    d.set_subtitle_window_manager(rt.manager.get());
    EXPECT_EQ(one->_style_font_family, "DejaVu Serif");
    EXPECT_EQ(three->_style_font_family, "DejaVu Serif");
    EXPECT_EQ(one->display_languages, (std::vector<std::optional<QString>>{std::nullopt, QString("en")}));

    const Json settings = d.get_style_settings();
    EXPECT_EQ(settings.at("line_spacing"), settings.at("language_spacing"));
    // The colour is passed without its alpha, as six hex digits.
    EXPECT_EQ(settings.at("background_color"), "#000000");
    EXPECT_EQ(settings.size(), 22u);

    d.ui->fontComboBox->setCurrentFont(QFont("DejaVu Sans Mono"));
    EXPECT_EQ(one->_style_font_family, QFont("DejaVu Sans Mono").family());
    d.ui->primaryFontMaxSpinBox->setValue(80);
    // One change in a control reaches the window directly, with no apply step between.
    EXPECT_EQ(one->_font_max_primary, 80);
    // Inverted limits are passed as entered; the window collapses them.
    d.ui->scaleMinSpinBox->setValue(2.0);
    d.ui->scaleMaxSpinBox->setValue(1.0);
    EXPECT_EQ(d.style_data.at("scale_min"), 2.0);
    EXPECT_EQ(d.style_data.at("scale_max"), 1.0);
    // With a minimum of 2.0 and a maximum of 1.0, the window's maximum ends at 2.0, while the
    // record above keeps both numbers as typed.
    EXPECT_DOUBLE_EQ(one->_scale_max, 2.0);
}

TEST_F(StyleManagerDialogTest, OfferedLanguagesValidateTheChoiceUnlessItCameFromTheScript) {
    // The flag protects a choice that came with the script, so "xx" survives an offer without it.
    // Other choices lose the codes that aren't offered and keep their order; if none is left,
    // "original" stands in. An empty offer skips the check, since it would otherwise clear every
    // choice.
    struct Row {
        const char* name;
        QStringList selected;
        bool from_script;
        StyleManagerDialog::LanguageMap offer;
        QStringList expected;
    };
    const std::vector<Row> rows = {
        {"unoffered code dropped", {"original", "fr"}, false, {{"English", "en"}}, {"original"}},
        {"order kept", {"fr", "original"}, false, {{"English", "en"}, {"French", "fr"}}, {"fr", "original"}},
        {"from the script kept", {"xx"}, true, {{"English", "en"}}, {"xx"}},
        {"empty offer keeps", {"de"}, false, {}, {"de"}},
        {"nothing left", {"de"}, false, {{"English", "en"}}, {"original"}},
    };
    for (const Row& row : rows) {
        StyleManagerDialog d;
        d.selected_languages = row.selected;
        d._selected_languages_from_script = row.from_script;
        d.set_available_languages(row.offer);
        EXPECT_EQ(d.selected_languages, row.expected) << row.name;
    }
}

TEST_F(StyleManagerDialogTest, ConfirmedLanguagesAreSavedProjectedAndAnnounced) {
    Runtime rt;
    views::EnhancedSubtitleWindow* one = rt.shown(1);
    StyleManagerDialog d;
    d.set_script_data(&rt.script);
    d.set_subtitle_window_manager(rt.manager.get());
    QStringList order;
    QObject::connect(&d, &StyleManagerDialog::styleChanged, [&] { order << "style"; });
    QObject::connect(&d, &StyleManagerDialog::languageSelectionChanged, [&] { order << "languages"; });
    d._on_languages_selected({"en", "original"});
    // The style signal comes from the save, so it precedes the language signal. Listeners may
    // depend on this order.
    EXPECT_EQ(order, (QStringList{"style", "languages"}));
    EXPECT_EQ(rt.script.document()->style.selected_languages, (QStringList{"en", "original"}));
    // The window keeps the order of the choice: English first, then the original text as an empty
    // optional.
    EXPECT_EQ(one->display_languages, (std::vector<std::optional<QString>>{QString("en"), std::nullopt}));
    // The user has now chosen, so the protection for a script's languages ends and later offers
    // are checked against the list.
    EXPECT_FALSE(d._selected_languages_from_script);
    EXPECT_EQ(d.ui->selectedLanguagesLabel->text(), QStringLiteral("en, 原始语言"));

    // Toggling the second language shows or hides its preview label, and the layout's spacing goes
    // with it: 15 when shown, 0 when hidden.
    d._on_second_language_changed(Qt::Checked);
    EXPECT_FALSE(d.ui->secondarySubtitlePreviewLabel->isHidden());
    EXPECT_EQ(d.ui->previewWidgetLayout->spacing(), 15);
    d._on_second_language_changed(Qt::Unchecked);
    EXPECT_EQ(d.ui->previewWidgetLayout->spacing(), 0);
}

TEST_F(StyleManagerDialogTest, BackgroundColourKeepsTheSlidersOpacity) {
    Runtime rt;
    StyleManagerDialog d;
    d.set_script_data(&rt.script);
    d.ui->backgroundOpacitySlider->setValue(120);
    EXPECT_EQ(d.ui->backgroundOpacityLabel->text(), "120");
    QString title;
    // Stands in for the modal colour dialog and records the title it is given. It returns an
    // opaque red, so the alpha of 120 seen below can only come from the slider.
    StyleManagerDialog::set_color_picker_for_tests([&](const QColor&, QWidget*, const QString& t) {
        title = t;
        return QColor(Qt::red);
    });
    d.ui->backgroundColorButton->click();
    EXPECT_EQ(title, QStringLiteral("选择背景颜色"));
    EXPECT_EQ(d.current_background_color, QColor(255, 0, 0, 120));
    EXPECT_TRUE(d.ui->backgroundColorPreview->styleSheet().contains("rgba(255, 0, 0, 120)"));
    // The document stores the colour and the opacity apart, so the hex text carries no alpha.
    EXPECT_EQ(rt.script.document()->style.background_color, "#ff0000");
    EXPECT_EQ(rt.script.document()->style.background_alpha, 120);

    // An invalid colour is what Qt's picker returns on cancel; the old colour and its opacity have
    // to stay.
    StyleManagerDialog::set_color_picker_for_tests([](const QColor&, QWidget*, const QString&) { return QColor(); });
    d.ui->backgroundColorButton->click();
    EXPECT_EQ(d.current_background_color, QColor(255, 0, 0, 120));
}

TEST_F(StyleManagerDialogTest, CharacterColoursComeFromTheDocumentThroughTheConsole) {
    Runtime rt;
    FakeConsole console;
    console.script = &rt.script;
    // Passing the console as the parent makes it the owner, so the dialog is created with new and
    // never deleted here.
    auto* d = new StyleManagerDialog(&console);
    d->set_script_data(&rt.script);
    rt.script.document()->style.color.set("Anna", "#112233");
    // Carries colours from the document outwards: into the dialog's record, then to the console's
    // runtime colours, and then the table's delegate is refreshed once.
    d->_on_character_colors_updated();
    EXPECT_EQ(d->style_data.at("color").at("Anna"), "#112233");
    EXPECT_EQ(console.runtime_colors.at("Anna"), "#112233");
    EXPECT_EQ(console.delegate_updates, 1);
    EXPECT_EQ(d->get_character_color("Anna"), "#112233");
    // An unknown name gets the default colour. An empty name, as below, addresses the default
    // entry itself, and setting it writes straight into the document.
    EXPECT_EQ(d->get_character_color("Nobody"), "#FFFFFF");
    d->set_character_color("", "#ABCDEF");
    EXPECT_EQ(rt.script.document()->style.color.value("default"), "#ABCDEF");
}

TEST_F(StyleManagerDialogTest, ApplyButtonShowsItsFeedbackAndAnnouncesTwice) {
    Runtime rt;
    StyleManagerDialog d;
    d.set_script_data(&rt.script);
    QSignalSpy changed(&d, &StyleManagerDialog::styleChanged);
    d.ui->applyChangesButton->click();
    EXPECT_EQ(changed.count(), 2);  // the save, then the button's own
    EXPECT_EQ(d.ui->applyChangesButton->text(), QStringLiteral("已应用"));
    // Runs the event loop past the feedback time, so the timer that restores the caption can fire;
    // a plain sleep would not let it.
    QTest::qWait(1100);
    EXPECT_EQ(d.ui->applyChangesButton->text(), QStringLiteral("应用所有修改"));

    const Json flat = d.get_current_style();
    EXPECT_EQ(flat.at("background_alpha"), 200);
    d.apply_style(Json{{"show_second_language", true}});
    // The flag names no language, so switching it on gives the original plus English.
    EXPECT_EQ(d.selected_languages, (QStringList{"original", "en"}));
}

TEST_F(StyleManagerDialogTest, FontColourButtonOpensTheRosterDialogOverTheConsolesScript) {
    Runtime rt;
    FakeConsole console;
    console.script = &rt.script;
    auto* d = new StyleManagerDialog(&console);
    d->set_script_data(&rt.script);
    d->set_subtitle_window_manager(rt.manager.get());
    views::EnhancedSubtitleWindow* one = rt.shown(1);
    // While the roster dialog runs, a colour changes through the roster; then it is confirmed.
    QTimer::singleShot(0, [&] {
        // Runs inside the dialog's own event loop. The click below blocks while the modal dialog
        // is open, so this callback has to be queued before it. By then the console already holds
        // the new roster.
        auto* dialog = qobject_cast<views::CharacterColorDialog*>(QApplication::activeModalWidget());
        ASSERT_NE(dialog, nullptr);
        console.roster->set_character_color("Anna", "#AA0000");
        emit dialog->colors_updated();  // as the dialog announces a picked row colour
        dialog->accept();
    });
    d->ui->fontColorButton->click();
    // No roster on the console: one was made over its script, filled from the cues and handed over.
    ASSERT_NE(console.roster, nullptr);
    // Ben was never added by hand, so his entry shows that the roster was filled from the script's
    // cues.
    EXPECT_TRUE(console.roster->get_all_characters().contains("Ben"));
    EXPECT_EQ(d->style_data.at("color").at("Anna"), "#AA0000");
    EXPECT_EQ(console.runtime_colors.at("Anna"), "#AA0000");
    EXPECT_EQ(rt.script.document()->style.color.value("Anna"), "#AA0000");
    // The picked colour has to arrive in five places: the roster, the dialog's record, the
    // console, the document and the window already on screen.
    EXPECT_EQ(one->_style_colors_map.value("Anna"), "#AA0000");
}

TEST_F(StyleManagerDialogTest, JumpSelectsTheConsolesRowAndProblemRowsAreMarked) {
    Runtime rt;
    FakeConsole console;
    views::ScriptTableModel model(rt.script.cues());
    // The table belongs to the console as a child; the model lives on the stack and is declared
    // later than the console.
    auto* table = new QTableView(&console);
    table->setModel(&model);
    auto* d = new StyleManagerDialog(&console);
    // Without a table: only an error line, nothing thrown.
    d->_on_jump_to_line(1);
    d->_on_highlight_lines({1});
    console.table = table;
    console.model = &model;
    // The argument is a row counted from 0, so 2 selects the third row. A jump replaces the
    // selection and leaves a single row.
    d->_on_jump_to_line(2);
    ASSERT_EQ(table->selectionModel()->selectedRows().size(), 1);
    EXPECT_EQ(table->selectionModel()->selectedRows().front().row(), 2);
    // Highlighting goes to the model as a set of problem rows and doesn't touch the selection.
    d->_on_highlight_lines({0, 3});
    EXPECT_EQ(model.get_problem_rows(), (QSet<int>{0, 3}));
}

TEST_F(StyleManagerDialogTest, LineStyleCheckIsOpenedOnceWithTheScriptStyleAndLanguages) {
    FakeConsole console;
    auto* d = new StyleManagerDialog(&console);
    {
        // No script: only the warning; no check dialog is made.
        QStringList boxes;
        // The warning box is modal and would block the call below, so its closing is queued first.
        // The collected texts show that exactly one box came up.
        QTimer::singleShot(0, [&] {
            if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
                boxes << box->text();
                box->accept();
            }
        });
        d->_on_detect_script_clicked();
        EXPECT_EQ(boxes.size(), 1);
        EXPECT_TRUE(boxes.value(0).startsWith(QStringLiteral("没有加载剧本数据，无法进行检测。")));
        EXPECT_EQ(d->detector_dialog, nullptr);
    }
    Runtime rt;
    views::ScriptTableModel model(rt.script.cues());
    auto* table = new QTableView(&console);
    table->setModel(&model);
    // Only the table is set and the console's own model stays null, so the language list can't be
    // taken from there.
    console.table = table;
    d->set_script_data(&rt.script);
    // Written into the record alone, leaving the spin box at its old value, to see which of the
    // two the check dialog gets.
    d->style_data["size"] = 33;
    d->ui->detectScriptButton->click();
    ASSERT_NE(d->detector_dialog, nullptr);
    views::ScriptDetectorDialog* check = d->detector_dialog;
    EXPECT_TRUE(check->isVisible());
    // No translation columns in the model: the cues' translation codes, shown bare.
    ASSERT_EQ(check->available_languages.size(), 2u);
    EXPECT_EQ(check->available_languages[0].first, "original");
    EXPECT_EQ(check->available_languages[1].first, "en");
    EXPECT_EQ(check->style_settings.at("size"), 33);  // the working style's size wins over the spin box
    d->ui->detectScriptButton->click();
    // A second click has to reuse the open dialog. A new one would lose its state and leave two
    // dialogs asking for jumps.
    EXPECT_EQ(d->detector_dialog, check);
    // One jump selects the row once, through the one connection.
    QSignalSpy selected(table->selectionModel(), &QItemSelectionModel::selectionChanged);
    // Row 1 isn't selected yet, so the jump causes a real selection change that the spy can count.
    emit check->jump_to_line(1);
    EXPECT_EQ(selected.count(), 1);
    EXPECT_EQ(table->selectionModel()->selectedRows().front().row(), 1);
    check->close();
}
