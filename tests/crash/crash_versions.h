#pragma once
// The generated versions of the crash-consistency test's scripts, shared by
// the child that writes them and the test that checks what survived.
#include <QString>
#include <QStringList>

namespace crash_versions {

inline QString initial_line(int cue) { return QStringLiteral("line %1").arg(cue + 1); }
inline QString edited_line(long long version) { return QStringLiteral("v%1").arg(version); }

// The cue that edit `version` changes; a stride coprime to most counts
// spreads the edits over the script.
inline int cue_of(long long version, int cues) { return static_cast<int>((version * 7919) % cues); }

// Every cue line of version `version`.
inline QStringList lines_of(long long version, int cues) {
    QStringList lines;
    for (int i = 0; i < cues; ++i) lines << initial_line(i);
    for (long long k = 1; k <= version; ++k) lines[cue_of(k, cues)] = edited_line(k);
    return lines;
}

}  // namespace crash_versions
