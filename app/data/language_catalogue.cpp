/*
 * Turns the many spellings of a language code into one catalogue code and finds the name to show
 * for it. Two constant tables hold the data: lower-case aliases, and the catalogue of names and
 * codes. The display and ISO lookups first pass their input through normalize_language_code and
 * then compare exactly, so a new spelling needs adding in one place only. Unknown codes are passed
 * through and not rejected.
 */
#include "app/data/language_catalogue.h"

#include "app/i18n/i18n.h"
#include "app/utils/unicode_text.h"

namespace tarvo::data {

namespace {
// Keys must be in lower case, because the lookup compares them with lowered input; values must be
// spelled exactly as in the catalogue, or the later name lookup would miss them.
const std::vector<std::pair<QString, QString>>& code_aliases() {
    static const std::vector<std::pair<QString, QString>> aliases = {
        {QStringLiteral("zh"), QStringLiteral("cmn-Hans")},
        {QStringLiteral("zh-cn"), QStringLiteral("cmn-Hans")},
        {QStringLiteral("zh_cn"), QStringLiteral("cmn-Hans")},
        {QStringLiteral("cmn-hans"), QStringLiteral("cmn-Hans")},
        {QStringLiteral("zh-hans"), QStringLiteral("cmn-Hans")},
        {QStringLiteral("zh-tw"), QStringLiteral("cmn-Hant")},
        {QStringLiteral("zh_tw"), QStringLiteral("cmn-Hant")},
        {QStringLiteral("cmn-hant"), QStringLiteral("cmn-Hant")},
        {QStringLiteral("zh-hant"), QStringLiteral("cmn-Hant")},
    };
    return aliases;
}
}  // namespace

// Built once, on the first call. The names double as the keys handed to i18n::tr, so changing one
// also changes which translation is looked up.
const std::vector<LanguageItem>& supported_language_items() {
    static const std::vector<LanguageItem> items = {
        {QStringLiteral("简体中文"), QStringLiteral("cmn-Hans")},
        {QStringLiteral("繁体中文"), QStringLiteral("cmn-Hant")},
        {QStringLiteral("英语"), QStringLiteral("en")},
        {QStringLiteral("法语"), QStringLiteral("fr")},
        {QStringLiteral("德语"), QStringLiteral("de")},
        {QStringLiteral("西班牙语"), QStringLiteral("es")},
        {QStringLiteral("意大利语"), QStringLiteral("it")},
        {QStringLiteral("日语"), QStringLiteral("ja")},
        {QStringLiteral("韩语"), QStringLiteral("ko")},
        {QStringLiteral("俄语"), QStringLiteral("ru")},
        {QStringLiteral("葡萄牙语"), QStringLiteral("pt")},
        {QStringLiteral("阿拉伯语"), QStringLiteral("ar")},
        {QStringLiteral("印地语"), QStringLiteral("hi")},
        {QStringLiteral("泰语"), QStringLiteral("th")},
        {QStringLiteral("越南语"), QStringLiteral("vi")},
    };
    return items;
}

utils::OrderedMap<QString, QString> supported_language_map() {
    utils::OrderedMap<QString, QString> map;
    for (const auto& [name, code] : supported_language_items()) map.set(name, code);
    return map;
}

// Tries the original marker, then the aliases, then the catalogue, ignoring case and outer spaces:
// " ZH_cn " gives "cmn-Hans" and "EN" gives "en". Unset or blank input gives an empty string.
QString normalize_language_code(const std::optional<QString>& lang_code) {
    const QString trimmed = utils::strip(lang_code.value_or(QString()));
    if (trimmed.isEmpty()) return {};
    const QString lower = trimmed.toLower();
    if (lower == ORIGINAL_LANGUAGE_CODE) return ORIGINAL_LANGUAGE_CODE;
    for (const auto& [alias, code] : code_aliases())
        if (alias == lower) return code;
    for (const auto& item : supported_language_items())
        if (item.second.toLower() == lower) return item.second;
    // An unknown code is trimmed but keeps its case: " Nl " comes back as "Nl".
    return trimmed;
}

// Compares exactly, so the code must be normalised first; "EN" would find nothing.
std::optional<QString> catalogue_language_name(const QString& normalized_code) {
    for (const auto& [name, item_code] : supported_language_items())
        if (item_code == normalized_code) return name;
    return std::nullopt;
}

// A code outside the catalogue is shown in capitals, so "nl" gives "NL"; an unset code gives an
// empty string.
QString get_language_display_name(const std::optional<QString>& lang_code) {
    const QString code = normalize_language_code(lang_code);
    if (code == ORIGINAL_LANGUAGE_CODE) return i18n::tr(QStringLiteral("原始语言"));
    if (const auto name = catalogue_language_name(code)) return i18n::tr(*name);
    return code.toUpper();
}

// Makes the same choices in the same order as get_language_display_name; a change to one belongs
// in the other too.
i18n::TextValue get_language_display_text(const std::optional<QString>& lang_code) {
    const QString code = normalize_language_code(lang_code);
    if (code == ORIGINAL_LANGUAGE_CODE) return i18n::tr(QStringLiteral("原始语言"));
    if (const auto name = catalogue_language_name(code)) return i18n::tr(*name);
    return code.toUpper();
}

QString get_language_combo_label(const std::optional<QString>& lang_code) {
    const QString code = normalize_language_code(lang_code);
    if (code == ORIGINAL_LANGUAGE_CODE) return i18n::tr(QStringLiteral("原始语言"));
    // The code is normalised a second time inside this call, which does not change it.
    const QString name = get_language_display_name(code);
    if (!name.isEmpty()) return name;
    // Reached for blank input, which is returned as it was given: "  " stays "  ", and an unset
    // code gives an empty string.
    return lang_code.value_or(QString());
}

// Both Chinese scripts become "zh", so the step cannot be reversed: "cmn-Hant" gives "zh", which
// normalises to "cmn-Hans". Other codes, including "original", come back merely normalised.
QString to_iso639(const std::optional<QString>& lang_code) {
    const QString code = normalize_language_code(lang_code);
    if (code == QStringLiteral("cmn-Hans") || code == QStringLiteral("cmn-Hant"))
        return QStringLiteral("zh");
    return code;
}

}  // namespace tarvo::data
