/*
 * Converts between clock readings, local calendar fields and ISO 8601 text, and compares such
 * texts by time. Writing goes through LocalTimeParts, whichever source the time came from. Reading
 * gives an IsoInstant whose microseconds count from Julian day 0, so it has to pass through
 * iso_epoch_micros before it can be set beside a Unix time.
 */
#include "app/utils/iso_time.h"

#include <QDate>
#include <QTime>

#include "app/utils/unicode_text.h"

#include <chrono>
#include <ctime>

namespace tarvo::utils {

LocalTimeParts local_parts_of_epoch_ns(std::int64_t ns) {
    std::int64_t secs = ns / 1000000000;
    std::int64_t rem = ns % 1000000000;
    // Division truncates toward zero, so times before 1970 need a borrow: -1 ns gives 0 s and -1
    // ns, which becomes -1 s and 999999999 ns, and the microsecond field ends up as 999999.
    if (rem < 0) {
        rem += 1000000000;
        --secs;
    }
    const std::time_t t = static_cast<std::time_t>(secs);
    std::tm tm{};
    ::localtime_r(&t, &tm);
    LocalTimeParts p;
    p.year = tm.tm_year + 1900;
    p.month = tm.tm_mon + 1;
    p.day = tm.tm_mday;
    p.hour = tm.tm_hour;
    p.minute = tm.tm_min;
    p.second = tm.tm_sec;
    p.microsecond = static_cast<int>(rem / 1000);
    return p;
}

LocalTimeParts local_now_parts() {
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                        std::chrono::system_clock::now().time_since_epoch())
                        .count();
    return local_parts_of_epoch_ns(ns);
}

LocalTimeParts local_parts_of(const QDateTime& time) {
    const QDate d = time.date();
    const QTime t = time.time();
    return {d.year(), d.month(), d.day(), t.hour(), t.minute(), t.second(), t.msec() * 1000};
}

QString format_iso_local(const LocalTimeParts& p) {
    QString text = QStringLiteral("%1-%2-%3T%4:%5:%6")
                       .arg(p.year, 4, 10, QLatin1Char('0'))
                       .arg(p.month, 2, 10, QLatin1Char('0'))
                       .arg(p.day, 2, 10, QLatin1Char('0'))
                       .arg(p.hour, 2, 10, QLatin1Char('0'))
                       .arg(p.minute, 2, 10, QLatin1Char('0'))
                       .arg(p.second, 2, 10, QLatin1Char('0'));
    if (p.microsecond != 0) text += QStringLiteral(".%1").arg(p.microsecond, 6, 10, QLatin1Char('0'));
    return text;
}

QString format_iso_local(const QDateTime& local_time) {
    return format_iso_local(local_parts_of(local_time));
}

QString now_iso_local() { return format_iso_local(local_now_parts()); }

namespace {

// Reads exactly n ASCII digits and checks the length itself, so callers may pass a position past
// the end. On failure `out` is left unchanged.
bool digits(const QString& s, int pos, int n, int& out) {
    if (pos + n > s.size()) return false;
    int v = 0;
    for (int i = 0; i < n; ++i) {
        const QChar c = s[pos + i];
        if (c < QLatin1Char('0') || c > QLatin1Char('9')) return false;
        v = v * 10 + (c.unicode() - '0');
    }
    out = v;
    return true;
}

}  // namespace

