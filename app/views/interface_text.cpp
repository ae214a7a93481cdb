#include "app/views/interface_text.h"

#include <QRegularExpression>

namespace tarvo::views {

QString tr(const QString& source, const QStringList& values) {
    if (values.isEmpty()) return source;
    // One pass, so a value that itself reads "{v1}" is not expanded again.
    static const QRegularExpression placeholder(QStringLiteral("\\{v(\\d+)\\}"));
    QString text;
    qsizetype last = 0;
    auto it = placeholder.globalMatch(source);
    while (it.hasNext()) {
        const auto match = it.next();
        const qsizetype n = match.captured(1).toLongLong();
        text += source.mid(last, match.capturedStart() - last);
        text += n < values.size() ? values.at(n) : match.captured(0);
        last = match.capturedEnd();
    }
    text += source.mid(last);
    return text;
}

}  // namespace tarvo::views
