// Validation of the announcement document and its items.
#include <QLoggingCategory>
#include <charconv>
#include <unordered_set>

#include "app/core/announcements.h"
#include "app/core/announcements_private.h"
#include "app/core/update_checker.h"

// Checks a parsed JSON announcement document and turns its items into AnnouncementEntry values.
// validate_document judges the outer shape and throws, while parse_entries walks the list and
// hands each item to parse_entry, which reads the fields through small helpers. A broken rule
// inside an item throws AnnouncementValidationError through fail, and parse_entries catches it per
// item, so one bad item is logged and skipped while the rest still load. parse_entries does not
// look at the schema version, so a caller that depends on it must run validate_document first.
Q_LOGGING_CATEGORY(lcAnnouncements, "app.core.announcements")

namespace tarvo::core {

using Json = nlohmann::ordered_json;

namespace {

// Callers need no return after this, since it always throws. The message is stored as UTF-8, which
// is why the catch sites read what() back with fromUtf8.
[[noreturn]] void fail(const QString& message) { throw AnnouncementValidationError(message.toStdString()); }

bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }
bool is_ascii_alnum(char c) {
    return is_ascii_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// A missing key, an explicit null and a parent that is not an object all give nullptr, so "link":
// null means the same as no link. The pointer refers into the object and must not outlive it.
const Json* member(const Json& object, const char* key) {
    if (!object.is_object()) return nullptr;
    const auto it = object.find(key);
    if (it == object.end() || it->is_null()) return nullptr;
    return &*it;
}

// Accepts 1 to 64 ASCII characters. Bytes of a multi-byte UTF-8 character match none of the
// ranges, so non-ASCII ids are refused.
bool is_id(const std::string& s) {
    if (s.empty() || s.size() > 64) return false;
    for (char c : s)
        if (!(is_ascii_alnum(c) || c == '.' || c == '_' || c == '-')) return false;
    return true;
}

// Takes two or three lowercase letters, then any number of '-' subtags of 2 to 8 letters or
// digits. "zh-Hans" passes with subtag length 4; "ZH" stops at i = 0 and "zh-" has a subtag of
// length 0, so both fail.
bool is_language_code(const std::string& s) {
    std::size_t i = 0;
    while (i < s.size() && s[i] >= 'a' && s[i] <= 'z') ++i;
    if (i < 2 || i > 3) return false;
    while (i < s.size()) {
        if (s[i] != '-') return false;
        std::size_t j = ++i;
        while (j < s.size() && is_ascii_alnum(s[j])) ++j;
        if (j - i < 2 || j - i > 8) return false;
        i = j;
    }
    return true;
}

// The comma expressions set the reason and yield false in one statement. The month check must come
// before the table lookup, which indexes with month - 1.
bool days_valid(int year, int month, int day, QString* why) {
    static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (year < 1 || year > 9999) return *why = QStringLiteral("year %1 is out of range").arg(year), false;
    if (month < 1 || month > 12) return *why = QStringLiteral("month must be in 1..12"), false;
    // 2000 is a leap year through the 400 rule and 1900 is not, so February ends on day 29 and day
    // 28 respectively.
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    const int limit = days[month - 1] + (month == 2 && leap ? 1 : 0);
    if (day < 1 || day > limit) return *why = QStringLiteral("day is out of range for month"), false;
    return true;
}

// Counts days from 1970-01-01 in the Gregorian calendar, negative for earlier dates. It does no
// checking, so the date must have passed days_valid.
std::int64_t days_from_civil(int y, unsigned m, unsigned d) {
    // The year is taken to start in March, which puts the leap day at its very end; January and
    // February therefore belong to the previous year.
    y -= m <= 2;
    const int era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // For 1970-01-01, y becomes 1969, era 4, yoe 369, doy 306 and doe 135080; 4 * 146097 + 135080
    // is 719468, so the result is 0.
    return static_cast<std::int64_t>(era) * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

std::optional<Instant> optional_timestamp(const Json& item, const char* key) {
    const Json* value = member(item, key);
    if (!value) return std::nullopt;
    try {
        return parse_timestamp(*value);
    } catch (const AnnouncementValidationError& error) {
        // Rethrows with the key in front, since parse_timestamp does not know which field it
        // reads: "start_at: hour must be in 0..23".
        fail(QString::fromLatin1(key) + QStringLiteral(": ") + QString::fromUtf8(error.what()));
    }
}

// Every entry is checked, not just 'zh', so one bad translation rejects the whole field. Pairs
// keep the order of the document because ordered_json iterates in insertion order.
LanguageMap parse_localized(const Json& value, const QString& field, int max_chars) {
    if (!value.is_object()) fail(field + QStringLiteral(" must be an object of language -> text"));
    if (!value.contains("zh")) fail(field + QStringLiteral(" must contain 'zh'"));
    LanguageMap result;
    for (auto it = value.begin(); it != value.end(); ++it) {
        const QString key = QString::fromStdString(it.key());
        if (!is_language_code(it.key())) fail(field + QStringLiteral(" has invalid language code ") + update_checker::quoted(key));
        if (!it->is_string() || is_blank_text(QString::fromStdString(it->get<std::string>())))
            fail(field + QLatin1Char('.') + key + QStringLiteral(" must be a non-empty string"));
        const QString text = QString::fromStdString(it->get<std::string>());
        // Length is counted in code points, not UTF-16 units, so an emoji outside the basic plane
        // counts as one character rather than two.
        if (static_cast<int>(text.toStdU32String().size()) > max_chars)
            fail(field + QLatin1Char('.') + key + QStringLiteral(" exceeds %1 characters").arg(max_chars));
        result.pairs.emplace_back(key, text);
    }
    return result;
}

std::optional<QString> optional_version(const Json& item, const char* key) {
    const Json* value = member(item, key);
    if (!value) return std::nullopt;
    // The type test comes first because get<std::string>() throws a JSON type error on other
    // types, which parse_entries does not catch.
    if (!value->is_string() || !is_version_form(value->get<std::string>()))
        fail(QString::fromLatin1(key) + QStringLiteral(" must be a dotted numeric string: ") + quoted_value(*value));
    return QString::fromStdString(value->get<std::string>());
}

// Absent or null gives nullopt, which stays distinct from a set. An empty list is refused, so a
// returned set holds at least one value.
std::optional<IdSet> optional_subset(const Json& item, const char* key, std::initializer_list<const char*> allowed) {
    const Json* value = member(item, key);
    if (!value) return std::nullopt;
    if (!value->is_array() || value->empty()) fail(QString::fromLatin1(key) + QStringLiteral(" must be null or a non-empty list"));
    IdSet result;
    for (const Json& element : *value) {
        bool ok = false;
        if (element.is_string())
            for (const char* a : allowed) ok = ok || element.get<std::string>() == a;
        if (!ok) fail(QString::fromLatin1(key) + QStringLiteral(" contains unsupported value ") + quoted_value(element));
        result.insert(QString::fromStdString(element.get<std::string>()));
    }
    return result;
}

// to_chars gives the shortest text that reads back as the same double. A whole number such as 3
// comes out as "3" and gets ".0" added, while "1e+20" already has an 'e' and is left alone.
QString float_repr(double value) {
    if (std::isnan(value)) return QStringLiteral("nan");
    if (std::isinf(value)) return value > 0 ? QStringLiteral("inf") : QStringLiteral("-inf");
    char buffer[64];
    const auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
    std::string text(buffer, ec == std::errc() ? end : buffer);
    if (text.find_first_of(".en") == std::string::npos) text += ".0";
    return QString::fromStdString(text);
}

}  // namespace

bool is_announcement_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0d) || (c >= 0x1c && c <= 0x20) || c == 0x85 || c == 0xa0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200a) || c == 0x2028 || c == 0x2029 || c == 0x202f || c == 0x205f || c == 0x3000;
}