std::optional<IsoInstant> parse_iso_datetime(const QString& s) {
    int y, mo, d;
    // The order matters: the length test must come before s[4] and s[7] are read.
    if (!digits(s, 0, 4, y) || s.size() < 10 || s[4] != QLatin1Char('-') || !digits(s, 5, 2, mo) ||
        s[7] != QLatin1Char('-') || !digits(s, 8, 2, d))
        return std::nullopt;
    // QDate rejects days that do not exist, such as 2024-02-30.
    const QDate date(y, mo, d);
    if (!date.isValid() || y < 1) return std::nullopt;
    int pos = 10;
    int h = 0, mi = 0, sec = 0;
    std::int64_t frac = 0;
    bool has_offset = false;
    int offset_min = 0;
    if (pos < s.size()) {
        if (s[pos] != QLatin1Char('T') && s[pos] != QLatin1Char(' ')) return std::nullopt;
        ++pos;
        // An hour alone is not enough; the minutes must follow. The length is checked before the
        // colon is read.
        if (!digits(s, pos, 2, h) || pos + 2 >= s.size() || s[pos + 2] != QLatin1Char(':') ||
            !digits(s, pos + 3, 2, mi))
            return std::nullopt;
        pos += 5;
        if (pos < s.size() && s[pos] == QLatin1Char(':')) {
            if (!digits(s, pos + 1, 2, sec)) return std::nullopt;
            pos += 3;
            if (pos < s.size() && (s[pos] == QLatin1Char('.') || s[pos] == QLatin1Char(','))) {
                ++pos;
                int n = 0;
                // Stops after six digits. A seventh is left in place and then fails as an
                // unexpected character below.
                while (pos < s.size() && s[pos].isDigit() && s[pos].unicode() < 128 && n < 6) {
                    frac = frac * 10 + (s[pos].unicode() - '0');
                    ++pos;
                    ++n;
                }
                if (n == 0) return std::nullopt;
                // Scales the fraction to microseconds: ".25" is read as 25 with two digits, and
                // four more factors of ten make 250000.
                for (int i = n; i < 6; ++i) frac *= 10;
            }
        }
        if (h > 23 || mi > 59 || sec > 59) return std::nullopt;
        if (pos < s.size()) {
            if (s[pos] == QLatin1Char('Z') && pos + 1 == s.size()) {
                has_offset = true;
                ++pos;
            } else if (s[pos] == QLatin1Char('+') || s[pos] == QLatin1Char('-')) {
                const int sign = s[pos] == QLatin1Char('-') ? -1 : 1;
                int oh, om;
                if (!digits(s, pos + 1, 2, oh) || pos + 3 >= s.size() ||
                    s[pos + 3] != QLatin1Char(':') || !digits(s, pos + 4, 2, om) || oh > 23 ||
                    om > 59)
                    return std::nullopt;
                has_offset = true;
                // "-05:30" becomes -330 minutes. The offset is subtracted below, so 09:30+02:00
                // turns into 07:30 UTC.
                offset_min = sign * (oh * 60 + om);
                pos += 6;
            } else {
                return std::nullopt;
            }
        }
        if (pos != s.size()) return std::nullopt;
    }
    IsoInstant out;
    const std::int64_t days = date.toJulianDay();
    const std::int64_t seconds = days * 86400 + h * 3600 + mi * 60 + sec - offset_min * 60;
    // 1970-01-02T00:00Z is Julian day 2440589, so this holds 2440589 * 86400 seconds in
    // microseconds, not one day.
    out.micros = seconds * 1000000 + frac;
    out.has_offset = has_offset;
    return out;
}

std::int64_t iso_epoch_micros(const IsoInstant& instant) {
    constexpr std::int64_t UNIX_EPOCH_JULIAN_DAY = 2440588;
    constexpr std::int64_t DAY_US = 86400LL * 1000000;
    std::int64_t days = instant.micros / DAY_US;
    std::int64_t rest = instant.micros % DAY_US;
    if (rest < 0) {
        rest += DAY_US;
        --days;
    }
    // For a value with an offset, moving the origin is enough: day 2440589 minus 2440588 leaves
    // one day, 86400000000 µs.
    if (instant.has_offset) return (days - UNIX_EPOCH_JULIAN_DAY) * DAY_US + rest;
    const std::int64_t secs = rest / 1000000;
    // A naive value needs the local time zone rules for its own date, which QDateTime applies. It
    // gets whole seconds only, as it stops at milliseconds, and the microseconds are added back
    // afterwards.
    const QDateTime local(QDate::fromJulianDay(days), QTime(int(secs / 3600), int(secs / 60 % 60), int(secs % 60)),
                          Qt::LocalTime);
    return local.toMSecsSinceEpoch() * 1000 + rest % 1000000;
}

bool iso_newer(const std::optional<QString>& a, const std::optional<QString>& b) {
    if (!a || !b || a->isEmpty() || b->isEmpty()) return false;
    const auto pa = parse_iso_datetime(*a);
    const auto pb = parse_iso_datetime(*b);
    // Equal times are not newer, so "2024-05-01" and "2024-05-01T00:00:00" give false both ways.
    // Naive values are compared as written, without time zone rules.
    if (pa && pb && pa->has_offset == pb->has_offset) return pa->micros > pb->micros;
    // A naive text against one with an offset also lands here: "2024-05-01T10:00" counts as newer
    // than "2024-05-01T09:00Z" because "1" sorts after "0".
    return compare_code_points(*a, *b) > 0;
}

}  // namespace tarvo::utils
