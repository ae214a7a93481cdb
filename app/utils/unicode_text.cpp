/*
 * Classifies characters and trims, cuts, measures and compares text by whole code points, although
 * QString is indexed in UTF-16 units. The one-sided strips, the cuts and the comparison work on a
 * UTF-32 copy from to_code_points, where a lone surrogate has become U+FFFD. strip and is_blank
 * test UTF-16 units directly, and strip makes the copy only when the trimmed text holds a lone
 * surrogate. No state is kept between calls.
 */
#include "app/utils/unicode_text.h"

#include <QChar>
#include <QList>
#include <algorithm>

namespace tarvo::utils {

bool is_strip_space(char32_t c) {
    // Control characters and the line and paragraph separators are not in category Zs, so the test
    // below would miss them.
    if ((c >= 0x09 && c <= 0x0D) || (c >= 0x1C && c <= 0x1F) || c == 0x85 || c == 0x2028 ||
        c == 0x2029)
        return true;
    return QChar::category(c) == QChar::Separator_Space;
}

bool is_letter(char32_t c) {
    switch (QChar::category(c)) {
    case QChar::Letter_Uppercase:
    case QChar::Letter_Lowercase:
    case QChar::Letter_Titlecase:
    case QChar::Letter_Modifier:
    case QChar::Letter_Other:
        return true;
    default:
        return false;
    }
}

bool is_digit(char32_t c) {
    // digitValue also admits digits outside Nd, such as superscript two (U+00B2), whose value is
    // 2.
    return QChar::category(c) == QChar::Number_DecimalDigit || QChar::digitValue(c) >= 0;
}

bool is_numeric(char32_t c) {
    // One half (U+00BD) is Number_Other and passes here, though is_digit refuses it.
    const auto cat = QChar::category(c);
    return cat == QChar::Number_DecimalDigit || cat == QChar::Number_Letter ||
           cat == QChar::Number_Other;
}

std::u32string to_code_points(const QString& text) {
    const QList<uint> ucs4 = text.toUcs4();
    std::u32string out;
    out.reserve(static_cast<std::size_t>(ucs4.size()));
    for (uint c : ucs4) out.push_back(static_cast<char32_t>(c));
    return out;
}

qsizetype code_point_length(const QString& text) {
    qsizetype n = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        // A pair moves i twice but n once: an "a" and one emoji are 3 units and give 2. A lone
        // surrogate counts as one, as in to_code_points.
        if (text[i].isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate()) ++i;
        ++n;
    }
    return n;
}

// No white space lies outside the BMP, so a surrogate never strips and the
// ends can be trimmed on UTF-16 units. A lone surrogate in a trimmed text
// takes the code-point path, which spells it as U+FFFD.
namespace {
bool is_unit_space(QChar unit) { return !unit.isSurrogate() && is_strip_space(unit.unicode()); }

bool has_lone_surrogate(const QChar* begin, const QChar* end) {
    for (const QChar* p = begin; p < end; ++p) {
        if (p->isHighSurrogate() && p + 1 < end && (p + 1)->isLowSurrogate()) {
            ++p;
        } else if (p->isSurrogate()) {
            return true;
        }
    }
    return false;
}
}  // namespace

QString strip(const QString& text) {
    qsizetype begin = 0, end = text.size();
    while (begin < end && is_unit_space(text[begin])) ++begin;
    while (end > begin && is_unit_space(text[end - 1])) --end;
    // Text with nothing to trim is returned as it stands, lone surrogates included.
    if (begin == 0 && end == text.size()) return text;
    if (!has_lone_surrogate(text.constData() + begin, text.constData() + end)) return text.mid(begin, end - begin);
    const std::u32string cps = to_code_points(text);
    std::size_t first = 0, last = cps.size();
    while (first < last && is_strip_space(cps[first])) ++first;
    while (last > first && is_strip_space(cps[last - 1])) --last;
    return QString::fromUcs4(cps.data() + first, static_cast<qsizetype>(last - first));
}

// Unlike strip, this converts in every case, so a lone surrogate becomes U+FFFD even when nothing
// is trimmed.
QString strip_leading(const QString& text) {
    const std::u32string cps = to_code_points(text);
    std::size_t begin = 0;
    while (begin < cps.size() && is_strip_space(cps[begin])) ++begin;
    return QString::fromUcs4(cps.data() + begin, static_cast<qsizetype>(cps.size() - begin));
}

QString strip_trailing(const QString& text) {
    const std::u32string cps = to_code_points(text);
    std::size_t end = cps.size();
    while (end > 0 && is_strip_space(cps[end - 1])) --end;
    return QString::fromUcs4(cps.data(), static_cast<qsizetype>(end));
}

QString code_point_left(const QString& text, qsizetype count) {
    const std::u32string cps = to_code_points(text);
    // Clamping precedes the cast because a negative count would become a huge size_t. With 3 code
    // points, -1 gives 0 and 5 gives 3.
    const auto n = static_cast<std::size_t>(std::clamp<qsizetype>(count, 0, static_cast<qsizetype>(cps.size())));
    return QString::fromUcs4(cps.data(), static_cast<qsizetype>(n));
}

QString code_point_mid(const QString& text, qsizetype from) {
    const std::u32string cps = to_code_points(text);
    const auto n = static_cast<std::size_t>(std::clamp<qsizetype>(from, 0, static_cast<qsizetype>(cps.size())));
    return QString::fromUcs4(cps.data() + n, static_cast<qsizetype>(cps.size() - n));
}

// Empty text counts as blank.
bool is_blank(const QString& text) {
    for (const QChar unit : text)
        if (!is_unit_space(unit)) return false;
    return true;
}

int compare_code_points(const QString& a, const QString& b) {
    const std::u32string ua = to_code_points(a);
    const std::u32string ub = to_code_points(b);
    // Lone surrogates are U+FFFD by now, so strings that differ only in those compare equal.
    return ua.compare(ub) < 0 ? -1 : (ua == ub ? 0 : 1);
}

QString html_escaped(const QString& text) {
    QString out;
    for (const QChar c : text) {
        // Each unit is read once from the input, so the ampersand of an inserted entity is not
        // escaped again.
        switch (c.unicode()) {
        case '&': out += QStringLiteral("&amp;"); break;
        case '<': out += QStringLiteral("&lt;"); break;
        case '>': out += QStringLiteral("&gt;"); break;
        case '"': out += QStringLiteral("&quot;"); break;
        case '\'': out += QStringLiteral("&#x27;"); break;
        default: out += c;
        }
    }
    return out;
}

}  // namespace tarvo::utils