// Empty text counts as blank, because the loop finds no character to object to.
bool is_blank_text(const QString& text) {
    for (char32_t c : text.toStdU32String())
        if (!is_announcement_space(c)) return false;
    return true;
}

QString strip_announcement_space(const QString& text) {
    const std::u32string s = text.toStdU32String();
    std::size_t b = 0, e = s.size();
    while (b < e && is_announcement_space(s[b])) ++b;
    while (e > b && is_announcement_space(s[e - 1])) --e;
    return QString::fromStdU32String(s.substr(b, e - b));
}

// need_digit is true at the start and after each dot, so a dot needs a digit before it and the
// text must end in one. "1.20.3" passes; ".1", "1..2" and "1." fail.
bool is_version_form(const std::string& s) {
    if (s.empty()) return false;
    bool need_digit = true;
    for (char c : s) {
        if (is_ascii_digit(c)) need_digit = false;
        else if (c == '.' && !need_digit) need_digit = true;
        else return false;
    }
    return !need_digit;
}

// Renders a JSON value for error messages with None, True and False as the words for null and
// booleans. Arrays and objects recurse, so [1, null] prints as [1, None].
QString quoted_value(const Json& value) {
    switch (value.type()) {
        case Json::value_t::null: return QStringLiteral("None");
        case Json::value_t::boolean: return value.get<bool>() ? QStringLiteral("True") : QStringLiteral("False");
        case Json::value_t::number_integer: return QString::number(value.get<std::int64_t>());
        case Json::value_t::number_unsigned: return QString::number(value.get<std::uint64_t>());
        case Json::value_t::number_float: return float_repr(value.get<double>());
        case Json::value_t::string: return update_checker::quoted(QString::fromStdString(value.get<std::string>()));
        case Json::value_t::array: {
            QStringList parts;
            for (const Json& e : value) parts << quoted_value(e);
            return QLatin1Char('[') + parts.join(QStringLiteral(", ")) + QLatin1Char(']');
        }
        case Json::value_t::object: {
            QStringList parts;
            for (auto it = value.begin(); it != value.end(); ++it)
                parts << update_checker::quoted(QString::fromStdString(it.key())) + QStringLiteral(": ") + quoted_value(*it);
            return QLatin1Char('{') + parts.join(QStringLiteral(", ")) + QLatin1Char('}');
        }
        default: return QStringLiteral("None");
    }
}

