#pragma once
// The key-store access layer: one secret text by service name and item name
// (read, write, delete), a general error and a delete error. The platform
// key stores (Keychain, Credential Manager, Secret Service) sit behind it.
// On Linux the Secret Service is used when one answers; without a desktop
// secret service the layer is a per-user store file of our own, owner
// read/write only (0600) in a folder only the user may enter (0700), written
// atomically. Nothing of an item is ever logged.
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

namespace tarvo::comm::userbackend {

class KeyStoreError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Raised by remove. `cause_kind` is the platform's cause when there is one:
// "NotFound" when the item was missing, another kind when the store refused
// (the item still exists). Windows and Linux raise it only for a missing
// item, without a cause.
class KeyStoreDeleteError : public KeyStoreError {
public:
    explicit KeyStoreDeleteError(const std::string& what, std::optional<std::string> cause_kind = std::nullopt)
        : KeyStoreError(what), _cause_kind(std::move(cause_kind)) {}
    const std::optional<std::string>& cause_kind() const { return _cause_kind; }

private:
    std::optional<std::string> _cause_kind;
};

class KeyStore {
public:
    virtual ~KeyStore() = default;
    // None when there is no such item.
    virtual std::optional<std::string> read(const std::string& service, const std::string& item) = 0;
    virtual void write(const std::string& service, const std::string& item, const std::string& secret) = 0;
    // KeyStoreDeleteError when the item is missing (or refused).
    virtual void remove(const std::string& service, const std::string& item) = 0;
};

// The file-backed layer: one file per service (named by the SHA-256 of the
// service name) in `folder`.
class OwnerOnlyFileKeyStore : public KeyStore {
public:
    explicit OwnerOnlyFileKeyStore(std::string folder);
    std::optional<std::string> read(const std::string& service, const std::string& item) override;
    void write(const std::string& service, const std::string& item, const std::string& secret) override;
    void remove(const std::string& service, const std::string& item) override;
    std::string file_for(const std::string& service) const;

private:
    std::string _folder;
};

// The layer the credential store uses: the registered one, else the
// platform's default (made once, when first needed). None when the build
// has no layer.
std::shared_ptr<KeyStore> key_store_layer();
// Replaces the layer (tests, other platforms); nullptr restores the default.
void register_key_store(std::shared_ptr<KeyStore> layer);
// Makes the layer absent, as in a build without one (tests).
void set_key_store_absent_for_tests(bool absent);
// The platform's default: on Linux the Secret Service when it answers,
// otherwise the owner-only file layer in default_key_store_folder().
std::shared_ptr<KeyStore> make_default_key_store();
// $XDG_DATA_HOME/Tarvo/keystore, else ~/.local/share/Tarvo/keystore.
std::string default_key_store_folder();

}  // namespace tarvo::comm::userbackend
