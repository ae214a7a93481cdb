/*
 * Resolves the editor download link in one pass: the trimmed session value, else the value taken
 * from the cached payload, else the built-in constant. The server value must pass the update
 * checker's allow-list, and the returned source label names the step that supplied the link. The
 * steps are not retried: a refused session value goes straight to the built-in page without
 * consulting the cache.
 */
#include "app/integrations/editor_download.h"

#include <QLoggingCategory>

#include "app/comm/userbackend/frontend_config.h"
#include "app/comm/userbackend/public_config_cache.h"
#include "app/core/update_checker.h"

Q_LOGGING_CATEGORY(lcEditorDownload, "app.integrations.editor_download")

namespace tarvo::integrations {

namespace {
std::optional<utils::Json> _read_cached_payload() { return comm::userbackend::read_public_config_cache(); }
}  // namespace

EditorDownloadLink resolve_editor_download_url(const comm::userbackend::FrontendConfig* session_config,
                                               const PublicConfigCacheReader& cache_reader) {
    // Built before the try block because the returns inside it and the one after the handler both
    // need it.
    const QString fallback = QString::fromLatin1(EDITOR_DOWNLOAD_FALLBACK_URL);
    try {
        std::optional<QString> candidate;
        QString source;
        // A session value made only of spaces counts as absent, so it leads to the cache rather
        // than to a refused link.
        if (session_config && session_config->editor_download_url &&
            !session_config->editor_download_url->trimmed().isEmpty()) {
            candidate = session_config->editor_download_url->trimmed();
            source = QString::fromLatin1(SOURCE_SESSION);
        } else {
            std::optional<utils::Json> payload;
            // This inner handler keeps a cache failure local: the payload stays unset, and the
            // code goes on to the branch for no server value instead of the outer handler.
            try {
                payload = cache_reader ? cache_reader() : _read_cached_payload();
            } catch (const std::exception& error) {
                qCDebug(lcEditorDownload).noquote()
                    << QStringLiteral("Reading the public-config cache for the editor download link failed") << error.what();
            }
            candidate = payload ? comm::userbackend::editor_download_url_from(*payload) : std::nullopt;
            source = QString::fromLatin1(SOURCE_CACHE);
        }
        if (!candidate) {
            qCInfo(lcEditorDownload).noquote()
                << QStringLiteral("Tarvo Editor download link: no server value; using fallback %1").arg(fallback);
            return {fallback, QString::fromLatin1(SOURCE_FALLBACK)};
        }
        if (core::update_checker::is_allowed_download_url(*candidate)) {
            qCInfo(lcEditorDownload).noquote()
                << QStringLiteral("Tarvo Editor download link: %1 (source=%2)").arg(*candidate, source);
            return {*candidate, source};
        }
        qCWarning(lcEditorDownload).noquote()
            << QStringLiteral("Tarvo Editor download link from %1 is not allowed (%2); using fallback %3")
                   .arg(source, *candidate, fallback);
    } catch (const std::exception& error) {
        qCWarning(lcEditorDownload).noquote()
            << QStringLiteral("Resolving the Tarvo Editor download link failed; using fallback") << error.what();
    }
    return {fallback, QString::fromLatin1(SOURCE_FALLBACK)};
}

}  // namespace tarvo::integrations