Instant parse_timestamp(const Json& value) {
    if (!value.is_string()) fail(QStringLiteral("timestamp must be a string"));
    const std::string s = value.get<std::string>();
    // Throws through fail, so the code after a refuse() call can rely on the condition just
    // checked.
    const auto refuse = [&] { fail(QStringLiteral("timestamp must be UTC ISO 8601 ending in Z: ") + quoted_value(value)); };
    // YYYY-MM-DDTHH:MM:SS[.f{1,6}]Z, ASCII digits only, whole string.
    if (s.size() < 20) refuse();
    static const char pattern[] = "dddd-dd-ddTdd:dd:dd";
    for (std::size_t i = 0; i < 19; ++i)
        if (pattern[i] == 'd' ? !is_ascii_digit(s[i]) : s[i] != pattern[i]) refuse();
    std::size_t i = 19;
    std::string fraction;
    if (s[i] == '.') {
        ++i;
        while (i < s.size() && is_ascii_digit(s[i])) fraction.push_back(s[i++]);
        if (fraction.empty() || fraction.size() > 6) refuse();
    }
    // Z must be the last character, so trailing text is refused. When a fraction ran to the end of
    // the string, i equals s.size() and the first test stops s[i] from being used.
    if (i != s.size() - 1 || s[i] != 'Z') refuse();
    const auto num = [&](std::size_t at, std::size_t n) { return std::stoi(s.substr(at, n)); };
    const int year = num(0, 4), month = num(5, 2), day = num(8, 2), hour = num(11, 2), minute = num(14, 2),
              second = num(17, 2);
    QString why;
    if (!days_valid(year, month, day, &why)) fail(why);
    if (hour > 23) fail(QStringLiteral("hour must be in 0..23"));
    if (minute > 59) fail(QStringLiteral("minute must be in 0..59"));
    if (second > 59) fail(QStringLiteral("second must be in 0..59"));
    // Padding on the right turns the fraction into microseconds: ".5" becomes "500000", and no
    // fraction becomes "000000".
    fraction.resize(6, '0');
    const std::int64_t micros = std::stoll(fraction);
    const std::int64_t days = days_from_civil(year, static_cast<unsigned>(month), static_cast<unsigned>(day));
    // The result is microseconds since 1970-01-01 UTC. The sum is 64-bit because days is, so the
    // multiplications do not overflow an int.
    return Instant{((days * 24 + hour) * 60 + minute) * 60 * 1000000LL + second * 1000000LL + micros};
}

