/*
 * Tests the translation layer from choosing a language to refreshing text already shown. Chinese
 * source strings act as catalogue keys; tr() looks them up, fills in placeholders and returns a
 * text that remembers its source, so it can be rendered again after a switch. The language in
 * force is shared by the whole process and the tests assume "zh" at the start, so each one that
 * switches has to go back. The later tests cover the same lookup through Qt's translator and
 * through the registry of bound objects.
 */
#include "app/i18n/i18n.h"

#include "app/i18n/bindings.h"
#include "app/i18n/catalog.h"

#include <QCoreApplication>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace tarvo::i18n;

namespace {
// Switches for the length of a block. The destructor always returns to "zh" and not to the
// previous language, so scopes should not be nested.
struct LanguageScope {
    explicit LanguageScope(const char* code) { set_current_language_for_tests(code); }
    ~LanguageScope() { set_current_language_for_tests("zh"); }
};
}  // namespace

// Blanks, case and region are dropped: " EN_us " becomes "en". An unsupported language, a number
// or an empty value all end at "zh".
TEST(I18nTest, NormalizeLanguage) {
    struct Case {
        QVariant value;
        const char* expected;
    } cases[] = {{QStringLiteral(" EN_us "), "en"}, {QStringLiteral("fr-CA"), "fr"}, {QStringLiteral("zh_Hant_TW"), "zh"},
                 {QStringLiteral("de"), "zh"},      {QVariant(3), "zh"},              {QVariant(), "zh"}};
    for (const auto& c : cases) {
        EXPECT_EQ(normalize_language(c.value), c.expected) << c.value.toString().toStdString();
    }
}

TEST(I18nTest, SystemLanguageFallsBackToEnglish) {
    // The list is in order of preference: "de" is skipped as unsupported, and "zh" wins because it
    // stands before "en". Unlike normalize_language, the fallback is English.
    EXPECT_EQ(system_language(QStringList{"de-DE", "zh-Hans-CN", "en"}), "zh");
    EXPECT_EQ(system_language(QStringList{"fr_FR"}), "fr");
    EXPECT_EQ(system_language(QStringList{"de-DE", "ja"}), "en");
    EXPECT_EQ(system_language(QStringList{}), "en");
}

TEST(I18nTest, SaveAndReadLanguage) {
    QTemporaryDir dir;
    // An INI file in the temporary folder keeps the test away from the user's real settings.
    QSettings store(dir.filePath("s.ini"), QSettings::IniFormat);
    // With nothing stored, the system's language is used. This differs from a stored value that is
    // unknown, which gives "zh" below.
    EXPECT_EQ(saved_language(&store), system_language());
    // Saving takes only an exact code. "EN" would pass normalize_language but is refused here, and
    // nothing is written.
    EXPECT_EQ(save_language("EN", &store), SaveLanguageResult::Unsupported);
    EXPECT_FALSE(store.contains(LANGUAGE_KEY));
    EXPECT_EQ(save_language("fr", &store), SaveLanguageResult::Saved);
    EXPECT_EQ(saved_language(&store), "fr");
    store.setValue(LANGUAGE_KEY, "klingon");
    EXPECT_EQ(saved_language(&store), "zh");
    EXPECT_EQ(current_language(), "zh");  // saving never switches
}

TEST(I18nTest, SaveFailureRestoresPreviousValue) {
    QTemporaryDir dir;
    // The parent folder "locked" is taken by a plain file of that name before anything is saved,
    // so the settings file can never be created.
    const QString path = dir.filePath("locked/s.ini");
    QSettings store(path, QSettings::IniFormat);
    // The folder does not exist and cannot be made: it is a file.
    QFile blocker(dir.filePath("locked"));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    EXPECT_EQ(save_language("en", &store), SaveLanguageResult::StorageError);
    // After the failure the store must not go on holding "en" in memory, where a later sync might
    // still write it.
    EXPECT_EQ(store.value(LANGUAGE_KEY).toString(), "zh");
}

TEST(I18nTest, CatalogueEdgeCases) {
    LanguageScope en("en");
    EXPECT_EQ(tr("屏幕 {v0}", {{"v0", 2}}).content(), "Screen 2");
    // With one space or none before the placeholder the text is found, but two spaces match no
    // entry. The source then comes back with its value filled in.
    EXPECT_EQ(tr("屏幕{v0}", {{"v0", 2}}).content(), "Screen 2");
    EXPECT_EQ(tr("屏幕  {v0}", {{"v0", 2}}).content(), QStringLiteral("屏幕  2"));
    EXPECT_EQ(tr("刷新失败：").content(), "Refresh failed: ");
    // The format after the colon belongs to the key and is applied to the value: 0.5 with .0%
    // gives 50%, and 12.34 with .1f gives 12.3.
    EXPECT_EQ(tr("行内进度: {v0:.0%}", {{"v0", 0.5}}).content(), "In-line progress: 50%");
    EXPECT_EQ(tr("处理 p99 {v0:.1f} ms", {{"v0", 12.34}}).content(), "handling p99 12.3 ms");
    // Placeholders are matched by name, so the translation can put v1 before v0.
    EXPECT_EQ(tr("第 {v0} 等 {v1} 行的角色名为空，请填写后再保存。", {{"v0", 3}, {"v1", 5}}).content(),
              "5 rows, starting with 3, have empty character names. Fill them in before saving.");
    EXPECT_EQ(tr("设置").content(), "Settings");
    EXPECT_EQ(tr("没有这条的文本").content(), QStringLiteral("没有这条的文本"));
    // Switches inside the scope opened above, whose destructor still restores "zh" at the end.
    set_current_language_for_tests("fr");
    EXPECT_EQ(tr(" (主屏幕)").content(), QStringLiteral(" (Écran principal)"));
    EXPECT_EQ(tr("刷新失败：").content(), QStringLiteral("Échec de l'actualisation : "));
}

