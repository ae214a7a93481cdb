#pragma once
// Local ISO 8601 time stamps as the console stores them (manifests, the
// catalogue): no UTC offset, microseconds only when they are not zero; and
// a reader of the ISO 8601 forms these stores accept back.
#include <QDateTime>
#include <QString>
#include <cstdint>
#include <optional>

namespace tarvo::utils {

// Local wall-clock time broken into fields, with real microseconds (QDateTime
// stops at milliseconds).
struct LocalTimeParts {
    int year = 1970, month = 1, day = 1, hour = 0, minute = 0, second = 0, microsecond = 0;
};
LocalTimeParts local_now_parts();
LocalTimeParts local_parts_of(const QDateTime& time);  // fields as they stand, no zone change
LocalTimeParts local_parts_of_epoch_ns(std::int64_t ns_since_epoch);

// "2024-05-01T09:30:15.250000", or "2024-05-01T09:30:15" at a whole second.
QString format_iso_local(const LocalTimeParts& parts);
QString format_iso_local(const QDateTime& local_time);
QString now_iso_local();

// A parsed ISO 8601 date or date-time. Naive values count microseconds from
// the civil epoch as written; values with an offset are converted to UTC.
struct IsoInstant {
    std::int64_t micros = 0;
    bool has_offset = false;
};

// Accepts YYYY-MM-DD, optionally followed by "T" or a space and HH:MM,
// HH:MM:SS or HH:MM:SS.f (1 to 6 fraction digits), then optionally "Z" or
// a numeric offset ±HH:MM. Anything else (also surrounding white space)
// gives no value.
std::optional<IsoInstant> parse_iso_datetime(const QString& text);

// The instant in microseconds since the Unix epoch: a value with an offset
// by that offset, a naive value read as local time.
std::int64_t iso_epoch_micros(const IsoInstant& instant);

// Whether `a` is later than `b`: false when either is absent or empty; by
// time when both parse and are comparable (both naive or both with offset),
// otherwise by code-point order of the texts.
bool iso_newer(const std::optional<QString>& a, const std::optional<QString>& b);

}  // namespace tarvo::utils
