/*
 * Builds the registry keys and default values that tie the script extension to this program, and
 * writes, removes or checks them through a RegistryBackend. One list from
 * expected_association_values feeds all three operations, and unregistering reads it by position,
 * so its order matters. On Windows the public functions run these shared routines on
 * WindowsRegistry; elsewhere they return true at once. MemoryRegistry holds the same keys in a
 * map, lower-cased because registry key names ignore case.
 */
#include "platforms/file_association.h"

#include "app/persistence/script_file_format.h"
#include "app/utils/packaged_runtime.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QLoggingCategory>
#ifdef Q_OS_WIN
#include <shlobj.h>
#include <windows.h>
#endif

Q_LOGGING_CATEGORY(lcFileAssociation, "app.utils.file_association")

namespace tarvo::platforms {
namespace {

// Shared by the expected list and by the in-between keys that unregistering adds, so both name the
// same tree.
QString progid_key() { return QString::fromLatin1(CLASSES_ROOT) + QLatin1Char('\\') + persistence::WINDOWS_PROGID; }

#ifdef Q_OS_WIN
QString default_icon_path() {
    // The icon lies in the assets of the application package beside the program.
    const QString path =
        QDir(utils::application_package_dir()).filePath(QStringLiteral("assets/") + QLatin1String(SCRIPT_ICON_FILENAME));
    // canonicalFilePath is empty when the file does not exist; the cleaned path then stands in, so
    // the value is still a usable string.
    const QString resolved = QFileInfo(path).canonicalFilePath();
    return resolved.isEmpty() ? QDir::cleanPath(path) : resolved;
}

// Worked out afresh on each call from the running executable. Once the program has moved, the
// stored command no longer matches, so a check gives false and registering rewrites it.
std::vector<std::pair<QString, QString>> current_expected() {
    return expected_association_values(QCoreApplication::applicationFilePath(), default_icon_path());
}

class WindowsRegistry : public RegistryBackend {
public:
    // A missing key, a key without a default value and a value too long for the buffer all read as
    // nullopt, which equals no expected value.
    std::optional<QString> read_default(const QString& subkey) override {
        HKEY key = nullptr;
        if (RegOpenKeyExW(HKEY_CURRENT_USER, reinterpret_cast<LPCWSTR>(subkey.utf16()), 0, KEY_READ, &key) != ERROR_SUCCESS) {
            return std::nullopt;
        }
        wchar_t buffer[4096];
        // Counted in bytes both ways: 8192 going in, and the bytes stored coming out, hence the
        // division by the character size below.
        DWORD size = sizeof(buffer);
        DWORD type = 0;
        const LSTATUS status = RegQueryValueExW(key, nullptr, nullptr, &type, reinterpret_cast<LPBYTE>(buffer), &size);
        RegCloseKey(key);
        if (status != ERROR_SUCCESS) {
            return std::nullopt;
        }
        // The stored size normally counts the terminating null, so the text is cut at the first
        // null. "abc" comes back as 8 bytes, 4 characters, and is cut to 3; otherwise it would not
        // equal the expected value.
        return QString::fromWCharArray(buffer, static_cast<int>(size / sizeof(wchar_t))).section(QChar(0), 0, 0);
    }
    bool write_default(const QString& subkey, const QString& value) override {
        HKEY key = nullptr;
        if (RegCreateKeyExW(HKEY_CURRENT_USER, reinterpret_cast<LPCWSTR>(subkey.utf16()), 0, nullptr, 0, KEY_WRITE,
                            nullptr, &key, nullptr) != ERROR_SUCCESS) {
            return false;
        }
        // REG_SZ data must include its terminating null in the byte count: "abc" gives (3 + 1) * 2
        // = 8.
        const LSTATUS status = RegSetValueExW(key, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.utf16()),
                                              static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
        RegCloseKey(key);
        return status == ERROR_SUCCESS;
    }
    // RegDeleteKeyW refuses a key that still has subkeys, which is why unregister_association
    // works from the deepest key up.
    bool delete_key(const QString& subkey) override {
        return RegDeleteKeyW(HKEY_CURRENT_USER, reinterpret_cast<LPCWSTR>(subkey.utf16())) == ERROR_SUCCESS;
    }
    bool key_exists(const QString& subkey) override {
        HKEY key = nullptr;
        if (RegOpenKeyExW(HKEY_CURRENT_USER, reinterpret_cast<LPCWSTR>(subkey.utf16()), 0, KEY_READ, &key) != ERROR_SUCCESS) {
            return false;
        }
        RegCloseKey(key);
        return true;
    }
    bool key_is_empty(const QString& subkey) override {
        HKEY key = nullptr;
        // A key that cannot be opened counts as not empty, so unregistering leaves it alone.
        if (RegOpenKeyExW(HKEY_CURRENT_USER, reinterpret_cast<LPCWSTR>(subkey.utf16()), 0, KEY_READ, &key) != ERROR_SUCCESS) {
            return false;
        }
        DWORD subkeys = 0;
        DWORD values = 0;
        RegQueryInfoKeyW(key, nullptr, nullptr, nullptr, &subkeys, nullptr, nullptr, &values, nullptr, nullptr, nullptr,
                         nullptr);
        RegCloseKey(key);
        return subkeys == 0 && values == 0;
    }
    void notify_shell() override { SHChangeNotify(SHCNE_ASSOCCHANGED, SHCNF_IDLIST, nullptr, nullptr); }
};
#endif

}  // namespace

// A missing key and a key without a value both give nullopt; key_exists tells them apart.
std::optional<QString> MemoryRegistry::read_default(const QString& subkey) {
    auto it = keys.find(subkey.toLower());
    return it == keys.end() ? std::nullopt : it->second;
}

bool MemoryRegistry::write_default(const QString& subkey, const QString& value) {
    const QString key = subkey.toLower();
    // Parents come into being with the key, without values of their own.
    for (qsizetype at = key.indexOf(QLatin1Char('\\')); at >= 0; at = key.indexOf(QLatin1Char('\\'), at + 1)) {
        // try_emplace leaves a parent that already exists with its value. Writing a\b\c adds a and
        // a\b where they are missing.
        keys.try_emplace(key.left(at), std::nullopt);
    }
    keys[key] = value;
    ++writes;
    return true;
}

bool MemoryRegistry::delete_key(const QString& subkey) {
    const QString key = subkey.toLower();
    // The trailing backslash keeps a sibling from passing for a child: a\bc is not below a\b.
    const QString prefix = key + QLatin1Char('\\');
    for (const auto& [name, value] : keys) {
        if (name.startsWith(prefix)) {
            return false;  // subkeys left
        }
    }
    // False for a key that was not there, since nothing is erased.
    return keys.erase(key) > 0;
}

bool MemoryRegistry::key_exists(const QString& subkey) { return keys.count(subkey.toLower()) > 0; }

bool MemoryRegistry::key_is_empty(const QString& subkey) {
    const QString key = subkey.toLower();
    auto it = keys.find(key);
    // A missing key is not empty either, the same answer as the Windows form gives.
    if (it == keys.end() || it->second.has_value()) {
        return false;
    }
    const QString prefix = key + QLatin1Char('\\');
    for (const auto& [name, value] : keys) {
        if (name.startsWith(prefix)) {
            return false;
        }
    }
    return true;
}

// For C:/Apps/console.exe on Windows this gives "C:\Apps\console.exe" "%1", where the shell puts
// the clicked file in place of %1.
QString open_command(const QString& executable) {
    // The console is its own program in every build, so the command is the
    // executable and the clicked file, each quoted to survive blanks.
    return QLatin1Char('"') + QDir::toNativeSeparators(executable) + QStringLiteral("\" \"%1\"");
}

// The index 0 after the quoted path picks the first icon in the file.
QString icon_source(const QString& icon_path) {
    return QLatin1Char('"') + QDir::toNativeSeparators(icon_path) + QStringLiteral("\",0");
}

std::vector<std::pair<QString, QString>> expected_association_values(const QString& executable, const QString& icon) {
    const QString root = QString::fromLatin1(CLASSES_ROOT);
    const QString progid = progid_key();
    return {
        {root + QLatin1Char('\\') + persistence::SCRIPT_FILE_EXTENSION, persistence::WINDOWS_PROGID},
        {progid, persistence::FILE_TYPE_DISPLAY_NAME},
        {progid + QStringLiteral("\\DefaultIcon"), icon_source(icon)},
        {progid + QStringLiteral("\\shell\\open\\command"), open_command(executable)},
    };
}

// A failed write does not stop the rest: the remaining keys are still tried and the result is
// false. The shell is notified once at the end, and only if something was written, so repeated
// calls on a correct registry stay silent.
bool register_association(RegistryBackend& registry, const std::vector<std::pair<QString, QString>>& expected) {
    bool all_ok = true;
    bool wrote = false;
    for (const auto& [subkey, value] : expected) {
        if (registry.read_default(subkey) == value) {
            continue;
        }
        if (registry.write_default(subkey, value)) {
            wrote = true;
        } else {
            all_ok = false;
            qCWarning(lcFileAssociation, "写入文件关联失败: %s", qUtf8Printable(subkey));
        }
    }
    if (wrote) {
        registry.notify_shell();
    }
    return all_ok;
}

// Needs the four entries in the order expected_association_values gives them. True means that no
// key was found altered and no deletion failed, including when there was nothing to remove.
bool unregister_association(RegistryBackend& registry, const std::vector<std::pair<QString, QString>>& expected) {
    bool clean = true;
    bool removed = false;
    // Deepest first, so the parents can go once they are empty.
    const QString progid = progid_key();
    // The two entries without a value are the in-between keys that came into being with the
    // command key. They carry nothing of their own to compare, so they go only when empty.
    std::vector<std::pair<QString, std::optional<QString>>> order{
        {expected[3].first, expected[3].second},
        {progid + QStringLiteral("\\shell\\open"), std::nullopt},
        {progid + QStringLiteral("\\shell"), std::nullopt},
        {expected[2].first, expected[2].second},
        {expected[1].first, expected[1].second},
        {expected[0].first, expected[0].second},
    };
    for (const auto& [subkey, value] : order) {
        // An absent key is neither a removal nor a failure, so a second run succeeds without
        // notifying the shell.
        if (!registry.key_exists(subkey)) {
            continue;
        }
        const bool ours = value ? registry.read_default(subkey) == *value : registry.key_is_empty(subkey);
        if (!ours) {
            // An in-between key still in use is not counted here, but it keeps the program's own
            // key from being deleted, and that failure clears the result.
            if (value) {
                clean = false;  // changed by the user or another program: left as it is
            }
            continue;
        }
        if (registry.delete_key(subkey)) {
            removed = true;
        } else {
            clean = false;
        }
    }
    if (removed) {
        registry.notify_shell();
    }
    return clean;
}

// Stops at the first difference; a missing key reads as nullopt and so counts as one.
bool is_association_registered(RegistryBackend& registry, const std::vector<std::pair<QString, QString>>& expected) {
    for (const auto& [subkey, value] : expected) {
        if (registry.read_default(subkey) != value) {
            return false;
        }
    }
    return true;
}

#ifdef Q_OS_WIN
bool register_qivs_file_association() {
    WindowsRegistry registry;
    return register_association(registry, current_expected());
}
bool unregister_qivs_file_association() {
    WindowsRegistry registry;
    return unregister_association(registry, current_expected());
}
bool is_qivs_association_registered() {
    WindowsRegistry registry;
    return is_association_registered(registry, current_expected());
}
#else
bool register_qivs_file_association() {
    qCDebug(lcFileAssociation, "非 Windows 平台，跳过 .qivs 文件关联注册");
    return true;
}
bool unregister_qivs_file_association() { return true; }
bool is_qivs_association_registered() { return true; }
#endif

}  // namespace tarvo::platforms