// Returns false instead of throwing, and parse_entry turns that into the error. With an empty host
// list no URL passes.
bool is_allowed_link_url(const Json& url, const QStringList& allowed_hosts) {
    if (!url.is_string()) return false;
    const QString text = QString::fromStdString(url.get<std::string>());
    if (text.isEmpty()) return false;
    // Whitespace is refused anywhere in the URL, not trimmed, since parse_entry stores the string
    // exactly as it was written.
    for (char32_t c : text.toStdU32String())
        if (c < 0x20 || is_announcement_space(c) || c == U'\\') return false;
    const std::optional<update_checker::UrlAuthority> a = update_checker::split_url_authority(text);
    if (!a) return false;
    if (a->has_authority) {
        // A non-ASCII authority must not gain URL delimiters under NFKC.
        const int start = text.indexOf(QStringLiteral("//")) + 2;
        int end = start;
        while (end < text.size() && text[end] != u'/' && text[end] != u'?' && text[end] != u'#') ++end;
        const QString authority = text.mid(start, end - start);
        bool ascii = true;
        for (QChar c : authority) ascii = ascii && c.unicode() < 0x80;
        if (!ascii) {
            const QString normal = authority.normalized(QString::NormalizationForm_KC);
            // Counts are compared, not mere presence, because a ':' before a port is legitimate. A
            // fullwidth solidus U+FF0F normalizes to '/', raising that count from 0 to 1, so the
            // URL is refused.
            for (QChar d : {u'/', u'?', u'#', u'@', u':'})
                if (normal.count(d) > authority.count(d)) return false;
        }
    }
    if (a->scheme != QLatin1String("https") || a->has_userinfo) return false;
    if (a->port_number != -1 && a->port_number != 443) return false;
    const QString host = a->host.toLower();
    if (host.isEmpty()) return false;
    for (const QString& entry : allowed_hosts) {
        const QString allowed = strip_announcement_space(entry).toLower();
        if (!allowed.isEmpty() && allowed == host) return true;
    }
    return false;
}

// Builds a complete entry or throws at the first broken rule, so the order of the checks decides
// which error is logged.
AnnouncementEntry parse_entry(const Json& item, const QStringList& allowed_link_hosts) {
    if (!item.is_object()) fail(QStringLiteral("announcement must be an object"));
    AnnouncementEntry entry;
    const Json* id = member(item, "id");
    if (!id || !id->is_string() || !is_id(id->get<std::string>()))
        fail(QStringLiteral("invalid id ") + (id ? quoted_value(*id) : QStringLiteral("None")));
    entry.id = QString::fromStdString(id->get<std::string>());
    const Json* level = member(item, "level");
    if (!level || !level->is_string() || (level->get<std::string>() != LEVEL_INFO && level->get<std::string>() != LEVEL_IMPORTANT))
        fail(QStringLiteral("invalid level ") + (level ? quoted_value(*level) : QStringLiteral("None")));
    entry.level = QString::fromStdString(level->get<std::string>());
    // This check guarantees that the optional below holds a value before it is dereferenced.
    if (!member(item, "published_at")) fail(QStringLiteral("published_at is required"));
    entry.published_at = *optional_timestamp(item, "published_at");
    // The contains test is needed because operator[] on a const object must not be given a missing
    // key. A missing title becomes null, which parse_localized refuses as not being an object.
    entry.title = parse_localized(item.contains("title") ? item["title"] : Json(), QStringLiteral("title"), TITLE_MAX_CHARS);
    entry.body = parse_localized(item.contains("body") ? item["body"] : Json(), QStringLiteral("body"), BODY_MAX_CHARS);
    entry.start_at = optional_timestamp(item, "start_at");
    entry.end_at = optional_timestamp(item, "end_at");
    // Equal times are refused as an empty window, whereas equal minimum and maximum versions are
    // accepted below.
    if (entry.start_at && entry.end_at && !(*entry.start_at < *entry.end_at))
        fail(QStringLiteral("start_at must be earlier than end_at"));
    entry.min_version = optional_version(item, "min_version");
    entry.max_version = optional_version(item, "max_version");
    if (entry.min_version && entry.max_version &&
        update_checker::compare_versions(*entry.min_version, *entry.max_version) > 0)
        fail(QStringLiteral("min_version must not be greater than max_version"));
    entry.platforms = optional_subset(item, "platforms", {"win32", "darwin"});
    entry.editions = optional_subset(item, "editions", {"internal", "release"});
    // A link is optional, but once present it needs an allowed url; its label may be left out.
    if (const Json* link = member(item, "link")) {
        if (!link->is_object()) fail(QStringLiteral("link must be null or an object"));
        const Json* url = member(*link, "url");
        if (!url || !is_allowed_link_url(*url, allowed_link_hosts))
            fail(QStringLiteral("link.url is not an allowed https link: ") + (url ? quoted_value(*url) : QStringLiteral("None")));
        entry.link_url = QString::fromStdString(url->get<std::string>());
        if (const Json* label = member(*link, "label"))
            entry.link_label = parse_localized(*label, QStringLiteral("link.label"), LINK_LABEL_MAX_CHARS);
    }
    return entry;
}

