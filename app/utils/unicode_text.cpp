#include "app/utils/unicode_text.h"

#include <QChar>
#include <QList>
#include <algorithm>

namespace tarvo::utils {

bool is_strip_space(char32_t c) {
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
    return QChar::category(c) == QChar::Number_DecimalDigit || QChar::digitValue(c) >= 0;
}

bool is_numeric(char32_t c) {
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
        if (text[i].isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate()) ++i;
        ++n;
    }
    return n;
}

QString strip(const QString& text) {
    const std::u32string cps = to_code_points(text);
    std::size_t begin = 0, end = cps.size();
    while (begin < end && is_strip_space(cps[begin])) ++begin;
    while (end > begin && is_strip_space(cps[end - 1])) --end;
    if (begin == 0 && end == cps.size()) return text;
    return QString::fromUcs4(cps.data() + begin, static_cast<qsizetype>(end - begin));
}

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
    const auto n = static_cast<std::size_t>(std::clamp<qsizetype>(count, 0, static_cast<qsizetype>(cps.size())));
    return QString::fromUcs4(cps.data(), static_cast<qsizetype>(n));
}

QString code_point_mid(const QString& text, qsizetype from) {
    const std::u32string cps = to_code_points(text);
    const auto n = static_cast<std::size_t>(std::clamp<qsizetype>(from, 0, static_cast<qsizetype>(cps.size())));
    return QString::fromUcs4(cps.data() + n, static_cast<qsizetype>(cps.size() - n));
}

bool is_blank(const QString& text) {
    for (char32_t c : to_code_points(text))
        if (!is_strip_space(c)) return false;
    return true;
}

int compare_code_points(const QString& a, const QString& b) {
    const std::u32string ua = to_code_points(a);
    const std::u32string ub = to_code_points(b);
    return ua.compare(ub) < 0 ? -1 : (ua == ub ? 0 : 1);
}

}  // namespace tarvo::utils
