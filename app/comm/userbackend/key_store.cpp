/*
 * Stores secrets by service and item, and hands out one shared store for the process.
 * key_store_layer picks it on first use: the Secret Service if reachable, else JSON files, one per
 * service. The file store reads the whole file, changes one item and replaces the file, all under
 * one mutex. A damaged file raises an error instead of reading as empty, so a write cannot replace
 * it.
 */
#include "app/comm/userbackend/key_store.h"

#include <QCryptographicHash>
#include <QLoggingCategory>
#include <QDir>
#include <QString>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>

#include "app/comm/userbackend/secret_service_key_store.h"
#include "app/utils/atomic_file.h"
#include "app/utils/json_bridge.h"
#include "app/utils/private_dir.h"

Q_LOGGING_CATEGORY(lcKeyStore, "app.comm.userbackend.token_store")

namespace tarvo::comm::userbackend {

namespace {
namespace fs = std::filesystem;

// The layer's own file size bound: a store file is a handful of items.
constexpr std::uintmax_t MAX_STORE_FILE_BYTES = 1024u * 1024u;

// One mutex for all instances, since two stores may name the same folder.
std::mutex& store_mutex() {
    static std::mutex mutex;
    return mutex;
}

utils::Json read_items(const std::string& file) {
    std::error_code ec;
    // The link itself is examined, not its target, so a symbolic link is refused as not regular. A
    // path that cannot be examined reads as empty.
    const auto status = fs::symlink_status(file, ec);
    if (ec || !fs::exists(status)) return utils::Json::object();
    if (!fs::is_regular_file(status)) throw KeyStoreError("key store file is not a regular file");
    // Exactly 1048576 bytes pass; one more is refused. The size is checked before the content is
    // loaded.
    if (fs::file_size(file, ec) > MAX_STORE_FILE_BYTES || ec) throw KeyStoreError("key store file is unreadable");
    std::ifstream in(file, std::ios::binary);
    if (!in) throw KeyStoreError("key store file cannot be opened");
    std::stringstream buffer;
    buffer << in.rdbuf();
    const std::string text = buffer.str();
    if (utils::json_nesting_exceeds(text)) throw KeyStoreError("key store file is damaged");
    utils::Json parsed;
    try {
        parsed = utils::Json::parse(text);
    } catch (const utils::Json::exception&) {
        // The parser's own message can quote file content, so it is not passed on.
        throw KeyStoreError("key store file is damaged");
    }
    if (!parsed.is_object() || !parsed.contains("items") || !parsed.at("items").is_object())
        throw KeyStoreError("key store file is damaged");
    // Checked here so that read() can take any item as text without a kind error.
    for (const auto& [name, value] : parsed.at("items").items())
        if (!value.is_string()) throw KeyStoreError("key store file is damaged");
    return parsed.at("items");
}

// The folder is made ready before the write. The service name goes into the record because the
// file name holds only its digest.
void write_items(const std::string& folder, const std::string& file, const std::string& service, const utils::Json& items) {
    const utils::PrivateDirResult dir = utils::ensure_private_dir(folder);
    if (!dir) throw KeyStoreError("key store folder unavailable: " + dir.error);
    utils::Json record = utils::Json::object();
    record["service"] = service;
    record["items"] = items;
    // Owner read/write only, replaced atomically.
    const utils::AtomicWriteResult written = utils::write_file_atomic(file, record.dump());
    if (!written) throw KeyStoreError("key store file cannot be written: " + written.error);
}

// Callers hold g_registry_mutex while they use this reference.
std::shared_ptr<KeyStore>& registered() {
    static std::shared_ptr<KeyStore> layer;
    return layer;
}
std::atomic<bool> g_absent{false};
std::mutex g_registry_mutex;
}  // namespace

OwnerOnlyFileKeyStore::OwnerOnlyFileKeyStore(std::string folder) : _folder(std::move(folder)) {}

// Hashing gives 64 hex digits for any service name, so slashes in it cannot change the path.
std::string OwnerOnlyFileKeyStore::file_for(const std::string& service) const {
    const QByteArray digest =
        QCryptographicHash::hash(QByteArray::fromStdString(service), QCryptographicHash::Sha256).toHex();
    return (fs::path(_folder) / (digest.toStdString() + ".json")).string();
}

std::optional<std::string> OwnerOnlyFileKeyStore::read(const std::string& service, const std::string& item) {
    std::lock_guard lock(store_mutex());
    const utils::Json items = read_items(file_for(service));
    const auto it = items.find(item);
    if (it == items.end()) return std::nullopt;
    return it->get<std::string>();
}

void OwnerOnlyFileKeyStore::write(const std::string& service, const std::string& item, const std::string& secret) {
    std::lock_guard lock(store_mutex());
    const std::string file = file_for(service);
    // Reading first keeps the service's other items.
    utils::Json items = read_items(file);
    items[item] = secret;
    write_items(_folder, file, service, items);
}

void OwnerOnlyFileKeyStore::remove(const std::string& service, const std::string& item) {
    std::lock_guard lock(store_mutex());
    const std::string file = file_for(service);
    utils::Json items = read_items(file);
    if (!items.contains(item)) throw KeyStoreDeleteError("Item not found");
    items.erase(item);
    // With items a and b, removing a rewrites the file and removing b deletes it; removing b again
    // throws KeyStoreDeleteError.
    if (items.empty()) {
        std::error_code ec;
        fs::remove(file, ec);
        if (ec) throw KeyStoreError("key store file cannot be removed: " + ec.message());
        return;
    }
    write_items(_folder, file, service, items);
}

std::string default_key_store_folder() {
    const QString data = qEnvironmentVariable("XDG_DATA_HOME");
    // A relative XDG_DATA_HOME is ignored: "/data" gives "/data/Tarvo/keystore", "data" the home
    // default.
    const QString root = !data.isEmpty() && QDir::isAbsolutePath(data)
                             ? data
                             : QDir::homePath() + QStringLiteral("/.local/share");
    return (root + QStringLiteral("/Tarvo/keystore")).toStdString();
}

std::shared_ptr<KeyStore> make_default_key_store() {
    if (secret_service_reachable()) return std::make_shared<SecretServiceKeyStore>();
    const std::string folder = default_key_store_folder();
    qCInfo(lcKeyStore).noquote() << QStringLiteral("no Secret Service answers; credentials go to the owner-only key-store folder %1")
                                        .arg(QString::fromStdString(folder));
    return std::make_shared<OwnerOnlyFileKeyStore>(folder);
}

std::shared_ptr<KeyStore> key_store_layer() {
    std::lock_guard lock(g_registry_mutex);
    if (g_absent.load()) return nullptr;
    // Built under the lock, so two threads cannot create two stores. The absent flag above
    // outranks even a registered store.
    if (!registered()) registered() = make_default_key_store();
    return registered();
}

void register_key_store(std::shared_ptr<KeyStore> layer) {
    std::lock_guard lock(g_registry_mutex);
    // Registering null makes the next key_store_layer call choose a default afresh.
    registered() = std::move(layer);
}

void set_key_store_absent_for_tests(bool absent) { g_absent.store(absent); }

}  // namespace tarvo::comm::userbackend
