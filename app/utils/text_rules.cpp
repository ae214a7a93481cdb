/*
 * White-space stripping, cutting, counting and ordering of text by Unicode code point, although
 * QString stores UTF-16 units. The functions walk the text through two private readers, one
 * forward and one backward, that return a code point and its width of 1 or 2 units. Advancing by
 * that width keeps surrogate pairs whole.
 */
#include "app/utils/text_rules.h"

#include <QChar>
#include <QStringView>
#include <algorithm>

namespace tarvo::utils {

bool is_strip_space(char32_t cp) {
    // Listed by hand because control characters and the line and paragraph separators are not in
    // the category Separator_Space tested below.
    if ((cp >= 0x09 && cp <= 0x0D) || (cp >= 0x1C && cp <= 0x1F) || cp == 0x85 ||
        cp == 0x2028 || cp == 0x2029) {
        return true;
    }
    return QChar::category(cp) == QChar::Separator_Space;
}

namespace {
// Code point starting at i, and its width in UTF-16 units.
char32_t code_point_at(const QString& text, qsizetype i, int* width) {
    const QChar c = text.at(i);
    // A surrogate without its partner falls through and counts as one code point of width 1, so
    // malformed text still advances.
    if (c.isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate()) {
        *width = 2;
        return QChar::surrogateToUcs4(c, text.at(i + 1));
    }
    *width = 1;
    return c.unicode();
}

// Needs end >= 1, since it reads the unit just before end.
char32_t code_point_before(const QString& text, qsizetype end, int* width) {
    const QChar c = text.at(end - 1);
    if (c.isLowSurrogate() && end >= 2 && text.at(end - 2).isHighSurrogate()) {
        *width = 2;
        return QChar::surrogateToUcs4(text.at(end - 2), c);
    }
    *width = 1;
    return c.unicode();
}
}  // namespace

QString strip_text(const QString& text) {
    qsizetype begin = 0;
    qsizetype end = text.size();
    int width = 1;
    while (begin < end && is_strip_space(code_point_at(text, begin, &width))) begin += width;
    while (end > begin && is_strip_space(code_point_before(text, end, &width))) end -= width;
    // For all-blank text begin has reached end, so the result is empty.
    return text.mid(begin, end - begin);
}

QString strip_leading(const QString& text) {
    qsizetype begin = 0;
    int width = 1;
    while (begin < text.size() && is_strip_space(code_point_at(text, begin, &width))) begin += width;
    return text.mid(begin);
}

QString strip_trailing(const QString& text) {
    qsizetype end = text.size();
    int width = 1;
    while (end > 0 && is_strip_space(code_point_before(text, end, &width))) end -= width;
    return text.left(end);
}

namespace {
// UTF-16 offset of the code point at position `count` (clamped).
qsizetype unit_offset(const QString& text, qsizetype count) {
    // For "a" and U+1F600, count 2 gives offset 3; a larger count stops at the text's size.
    qsizetype i = 0;
    int width = 1;
    for (qsizetype n = 0; n < count && i < text.size(); ++n) {
        code_point_at(text, i, &width);
        i += width;
    }
    return i;
}
}  // namespace

QString code_point_left(const QString& text, qsizetype count) {
    return text.left(unit_offset(text, std::max<qsizetype>(0, count)));
}

QString code_point_mid(const QString& text, qsizetype from) {
    return text.mid(unit_offset(text, std::max<qsizetype>(0, from)));
}

qsizetype code_point_count(const QString& text) {
    qsizetype count = 0;
    int width = 1;
    for (qsizetype i = 0; i < text.size(); i += width) {
        code_point_at(text, i, &width);
        ++count;
    }
    return count;
}

int compare_code_points(const QString& a, const QString& b) {
    qsizetype i = 0;
    qsizetype j = 0;
    int wa = 1;
    int wb = 1;
    while (i < a.size() && j < b.size()) {
        const char32_t ca = code_point_at(a, i, &wa);
        const char32_t cb = code_point_at(b, j, &wb);
        if (ca != cb) return ca < cb ? -1 : 1;
        i += wa;
        j += wb;
    }
    // One text is a prefix of the other here; the shorter sorts first.
    if (i < a.size()) return 1;
    if (j < b.size()) return -1;
    return 0;
}

}  // namespace tarvo::utils
