#pragma once
// Per-user association of .qivs scripts with the console: four keys under
// HKEY_CURRENT_USER\Software\Classes. Registering writes only what differs;
// unregistering removes only keys that still carry this program's values.
// The shell's own per-user choice is never touched. Off Windows the three
// public operations do nothing and succeed (the bundle or desktop file
// declares the type there).
#include <QString>
#include <map>
#include <optional>
#include <utility>
#include <vector>

namespace tarvo::platforms {

inline constexpr const char* CLASSES_ROOT = "Software\\Classes";
inline constexpr const char* SCRIPT_ICON_FILENAME = "pelsa-script-icon.ico";

// The registry as the association needs it: default values of keys below
// HKEY_CURRENT_USER. The Windows form calls the registry API; the memory
// form serves every other platform and the tests.
class RegistryBackend {
public:
    virtual ~RegistryBackend() = default;
    virtual std::optional<QString> read_default(const QString& subkey) = 0;
    // Creates the key and its missing parents.
    virtual bool write_default(const QString& subkey, const QString& value) = 0;
    // Deletes a key that has no subkeys; false when it has some or fails.
    virtual bool delete_key(const QString& subkey) = 0;
    virtual bool key_exists(const QString& subkey) = 0;
    virtual bool key_is_empty(const QString& subkey) = 0;  // no subkeys, no values
    virtual void notify_shell() = 0;
};

class MemoryRegistry : public RegistryBackend {
public:
    std::optional<QString> read_default(const QString& subkey) override;
    bool write_default(const QString& subkey, const QString& value) override;
    bool delete_key(const QString& subkey) override;
    bool key_exists(const QString& subkey) override;
    bool key_is_empty(const QString& subkey) override;
    void notify_shell() override { ++notifications; }

    std::map<QString, std::optional<QString>> keys;  // subkey -> default value
    int writes = 0;
    int notifications = 0;
};

// The four keys and their expected default values, in order.
std::vector<std::pair<QString, QString>> expected_association_values(const QString& executable, const QString& icon);
QString open_command(const QString& executable);
QString icon_source(const QString& icon_path);

bool register_association(RegistryBackend& registry, const std::vector<std::pair<QString, QString>>& expected);
bool unregister_association(RegistryBackend& registry, const std::vector<std::pair<QString, QString>>& expected);
bool is_association_registered(RegistryBackend& registry, const std::vector<std::pair<QString, QString>>& expected);

bool register_qivs_file_association();
bool unregister_qivs_file_association();
bool is_qivs_association_registered();

}  // namespace tarvo::platforms
