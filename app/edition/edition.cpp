/*
 * Works out which edition, capture stage and distribution channel is running, and answers the
 * feature switches from that. The functions without arguments pass BUILD_EDITION to the
 * *_for_build rules, where a release build takes edition and stage from constants and other builds
 * may consult the environment. The channel comes first from the Info.plist of the bundle around
 * the executable. The only state kept between calls is a small mutex-guarded memo of plist
 * channels.
 */
#include "app/edition/edition.h"

#include "app/edition/plist_reader.h"
#include "app/i18n/i18n.h"
#include "app/utils/packaged_runtime.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <list>
#include <mutex>
#include <utility>

namespace tarvo::edition {
namespace {

constexpr int PLIST_MEMO_LIMIT = 4;  // least recently used path is dropped

// Ordered by last use, so the back is the entry to drop. An empty channel is a stored answer like
// the others.
struct PlistMemo {
    std::mutex mutex;
    std::list<std::pair<QString, QString>> entries;  // most recent first
};

PlistMemo& memo() {
    static PlistMemo m;
    return m;
}

// applicationFilePath needs an application object. Before one exists the /proc link is resolved
// instead; where there is no such link the result is empty.
QString running_executable() {
    if (QCoreApplication::instance()) {
        return QCoreApplication::applicationFilePath();
    }
    return QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath();
}

}  // namespace

QString normalized_env(const char* name) { return qEnvironmentVariable(name).trimmed().toLower(); }

// The environment can turn an internal build into a release one, but not the reverse: with
// "internal" built in, TARVO_EDITION=" Release " gives "release".
QString edition_for_build(const QString& build_edition) {
    if (build_edition == QLatin1String(RELEASE)) {
        return QString::fromLatin1(RELEASE);
    }
    return normalized_env(ENV_EDITION) == QLatin1String(RELEASE) ? QString::fromLatin1(RELEASE)
                                                                 : QString::fromLatin1(INTERNAL);
}

QString capture_stage_for_build(const QString& build_edition) {
    if (build_edition == QLatin1String(RELEASE)) {
        return QString::fromLatin1(CUE_CAPTURE_STAGE);
    }
    const QString stage = normalized_env(ENV_CAPTURE_STAGE);
    for (const char* known : {STAGE_OFF, STAGE_COLLECT, STAGE_UPLOAD}) {
        if (stage == QLatin1String(known)) {
            return stage;
        }
    }
    return QString::fromLatin1(CUE_CAPTURE_STAGE);
}

QString channel_for_build(const QString& build_edition, const QString& info_plist_path) {
    if (!info_plist_path.isEmpty()) {
        const QString sealed = plist_channel(info_plist_path);
        // Empty means the plist settles nothing and the rules below decide. A sealed value wins
        // over TARVO_CHANNEL even in an internal build.
        if (!sealed.isEmpty()) {
            return sealed;
        }
    }
    if (build_edition == QLatin1String(RELEASE)) {
        return QString::fromLatin1(DIRECT);
    }
    return normalized_env(ENV_CHANNEL) == QLatin1String(MAS) ? QString::fromLatin1(MAS)
                                                             : QString::fromLatin1(DIRECT);
}

QString bundle_info_plist(const QString& executable_path) {
    if (!utils::is_packaged()) {
        return {};
    }
    return bundle_info_plist_of(executable_path);
}

QString bundle_info_plist_of(const QString& executable_path) {
    if (executable_path.isEmpty()) {
        return {};
    }
    // Links are followed first, so a start through a symlink still finds the real bundle. A
    // missing file gives an empty path.
    const QString resolved = QFileInfo(executable_path).canonicalFilePath();
    if (resolved.isEmpty()) {
        return {};
    }
    QDir dir = QFileInfo(resolved).dir();
    if (dir.dirName() != QLatin1String("MacOS")) {
        return {};
    }
    QDir contents = dir;
    if (!contents.cdUp() || contents.dirName() != QLatin1String("Contents")) {
        return {};
    }
    return contents.filePath(QStringLiteral("Info.plist"));
}

// The lock is not held while the file is read, so slow disk work does not block other callers.
QString plist_channel(const QString& path) {
    auto& m = memo();
    {
        std::lock_guard lock(m.mutex);
        for (auto it = m.entries.begin(); it != m.entries.end(); ++it) {
            if (it->first == path) {
                // Splicing moves the node without copying it, so `it` stays valid for the return.
                m.entries.splice(m.entries.begin(), m.entries, it);
                return it->second;
            }
        }
    }
    // Stays empty when the file cannot be opened or parsed, or the key is missing, not a string or
    // unknown. That is memoised too, so a later change to the file goes unseen while the entry
    // lasts.
    QString outcome;
    QFile file(path);
    if (file.open(QIODevice::ReadOnly)) {
        const auto value = read_plist_key(file.readAll(), QString::fromLatin1(CHANNEL_PLIST_KEY));
        if (value && value->found) {
            const QString text = value->is_string ? value->text.trimmed().toLower() : QString();
            if (text == QLatin1String(DIRECT) || text == QLatin1String(MAS)) {
                outcome = text;
            }
        }
    }
    std::lock_guard lock(m.mutex);
    // Another thread may have stored this path since the lookup; removing it first keeps one entry
    // per path.
    m.entries.remove_if([&](const auto& e) { return e.first == path; });
    m.entries.emplace_front(path, outcome);
    while (m.entries.size() > PLIST_MEMO_LIMIT) {
        m.entries.pop_back();
    }
    return outcome;
}

void clear_plist_memo_for_tests() {
    std::lock_guard lock(memo().mutex);
    memo().entries.clear();
}

QString current_edition() { return edition_for_build(QString::fromLatin1(BUILD_EDITION)); }
bool is_release_edition() { return current_edition() == QLatin1String(RELEASE); }
bool ticketing_enabled() { return !is_release_edition(); }
bool ai_tracking_enabled() { return !is_release_edition(); }
bool full_cue_timing_capture_enabled() { return !is_release_edition(); }
QString cue_capture_stage() { return capture_stage_for_build(QString::fromLatin1(BUILD_EDITION)); }
// Offered in the release edition only, where full_cue_timing_capture_enabled is false. An internal
// build gets here with TARVO_EDITION=release, and its stage then follows TARVO_CAPTURE_STAGE.
bool cue_capture_offered() {
    return is_release_edition() && cue_capture_stage() != QLatin1String(STAGE_OFF);
}
bool cue_capture_default_on() { return cue_capture_offered(); }
bool cue_capture_upload_enabled() {
    return is_release_edition() && cue_capture_stage() == QLatin1String(STAGE_UPLOAD);
}

QString distribution_channel() {
    return channel_for_build(QString::fromLatin1(BUILD_EDITION), bundle_info_plist(running_executable()));
}
bool is_mas() { return distribution_channel() == QLatin1String(MAS); }
// macOS sets this variable for sandboxed processes. The answer does not depend on edition or
// channel.
bool is_sandboxed() { return !qEnvironmentVariable(ENV_SANDBOX).trimmed().isEmpty(); }
bool self_update_enabled() { return !is_mas(); }
QString update_check_target() {
    return QString::fromLatin1(is_mas() ? UPDATE_TARGET_APP_STORE : UPDATE_TARGET_WEBSITE);
}
bool editor_download_offer_enabled() { return !is_mas(); }
bool online_service_in_process() { return is_mas(); }
bool webview_login_in_process() { return is_mas(); }
bool beta_wording_visible() { return !is_mas(); }
bool preview_features_visible() { return !is_mas(); }
bool apple_login_required_with_third_party() { return is_mas(); }

i18n::LocalizedText ticket_beta_notice() {
    return i18n::tr(QStringLiteral("票根功能内测中，如果您需要定制票根，请访问") +
                    QLatin1String(MAKER_WEBSITE_HOST) + QStringLiteral("联系我们"));
}

i18n::LocalizedText ai_subtitle_beta_notice() {
    return i18n::tr(QStringLiteral("该功能内测中，如果您对使用AI字幕追踪感兴趣，请访问") +
                    QLatin1String(MAKER_WEBSITE_HOST) + QStringLiteral("联系我们"));
}

}  // namespace tarvo::edition