// Unlike member, find keeps an explicit null visible here, and it fails the type tests. A
// schema_version written as a float or a string is refused too.
void validate_document(const Json& document) {
    if (!document.is_object()) fail(QStringLiteral("Announcements document must be a JSON object"));
    const auto version = document.find("schema_version");
    const bool integer = version != document.end() && (version->is_number_integer() || version->is_number_unsigned());
    if (!integer || version->get<std::int64_t>() != SCHEMA_VERSION)
        fail(QStringLiteral("Unsupported announcements schema_version ") +
             (version == document.end() ? QStringLiteral("None") : quoted_value(*version)));
    const auto items = document.find("announcements");
    if (items == document.end() || !items->is_array()) fail(QStringLiteral("announcements must be a list"));
}

std::vector<AnnouncementEntry> parse_entries(const Json& document, const QStringList& allowed_link_hosts) {
    const QStringList hosts = allowed_link_hosts;
    std::vector<AnnouncementEntry> entries;
    const Json* items = member(document, "announcements");
    if (!items || !items->is_array() || items->empty()) return entries;
    std::size_t count = items->size();
    // The cap applies to raw positions before validation, so invalid items and duplicates use up
    // places and later items do not move up.
    if (count > static_cast<std::size_t>(MAX_ITEMS)) {
        qCWarning(lcAnnouncements).noquote()
            << QStringLiteral("Announcements document has %1 items; only the first %2 are used").arg(count).arg(MAX_ITEMS);
        count = MAX_ITEMS;
    }
    std::unordered_set<std::string> seen;
    for (std::size_t index = 0; index < count; ++index) {
        AnnouncementEntry entry;
        try {
            entry = parse_entry((*items)[index], hosts);
        } catch (const AnnouncementValidationError& error) {
            qCWarning(lcAnnouncements).noquote()
                << QStringLiteral("Skipping invalid announcement #%1: %2").arg(index).arg(QString::fromUtf8(error.what()));
            continue;
        } catch (const update_checker::InvalidVersion& error) {
            // Versions already passed the version form; kept for safety.
            qCWarning(lcAnnouncements).noquote()
                << QStringLiteral("Skipping invalid announcement #%1: %2").arg(index).arg(QString::fromUtf8(error.what()));
            continue;
        }
        // Ids are recorded only after an item parses, so an invalid item does not reserve its id.
        // Among valid items with the same id, the first one wins.
        if (!seen.insert(entry.id.toStdString()).second) {
            qCWarning(lcAnnouncements).noquote() << QStringLiteral("Skipping announcement #%1: duplicate id %2")
                                                        .arg(index)
                                                        .arg(update_checker::quoted(entry.id));
            continue;
        }
        entries.push_back(std::move(entry));
    }
    return entries;
}

}  // namespace tarvo::core
