#pragma once
// Starting the companion script editor ("Tarvo Editor", formerly Qiv). It
// is found only through registrations its installer owns, in a fixed source
// order (environment override, Windows registry contract, uninstall entries,
// URL protocol, document association, macOS LaunchServices, application
// folders); the first usable candidate wins. Arguments are passed only where
// the editor declares them for an intent; the child starts detached and is
// never awaited. Nothing here throws into the caller or needs a GUI.
#include <QString>
#include <QStringList>
#include <functional>
#include <map>
#include <optional>
#include <variant>
#include <vector>

#include "app/edition/plist_reader.h"

namespace tarvo::integrations::qiv {

inline constexpr const char* LAUNCHED = "launched";
inline constexpr const char* NOT_INSTALLED = "not_installed";
inline constexpr const char* FAILED = "failed";

inline constexpr int MAX_INTENT_ARGS = 8;
inline constexpr int MAX_INTENT_ARG_LENGTH = 256;
inline constexpr const char* CONTRACT_INTENTS_SUBKEY = "Intents";
inline constexpr const char* MACOS_INTENTS_KEY = "TarvoEditorIntents";
inline constexpr const char* MACOS_OPEN = "/usr/bin/open";

// Sources and registry names.
inline constexpr const char* SOURCE_ENV = "env";
inline constexpr const char* SOURCE_CONTRACT = "contract";
inline constexpr const char* SOURCE_UNINSTALL = "uninstall";
inline constexpr const char* SOURCE_PROTOCOL = "protocol";
inline constexpr const char* SOURCE_ASSOCIATION = "association";
inline constexpr const char* SOURCE_LAUNCH_SERVICES = "launch_services";
inline constexpr const char* SOURCE_APP_FOLDER = "app_folder";
inline constexpr const char* HKCU = "HKCU";
inline constexpr const char* HKLM = "HKLM";
inline constexpr const char* VIEW_DEFAULT = "default";
inline constexpr const char* VIEW_64 = "64";
inline constexpr const char* VIEW_32 = "32";
inline constexpr const char* ENV_OVERRIDE = "TARVO_QIV_EXE";
inline constexpr const char* CONTRACT_KEY = "Software\\Quenbro\\TarvoEditor";
inline constexpr const char* CONTRACT_VALUE = "ExecutablePath";
inline constexpr const char* UNINSTALL_ROOT = "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall";
inline constexpr const char* PROTOCOL_SCHEME = "qiv";
inline constexpr const char* DOCUMENT_EXTENSION = ".qiv";
inline constexpr const char* DEFAULT_EXECUTABLE_NAME = "TarvoEditor.exe";
inline constexpr const char* MACOS_BUNDLE_ID = "com.quenbro.TarvoEditor";
inline constexpr const char* MACOS_BUNDLE_NAME = "Tarvo Editor.app";

struct QivLaunchResult {
    QString status;
    std::optional<QString> executable;
    std::optional<QString> source;
    QString reason;
    QStringList arguments;
    bool launched() const { return status == QLatin1String(LAUNCHED); }
    bool operator==(const QivLaunchResult&) const = default;
};

struct QivLocation {
    QString path;
    QString source;
    std::optional<QString> hive;
    QString view = QString::fromLatin1(VIEW_DEFAULT);
    bool operator==(const QivLocation&) const = default;
};

// A registry value as read: text (plain or expandable), a multi-string,
// a number. Absent covers every missing or refused value.
using RegValue = std::variant<QString, QStringList, qint64>;

// Where registry reads go. Linux and macOS have no registry: the default
// access answers nothing, so the registry sources find nothing.
class RegistryAccess {
public:
    virtual ~RegistryAccess() = default;
    virtual std::optional<RegValue> read(const QString& hive, const QString& subkey, const QString& name,
                                         const QString& view) = 0;
    virtual QStringList subkeys(const QString& hive, const QString& subkey, const QString& view) = 0;
};
// Replaces the registry access (tests); nullptr restores the platform's.
void set_registry_access(RegistryAccess* access);
std::optional<RegValue> _read_reg_value(const QString& hive, const QString& subkey, const QString& name,
                                        const QString& view = QString::fromLatin1(VIEW_DEFAULT));
QStringList _enum_reg_subkeys(const QString& hive, const QString& subkey,
                              const QString& view = QString::fromLatin1(VIEW_DEFAULT));
QStringList _hive_views(const QString& hive);

// Text routines of the registry sources.
std::optional<QString> _clean_path(const std::optional<RegValue>& raw);
std::optional<QString> _clean_path(const QString& raw);
std::optional<QString> _executable_from_command(const std::optional<RegValue>& command);
std::optional<QString> _executable_from_icon(const std::optional<RegValue>& icon);

std::vector<QivLocation> _from_env();
std::vector<QivLocation> _from_contract();
std::vector<QivLocation> _from_uninstall();
std::vector<QivLocation> _from_protocol();
std::vector<QivLocation> _from_association();

using edition::PlistDict;

// macOS: LaunchServices asks AppKit; elsewhere it throws, which costs only
// its own source. Replaceable for tests.
using LaunchServicesLookup = std::function<std::optional<QString>(const QString& bundle_id)>;
void set_launch_services_lookup(LaunchServicesLookup lookup);
// Whether the macOS sources run; on by build only on macOS, switchable for tests.
void set_macos_sources_enabled(std::optional<bool> enabled);

bool _is_app_bundle(const QString& path);
std::optional<PlistDict> _bundle_info(const QString& bundle_path);
std::pair<bool, QString> _usable(const std::optional<QString>& path);
QStringList _app_folders();
std::vector<QivLocation> _from_launch_services();
std::vector<QivLocation> _from_app_folders();
std::optional<QivLocation> find_qiv_executable(QStringList* rejected = nullptr);

QStringList intent_arguments(const QivLocation& location, const std::optional<QString>& intent);
std::map<QString, QString> _child_environment();

// Starts argv detached; throws std::runtime_error when the start is refused.
using ProcessStarter = std::function<void(const QStringList& argv, const std::optional<QString>& cwd,
                                          const std::map<QString, QString>& environment)>;
void _spawn(const QStringList& argv, const std::optional<QString>& cwd, const ProcessStarter& popen);

QivLaunchResult launch_qiv(const std::optional<QString>& intent = QStringLiteral("import"),
                           const ProcessStarter& popen = {});

}  // namespace tarvo::integrations::qiv
