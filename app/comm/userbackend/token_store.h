#pragma once
// The credential store of a signed-in login: the StoredToken record kept
// only in the key store (one item on macOS, a chunked header, chunks and
// metadata elsewhere), the one-time migration and wipe of the legacy plain
// token file, and the logout intents whose marker folder blocks restoring a
// saved login until an explicit sign-in supersedes them. Every failure is a
// TokenStoreError; no path falls back to keeping a token in a plain file.
#include <QString>
#include <QStringList>
#include <exception>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/comm/userbackend/key_store.h"
#include "app/utils/json_bridge.h"

namespace tarvo::comm::userbackend {

inline constexpr const char* SERVICE_PREFIX = "Tarvo/auth";
inline constexpr const char* KEY_CREDENTIAL = "credential";
inline constexpr int CREDENTIAL_VERSION = 1;
inline constexpr const char* KEY_ACCESS_TOKEN = "access_token";
inline constexpr int TOKEN_CHUNK_CHARS = 1200;
inline constexpr int TOKEN_CHUNK_HEADER_VERSION = 2;
inline constexpr int TOKEN_CHUNK_PROBE_LIMIT = 64;
inline constexpr const char* KEY_META = "user_meta";
inline constexpr int LEGACY_TOKEN_FILE_SCHEMA = 1;

class TokenStoreError : public std::runtime_error {
public:
    explicit TokenStoreError(const std::string& what, std::exception_ptr cause = nullptr)
        : std::runtime_error(what), _cause(std::move(cause)) {}
    std::exception_ptr cause() const { return _cause; }

private:
    std::exception_ptr _cause;
};

struct StoredToken {
    QString access_token;
    std::optional<QString> refresh_token;
    std::optional<double> expires_at;
    std::optional<QString> user_id;
    std::optional<QString> nickname;
    double saved_at = 0.0;
    std::optional<QString> login_method;
    std::optional<QString> login_hint;

    bool is_expired(double leeway_seconds = 30.0) const;
    // Field name -> value, declaration order; an absent value is null.
    utils::Json to_mapping() const;
    // Missing members take their defaults; a member of the wrong kind
    // throws std::invalid_argument.
    static StoredToken from_mapping(const utils::Json& mapping);
    static const std::vector<std::string>& field_names();
};

// "access_token.{idx}"
std::string token_chunk_key(int index);
// Pieces of `chunk_chars` code points; empty text gives no piece.
QStringList _chunk_text(const QString& value, int chunk_chars);

bool _single_item_keychain();
// Test support: force the layout (true: one item); none: the platform's.
void set_single_item_keychain_for_tests(std::optional<bool> single_item);
bool _delete_refused(const KeyStoreDeleteError& error);
std::shared_ptr<KeyStore> _import_key_store();
QString _legacy_default_token_path();

// The marker folder of one backend, beside the legacy token file.
QString logout_marker_path(const std::optional<QString>& service_hint,
                           const std::optional<QString>& legacy_json_path = std::nullopt);
bool restore_is_blocked(const QString& path);
void record_logout_intent(const QString& path);
QStringList pending_logout_intents(const QString& path);

class TokenStore {
public:
    explicit TokenStore(const std::optional<QString>& service_hint = std::nullopt,
                        const std::optional<QString>& legacy_json_path = std::nullopt);

    const QString& service_name() const { return _service_name; }
    const QString& legacy_path() const { return _legacy_path; }
    const QString& logout_marker() const { return _logout_marker; }

    std::optional<StoredToken> load();
    // Stamps `token.saved_at`. Without `explicit_login`, refused while a
    // logout marker blocks restoring.
    void save(StoredToken& token, bool explicit_login = false,
              const std::optional<QStringList>& logout_intents = std::nullopt);
    void clear();

    std::optional<StoredToken> _load_from_key_store(bool migrate = false);
    std::optional<StoredToken> _load_single_item(KeyStore& layer);
    void _save_single_item(KeyStore& layer, const StoredToken& token);
    std::optional<StoredToken> _load_chunked(KeyStore& layer);
    std::optional<QString> _read_chunked_access_token(KeyStore& layer, const std::string& header_value);
    std::optional<StoredToken> _load_legacy_json();
    void _save_chunked(KeyStore& layer, const StoredToken& token, const utils::Json& metadata);
    bool _delete_token_chunks(KeyStore& layer, int probe_limit, std::vector<std::string>* refused = nullptr);
    void _purge_legacy_file(bool quiet);

private:
    QString _service_name;
    QString _legacy_path;
    QString _logout_marker;
};

}  // namespace tarvo::comm::userbackend
