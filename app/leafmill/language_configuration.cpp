/*
 * Validates language tags as UTF-8 before matching them against a pattern, and maps a tag's
 * lower-cased primary subtag to a script context through two fixed sets.
 */
#include "app/leafmill/language_configuration.h"

#include "app/leafmill/text.h"

#include <set>

namespace leafmill {

const Regex LANGUAGE_TAG(std::string_view("^[A-Za-z]{2,3}(?:-[A-Za-z0-9]{2,8})*$"), Regex::Options{.ucp = false});

bool is_language_tag(const std::string& tag) {
    if (!text::is_valid_utf8(tag)) return false;
    return LANGUAGE_TAG.full_match(text::to_u32(tag)).has_value();
}

std::optional<std::string> language_script_context(const std::string& language) {
    static const std::set<std::u32string> han = {U"cmn", U"yue", U"zh"};
    static const std::set<std::u32string> latin = {U"ca", U"da", U"de", U"en", U"es", U"fi", U"fr", U"id", U"it",
                                                   U"ms", U"nl", U"no", U"pl", U"pt", U"ro", U"sv", U"tr", U"vi"};
    const std::u32string whole = text::to_u32(language);
    // Without a hyphen find returns npos and the whole tag is the primary subtag. `zh-Hant` gives
    // `zh` and so HAN; a subtag in neither set gives no context.
    const std::u32string primary = text::to_lower(whole.substr(0, whole.find(U'-')));
    if (han.count(primary)) return std::string("HAN");
    if (latin.count(primary)) return std::string("LATIN");
    return std::nullopt;
}

}  // namespace leafmill