// A whole rich text document is one catalogue key. The translation may differ from it in the
// visible label only, or the text would lose its formatting.
TEST(I18nTest, StatusAreaDocumentKeepsItsMarkup) {
    const QString marker = QStringLiteral("SYSTEM STATUS AREA (动态文字框)");
    LanguageScope en("en");
    int found = 0;
    for (const QString& candidate : {QStringLiteral(
             "<!DOCTYPE HTML PUBLIC \"-//W3C//DTD HTML 4.0//EN\" \"http://www.w3.org/TR/REC-html40/strict.dtd\">\n"
             "<html><head><meta name=\"qrichtext\" content=\"1\" /><meta charset=\"utf-8\" /><style type=\"text/css\">\n"
             "p, li { white-space: pre-wrap; }\nhr { height: 1px; border-width: 0; }\n"
             "li.unchecked::marker { content: \"\\2610\"; }\nli.checked::marker { content: \"\\2612\"; }\n"
             "</style></head><body style=\" font-family:'Microsoft YaHei UI'; font-size:9pt; font-weight:400; "
             "font-style:normal;\">\n<p style=\" margin-top:0px; margin-bottom:0px; margin-left:0px; margin-right:0px; "
             "-qt-block-indent:0; text-indent:0px;\"><span style=\" font-family:'Segoe UI';\">SYSTEM STATUS AREA "
             "(动态文字框)</span></p></body></html>")}) {
        // The lookup is by exact text, so one changed character in the markup would miss. Checking
        // the length first tells a damaged literal from a missing entry.
        ASSERT_EQ(candidate.size(), 671);
        ASSERT_TRUE(catalog_contains(candidate));
        const QString english = tr(candidate).content();
        EXPECT_EQ(english, QString(candidate).replace(marker, "System status area"));
        ++found;
    }
    // Makes sure that the loop body ran, since an empty list would otherwise pass.
    EXPECT_EQ(found, 1);
}

TEST(I18nTest, CatalogueHoldsEveryEntryWithBothTranslations) {
    // The size is pinned, so adding or removing an entry means changing this number too.
    EXPECT_EQ(catalog_size(), 1614);
    const CatalogEntry* ok = catalog_lookup(QStringLiteral("确定"));
    ASSERT_NE(ok, nullptr);
    EXPECT_EQ(ok->en, "OK");
    EXPECT_EQ(ok->fr, "OK");
    // Two sources that differ by one space are separate entries with one translation.
    EXPECT_EQ(catalog_lookup(QStringLiteral("STT 引擎"))->en, catalog_lookup(QStringLiteral("STT引擎"))->en);
}

TEST(I18nTest, PlaceholdersOnlyWithValues) {
    // Without values the text is not formatted at all and the braces stay. With values, names that
    // the text does not use are ignored.
    EXPECT_EQ(tr("屏幕 {v0}").content(), QStringLiteral("屏幕 {v0}"));
    EXPECT_EQ(tr("屏幕 {v0}", {{"v0", "A"}, {"v9", "unused"}}).content(), QStringLiteral("屏幕 A"));
}

TEST(I18nTest, TranslatedValuesRenderInTheLanguageInForce) {
    const LocalizedText inner = tr("设置");
    // The inner text is stored as a value with its own source, not as a finished string, which
    // lets render() translate both levels.
    const LocalizedText outer = tr("屏幕 {v0}", {{"v0", inner}});
    EXPECT_EQ(outer.content(), QStringLiteral("屏幕 设置"));
    LanguageScope en("en");
    EXPECT_EQ(outer.content(), QStringLiteral("屏幕 设置"));  // content is fixed
    // render() looks up the source again in the language now in force, while content() keeps what
    // was made at creation.
    EXPECT_EQ(outer.render(), "Screen Settings");
    EXPECT_EQ(rendered(TextValue(outer)), "Screen Settings");
    EXPECT_EQ(rendered(TextValue(QStringLiteral("plain"))), "plain");
    EXPECT_EQ(rendered(TextValue(7)), "7");
}

