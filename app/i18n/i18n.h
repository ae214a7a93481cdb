#pragma once
// Interface language: which of "zh", "en", "fr" is in force, the user's saved
// choice, rendering of Chinese source texts through the catalogue, and the
// language switch that re-renders every bound text in place.
#include "app/i18n/localized_text.h"

#include <QObject>
#include <QSettings>
#include <QStringList>
#include <QTranslator>
#include <QVariant>
#include <array>
#include <functional>
#include <memory>
#include <optional>

class QCoreApplication;

namespace tarvo::i18n {

struct Language {
    const char* code;
    const char* native_name;
};
inline constexpr std::array<Language, 3> LANGUAGES{{{"zh", "简体中文"}, {"en", "English"}, {"fr", "Français"}}};
inline constexpr const char* LANGUAGE_KEY = "interface/language";

std::unique_ptr<QSettings> settings();

QString normalize_language(const QVariant& value);
QString system_language(const std::optional<QStringList>& ui_languages = std::nullopt);
QString saved_language(QSettings* store = nullptr);

enum class SaveLanguageResult { Saved, Unsupported, StorageError };
// Only the exact codes are accepted; a failed sync puts the old value back.
SaveLanguageResult save_language(const QString& code, QSettings* store = nullptr);

QString current_language();

// Translated text of a Chinese source with values v0..v5 by name.
LocalizedText tr(const QString& source, const TextValues& values = {});
LocalizedText tr(const LocalizedText& source, const TextValues& values = {});
LocalizedText tr(const char* source, const TextValues& values = {});

// The renderer of every translated text: catalogue lookup in the language in
// force, then placeholders filled when values are given.
QString render_message(const QString& source, const TextValues& values);

// Announces a completed language switch with the new code.
class LanguageEvents : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
signals:
    void changed(const QString& code);
};

// The application's notifier; nullptr without an application object.
LanguageEvents* events();

// Puts a language in force on `app`: Qt's own translations, the interface
// translator, the interface font, then re-renders bound texts and emits
// changed. Without a language on an application already set up it changes
// nothing. Returns the code in force.
QString initialize(QCoreApplication* app, const std::optional<QVariant>& language = std::nullopt,
                   QSettings* store = nullptr);

// The GUI layer applies the interface font of a language (Qt Gui is not
// available here); unset, no font is changed.
void set_interface_font_applier(std::function<void(QCoreApplication*, const QString& code)> applier);

// Answers Qt's own translation requests from the catalogue.
class InterfaceTranslator : public QTranslator {
    Q_OBJECT
public:
    using QTranslator::QTranslator;
    QString translate(const char* context, const char* source_text, const char* disambiguation = nullptr,
                      int n = -1) const override;
    bool isEmpty() const override { return false; }
};

// Test support: puts a language in force without an application.
void set_current_language_for_tests(const QString& code);

}  // namespace tarvo::i18n
