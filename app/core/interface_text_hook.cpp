/*
 * Renders interface texts through one process-wide translator, then fills numbered placeholders.
 * The translator and its lock are function-local statics, so both are built on first use, even
 * from another file's static initialiser. Replacing the translator takes the write lock, rendering
 * the read lock.
 */
#include "app/core/interface_text_hook.h"

#include <QReadWriteLock>

namespace tarvo::core {

namespace {
QReadWriteLock& lock() {
    static QReadWriteLock l;
    return l;
}
InterfaceTranslator& translator() {
    static InterfaceTranslator t;
    return t;
}
}  // namespace

void set_interface_translator(InterfaceTranslator fn) {
    QWriteLocker locker(&lock());
    translator() = std::move(fn);
}

QString ui_text(const QString& source, const QStringList& values) {
    QString text;
    {
        QReadLocker locker(&lock());
        // Runs with the read lock held, so a translator must not call set_interface_translator
        // itself: the write lock would wait for this reader.
        text = translator() ? translator()(source) : source;
    }
    // One pass over the text, so a value that itself holds "{v1}" is not
    // filled again.
    if (values.isEmpty()) return text;
    QString out;
    out.reserve(text.size());
    for (qsizetype i = 0; i < text.size();) {
        if (text[i] == u'{' && i + 2 < text.size() && text[i + 1] == u'v') {
            qsizetype j = i + 2;
            while (j < text.size() && text[j].isDigit()) ++j;
            if (j > i + 2 && j < text.size() && text[j] == u'}') {
                // With values {"a", "b"}, "{v1}x" gives index 1, appends "b" and resumes at "x".
                // An index past the list leaves the placeholder as written.
                const int index = text.mid(i + 2, j - i - 2).toInt();
                if (index < values.size()) {
                    out += values[index];
                    i = j + 1;
                    continue;
                }
            }
        }
        out += text[i];
        ++i;
    }
    return out;
}

}  // namespace tarvo::core
