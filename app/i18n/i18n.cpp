/*
 * Holds the language in force and carries out a switch to another one. tr() builds texts that keep
 * render_message as their renderer, and render_message reads the current language at each call, so
 * the same text can be rendered again after a switch. initialize() sets the language first, then
 * replaces the translators, applies the font, refreshes the bound texts and finally emits changed,
 * so listeners find the switch complete. The saved choice is read by initialize() when no language
 * is passed, but is written only by save_language().
 */
#include "app/i18n/i18n.h"

#include "app/i18n/bindings.h"
#include "app/i18n/catalog.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QLoggingCategory>
#include <QPointer>
#include <QRegularExpression>
#include <atomic>
#include <mutex>

Q_LOGGING_CATEGORY(lcI18n, "app.i18n")

namespace tarvo::i18n {
namespace {

// Guards g_language. The lock is not recursive, so it must not be held while a text is rendered.
std::mutex g_language_mutex;
QString g_language = QStringLiteral("zh");
std::function<void(QCoreApplication*, const QString&)> g_font_applier;

constexpr const char* TRANSLATORS_PROPERTY = "_tarvo_interface_translators";
constexpr const char* EVENTS_NAME = "_tarvo_language_events";

// Keeps the primary part of a language tag in lower case: " fr_CA " becomes "fr-ca" and then "fr".
QString part_code(const QString& text) {
    QString t = text.trimmed().toLower().replace(QLatin1Char('_'), QLatin1Char('-'));
    return t.section(QLatin1Char('-'), 0, 0);
}

bool is_code(const QString& code) {
    return code == QLatin1String("zh") || code == QLatin1String("en") || code == QLatin1String("fr");
}

const TextValue* find_value(const TextValues& values, const QString& name) {
    for (const auto& [key, value] : values) {
        if (key == name) {
            return &value;
        }
    }
    return nullptr;
}

// Text and translated values are rendered and then parsed, so "0.25" counts as a number; ok turns
// false when the parse fails.
double as_number(const TextValue& value, bool* ok) {
    *ok = true;
    if (auto p = std::get_if<long long>(&value.value)) {
        return static_cast<double>(*p);
    }
    if (auto p = std::get_if<double>(&value.value)) {
        return *p;
    }
    return rendered(value).toDouble(ok);
}

QString format_value(const TextValue& value, const QString& spec) {
    // Accepts one digit of precision followed by f or %. With ".1%" the value 0.256 gives "25.6%",
    // and with ".2f" the value 3 gives "3.00". Another spec, or a value that is no number, falls
    // back to the plain rendering.
    static const QRegularExpression fixed(QStringLiteral("^\\.(\\d)([f%])$"));
    if (spec.isEmpty()) {
        return rendered(value);
    }
    const auto m = fixed.match(spec);
    bool ok = false;
    double number = as_number(value, &ok);
    if (!m.hasMatch() || !ok) {
        return rendered(value);
    }
    const int decimals = m.captured(1).toInt();
    if (m.captured(2) == QLatin1String("%")) {
        return QString::number(number * 100.0, 'f', decimals) + QLatin1Char('%');
    }
    return QString::number(number, 'f', decimals);
}

// Copies the text between matches and appends each value to out, which is not scanned again, so a
// value that itself contains "{v1}" is shown literally. A placeholder without a value stays in the
// text as written.
QString fill_placeholders(const QString& text, const TextValues& values) {
    static const QRegularExpression placeholder(QStringLiteral("\\{(v\\d+)(?::([^{}]*))?\\}"));
    QString out;
    qsizetype last = 0;
    auto it = placeholder.globalMatch(text);
    while (it.hasNext()) {
        const auto m = it.next();
        out += QStringView(text).mid(last, m.capturedStart() - last);
        const TextValue* value = find_value(values, m.captured(1));
        if (value) {
            out += format_value(*value, m.captured(2));
        } else {
            // A caller that forgot a value still gets readable text.
            qCWarning(lcI18n) << "missing value" << m.captured(1) << "for" << text.left(60);
            out += m.captured(0);
        }
        last = m.capturedEnd();
    }
    out += QStringView(text).mid(last);
    return out;
}

}  // namespace

std::unique_ptr<QSettings> settings() {
    return std::make_unique<QSettings>(QStringLiteral("Pelsa"), QStringLiteral("Tarvo"));
}

// Falls back to "zh" for a missing, non-string or unsupported value: "en_GB" gives "en", "de"
// gives "zh".
QString normalize_language(const QVariant& value) {
    if (!value.isValid() || value.typeId() != QMetaType::QString) {
        return QStringLiteral("zh");
    }
    const QString code = part_code(value.toString());
    return is_code(code) ? code : QStringLiteral("zh");
}

QString system_language(const std::optional<QStringList>& ui_languages) {
    const QStringList list = ui_languages ? *ui_languages : QLocale::system().uiLanguages();
    // The first supported entry in order of preference wins: "de-DE", "fr-CH", "en-US" gives "fr".
    // Without a match the result is "en", unlike the "zh" of normalize_language().
    for (const QString& entry : list) {
        const QString code = part_code(entry);
        if (is_code(code)) {
            return code;
        }
    }
    return QStringLiteral("en");
}

QString saved_language(QSettings* store) {
    std::unique_ptr<QSettings> own;
    if (!store) {
        own = settings();
        store = own.get();
    }
    // Tested separately because an absent choice follows the system language, while a stored but
    // unsupported one becomes "zh".
    if (!store->contains(QLatin1String(LANGUAGE_KEY))) {
        return system_language();
    }
    return normalize_language(store->value(QLatin1String(LANGUAGE_KEY), QStringLiteral("zh")));
}

SaveLanguageResult save_language(const QString& code, QSettings* store) {
    if (!is_code(code)) {
        return SaveLanguageResult::Unsupported;
    }
    std::unique_ptr<QSettings> own;
    if (!store) {
        own = settings();
        store = own.get();
    }
    const QVariant previous = store->value(QLatin1String(LANGUAGE_KEY), QStringLiteral("zh"));
    store->setValue(QLatin1String(LANGUAGE_KEY), code);
    // setValue() alone may only change memory; the status tells about the write after a sync.
    store->sync();
    if (store->status() != QSettings::NoError) {
        store->setValue(QLatin1String(LANGUAGE_KEY), previous);
        return SaveLanguageResult::StorageError;
    }
    return SaveLanguageResult::Saved;
}

QString current_language() {
    std::lock_guard lock(g_language_mutex);
    return g_language;
}

void set_current_language_for_tests(const QString& code) {
    std::lock_guard lock(g_language_mutex);
    g_language = code;
}

QString render_message(const QString& source, const TextValues& values) {
    const QString language = current_language();
    QString text = source;
    if (language != QLatin1String("zh")) {
        // A source without an entry is shown untranslated.
        if (const CatalogEntry* entry = catalog_lookup(source)) {
            text = language == QLatin1String("en") ? entry->en : entry->fr;
        }
    }
    // Without values the text is returned as it is, so braces in it are neither interpreted nor
    // reported as missing.
    if (values.empty()) {
        return text;
    }
    return fill_placeholders(text, values);
}

LocalizedText tr(const QString& source, const TextValues& values) {
    return LocalizedText(source, values, &render_message);
}

LocalizedText tr(const char* source, const TextValues& values) { return tr(QString::fromUtf8(source), values); }

LocalizedText tr(const LocalizedText& source, const TextValues& values) {
    // A joined text has no single source to fill, so it comes back unchanged and the given values
    // are not used.
    if (source.is_joined()) {
        return source;
    }
    TextValues merged = source.values();
    // New values override those of the same name and the others are appended: v0=1, v1=2 merged
    // with v1=5, v2=7 gives v0=1, v1=5, v2=7.
    for (const auto& [name, value] : values) {
        bool replaced = false;
        for (auto& [own_name, own_value] : merged) {
            if (own_name == name) {
                own_value = value;
                replaced = true;
            }
        }
        if (!replaced) {
            merged.emplace_back(name, value);
        }
    }
    return LocalizedText(source.source(), std::move(merged), &render_message);
}

LanguageEvents* events() {
    QCoreApplication* app = QCoreApplication::instance();
    if (!app) {
        return nullptr;
    }
    if (auto* existing = app->findChild<LanguageEvents*>(QLatin1String(EVENTS_NAME), Qt::FindDirectChildrenOnly)) {
        return existing;
    }
    // Parented to the application, which deletes it and lets later calls find it by name.
    auto* made = new LanguageEvents(app);
    made->setObjectName(QLatin1String(EVENTS_NAME));
    return made;
}

void set_interface_font_applier(std::function<void(QCoreApplication*, const QString&)> applier) {
    g_font_applier = std::move(applier);
}

QString initialize(QCoreApplication* app, const std::optional<QVariant>& language, QSettings* store) {
    if (!app) {
        return current_language();
    }
    const QVariant listed = app->property(TRANSLATORS_PROPERTY);
    // The property doubles as the mark that setup has run, so a repeated call without a language
    // is harmless to a choice already made.
    if (listed.isValid() && !language) {
        return current_language();
    }
    // The old translators must go first, or they would pile up with each switch and keep answering
    // for the former language.
    for (const QVariant& v : listed.toList()) {
        if (auto* translator = qobject_cast<QTranslator*>(v.value<QObject*>())) {
            QCoreApplication::removeTranslator(translator);
            translator->deleteLater();
        }
    }
    const QString code = language ? normalize_language(*language) : saved_language(store);
    {
        // The scope ends the lock before refresh(), whose rendering calls current_language() and
        // would otherwise block on the same mutex.
        std::lock_guard lock(g_language_mutex);
        g_language = code;
    }
    QVariantList installed;
    auto* qt_translator = new QTranslator(app);
    const QString locale_name = code == QLatin1String("zh")   ? QStringLiteral("zh_CN")
                                : code == QLatin1String("en") ? QStringLiteral("en_US")
                                                              : QStringLiteral("fr_FR");
    if (qt_translator->load(QLocale(locale_name), QStringLiteral("qtbase"), QStringLiteral("_"),
                            QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
        QCoreApplication::installTranslator(qt_translator);
        installed.append(QVariant::fromValue<QObject*>(qt_translator));
    } else {
        delete qt_translator;
    }
    // Installed last because Qt asks the newest translator first: the catalogue answers before
    // qtbase does.
    auto* interface_translator = new InterfaceTranslator(app);
    QCoreApplication::installTranslator(interface_translator);
    installed.append(QVariant::fromValue<QObject*>(interface_translator));
    app->setProperty(TRANSLATORS_PROPERTY, installed);
    if (g_font_applier) {
        g_font_applier(app, code);
    }
    refresh();
    if (LanguageEvents* notifier = events()) {
        emit notifier->changed(code);
    }
    return code;
}

QString InterfaceTranslator::translate(const char* context, const char* source_text, const char*, int) const {
    const QString source = QString::fromUtf8(source_text);
    // This source text is looked up under another key, and the ellipsis is added after rendering.
    if (qstrcmp(context, "QMenuBar") == 0 && source == QLatin1String("Preferences...")) {
        return i18n::tr(QStringLiteral("设置")).render() + QChar(0x2026);
    }
    if (catalog_contains(source)) {
        return i18n::tr(source).render();
    }
    // A null string tells Qt to go on to the next translator; a non-null one would end the search.
    return {};
}

}  // namespace tarvo::i18n