TEST(I18nTest, TrOfTranslatedTextMergesValuesFromTheSource) {
    const LocalizedText first = tr("可用 {v0} 分钟 · 欠费 {v1} 分钟", {{"v0", 1}, {"v1", 2}});
    // The second call starts from the first one's source and values: v0 stays 1, and v1 is
    // replaced by 9.
    const LocalizedText second = tr(first, {{"v1", 9}});
    EXPECT_EQ(second.source(), first.source());
    EXPECT_EQ(second.content(), QStringLiteral("可用 1 分钟 · 欠费 9 分钟"));
    const JoinedText joined = first + QStringLiteral("!");
    // A joined text has no single source to fill, so the values are ignored and the content stays
    // as it was.
    EXPECT_EQ(tr(joined, {{"v0", 5}}).content(), joined.content());
}

TEST(I18nTest, JoinedTexts) {
    const JoinedText joined = QStringLiteral("» ") + tr("设置");
    EXPECT_EQ(joined.content(), QStringLiteral("» 设置"));
    // The separator goes through tr() as well. It has no English form, so it appears unchanged
    // between the translated and the plain part.
    const JoinedText list = join_text(tr("、"), {tr("设置"), QStringLiteral("x")});
    EXPECT_TRUE(JoinedText({}).content().isEmpty());
    LanguageScope en("en");
    EXPECT_EQ(joined.render(), "» Settings");
    EXPECT_EQ(list.render(), QStringLiteral("Settings、x"));
}

TEST(I18nTest, InterfaceTranslatorAnswersCatalogueTexts) {
    LanguageScope fr("fr");
    InterfaceTranslator translator;
    // A plain QTranslator with no file loaded reports itself as empty. This one draws on the
    // catalogue and must not.
    EXPECT_FALSE(translator.isEmpty());
    EXPECT_EQ(translator.translate("QMenuBar", "Preferences..."), QStringLiteral("Réglages…"));
    // The context plays no part in the lookup, so any name finds the entry.
    EXPECT_EQ(translator.translate("Any", "设置"), QStringLiteral("Réglages"));
    // A null string tells Qt that there is no translation, so it goes on to other translators or
    // to the source text.
    EXPECT_TRUE(translator.translate("Any", "Quit").isNull());
}

TEST(I18nTest, InitializeSwitchesAndAnnounces) {
    auto* app = QCoreApplication::instance();
    ASSERT_NE(events(), nullptr);
    EXPECT_EQ(events(), events());
    // The spy has to be connected before initialize(), or the announcement would be missed.
    QSignalSpy spy(events(), &LanguageEvents::changed);
    // The requested value is normalised first, so both the result and the signal carry "fr".
    EXPECT_EQ(initialize(app, QVariant(QStringLiteral("fr_FR"))), "fr");
    EXPECT_EQ(current_language(), "fr");
    ASSERT_EQ(spy.count(), 1);
    EXPECT_EQ(spy.at(0).at(0).toString(), "fr");
    // A second set-up without a language changes nothing.
    EXPECT_EQ(initialize(app), "fr");
    EXPECT_EQ(spy.count(), 1);
    // Goes through Qt's own lookup, which shows that initialize() installed the translator on the
    // application.
    EXPECT_EQ(QCoreApplication::translate("Ctx", "设置"), QStringLiteral("Réglages"));
    // Also puts the shared language back for the tests that follow.
    EXPECT_EQ(initialize(app, QVariant(QStringLiteral("zh"))), "zh");
    EXPECT_EQ(QCoreApplication::translate("Ctx", "设置"), QStringLiteral("设置"));
    // Without an application the request for "en" has no effect, and the language in force is
    // returned.
    EXPECT_EQ(initialize(nullptr, QVariant(QStringLiteral("en"))), "zh");
}

TEST(I18nTest, RegistryReappliesPlainObjectSlots) {
    QObject object;
    // A slot gives the registry a way to write the property and a way to read it back. Reading is
    // what reveals a value changed by someone else.
    auto slot = [&object] {
        TextSlot s;
        s.method = "setObjectName";
        s.key = "setObjectName";
        s.apply = [&object](const QString& v) { object.setObjectName(v); };
        s.read = [&object] { return object.objectName(); };
        return s;
    };
    const LocalizedText text = tr("设置");
    // The text is set by hand first; remembering it records what the property holds, so the two
    // must agree.
    object.setObjectName(text);
    remember(&object, &object, text, slot());
    EXPECT_TRUE(has_binding(&object, &object, "setObjectName"));
    {
        LanguageScope en("en");
        // Switching alone is not relied on to update the object. refresh() renders the bound text
        // in the language in force and applies it.
        refresh();
        EXPECT_EQ(object.objectName(), "Settings");
    }
    // Changed behind the registry: the next refresh leaves it and drops the binding.
    object.setObjectName("mine");
    refresh();
    EXPECT_EQ(object.objectName(), "mine");
    EXPECT_FALSE(has_binding(&object, &object, "setObjectName"));
    // Plain text on an object with no bindings registers nothing.
    QObject other;
    // The registry is shared by the process, so the count is compared with its earlier value and
    // not with a fixed number.
    const int before = registered_object_count();
    remember(&other, &other, TextValue(QStringLiteral("plain")), slot());
    EXPECT_EQ(registered_object_count(), before);
}
