/*
 * Finds an installed editor and starts it as a detached process. launch_qiv calls
 * find_qiv_executable, which runs the sources in a fixed order and takes the first candidate that
 * _usable accepts. The source of that location decides where intent_arguments looks for declared
 * arguments, and _spawn starts the command with a filtered environment. Registry reads go through
 * one replaceable access object, while the LaunchServices lookup and the macOS switch are hooks
 * shared under a mutex. A source that throws loses only its own candidates, and the rejected ones
 * become the reason in a not-installed result.
 */
#include "app/integrations/qiv_launcher.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <atomic>
#include <mutex>
#include <stdexcept>
#if defined(_WIN32)
#include <windows.h>
#endif
#if defined(__APPLE__)
#include <CoreServices/CoreServices.h>
#endif


Q_LOGGING_CATEGORY(lcQivLauncher, "app.integrations.qiv_launcher")

namespace tarvo::integrations::qiv {

namespace {

// The variables by which this program's own runtime (Qt) and its packaging
// layer (AppImage) configure a process; the editor must not inherit them.
const char* const STRIPPED_ENV_PREFIXES[] = {"QT_", "APPIMAGE", "APPDIR"};

// Lets the registry sources run unchanged on systems without a registry: they simply find no
// candidates.
class NoRegistry : public RegistryAccess {
public:
    std::optional<RegValue> read(const QString&, const QString&, const QString&, const QString&) override {
        return std::nullopt;
    }
    QStringList subkeys(const QString&, const QString&, const QString&) override { return {}; }
};

#if defined(_WIN32)
// The Windows registry, read only. Every platform failure reads as absent.
class WindowsRegistry : public RegistryAccess {
public:
    // Asks twice, first for the size in bytes and then for the data. A value of a type not handled
    // below is reported as absent, just like a missing one.
    std::optional<RegValue> read(const QString& hive, const QString& subkey, const QString& name,
                                 const QString& view) override {
        HKEY key = open(hive, subkey, view);
        if (!key) return std::nullopt;
        DWORD type = 0, size = 0;
        const std::wstring value_name = name.toStdWString();
        std::optional<RegValue> result;
        if (RegQueryValueExW(key, value_name.c_str(), nullptr, &type, nullptr, &size) == ERROR_SUCCESS) {
            // Stored registry text need not end in a null. The two extra zeroed wide characters
            // supply the terminator of a plain string and the double one of a multi-string, so the
            // scans below stop inside the buffer.
            std::vector<BYTE> data(size + sizeof(wchar_t) * 2, 0);
            if (RegQueryValueExW(key, value_name.c_str(), nullptr, &type, data.data(), &size) == ERROR_SUCCESS) {
                const auto* text = reinterpret_cast<const wchar_t*>(data.data());
                if (type == REG_SZ || type == REG_EXPAND_SZ) {
                    result = QString::fromWCharArray(text);
                } else if (type == REG_MULTI_SZ) {
                    QStringList list;
                    // Each item ends at its null and an empty item ends the list: a, null, b,
                    // null, null gives the two items a and b.
                    for (const wchar_t* p = text; *p; p += wcslen(p) + 1) list << QString::fromWCharArray(p);
                    result = list;
                } else if (type == REG_DWORD && size >= 4) {
                    // The stored number is unsigned 32 bits, so 4294967295 stays positive in the
                    // wider signed result.
                    result = static_cast<qint64>(*reinterpret_cast<const DWORD*>(data.data()));
                } else if (type == REG_QWORD && size >= 8) {
                    result = static_cast<qint64>(*reinterpret_cast<const quint64*>(data.data()));
                }
            }
        }
        RegCloseKey(key);
        return result;
    }
    // Counts indexes up from 0 until the enumeration call fails, which is how the end of the list
    // shows itself. Any other error ends the loop in the same way.
    QStringList subkeys(const QString& hive, const QString& subkey, const QString& view) override {
        HKEY key = open(hive, subkey, view);
        if (!key) return {};
        QStringList names;
        for (DWORD index = 0;; ++index) {
            wchar_t name[256];
            // The call takes the capacity in this variable and overwrites it with the length of
            // the name, so it has to be set anew for each index. Windows limits key names to 255
            // characters, which leaves room for the null.
            DWORD length = 256;
            if (RegEnumKeyExW(key, index, name, &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
            names << QString::fromWCharArray(name, static_cast<int>(length));
        }
        if (RegCloseKey(key) != ERROR_SUCCESS) return {};
        return names;
    }

private:
    // The view selects the 64-bit or 32-bit half of the registry; any other text keeps the default
    // of the process. A hive other than HKCU is taken as the local machine, which is why the
    // callers check the name first. The caller must close the key it receives; null means that it
    // could not be opened.
    static HKEY open(const QString& hive, const QString& subkey, const QString& view) {
        REGSAM access = KEY_READ;
        if (view == QLatin1String(VIEW_64)) access |= KEY_WOW64_64KEY;
        if (view == QLatin1String(VIEW_32)) access |= KEY_WOW64_32KEY;
        HKEY root = hive == QLatin1String(HKCU) ? HKEY_CURRENT_USER : HKEY_LOCAL_MACHINE;
        HKEY key = nullptr;
        const std::wstring path = subkey.toStdWString();
        if (RegOpenKeyExW(root, path.c_str(), 0, access, &key) != ERROR_SUCCESS) return nullptr;
        return key;
    }
};
using PlatformRegistry = WindowsRegistry;
#else
// No registry on this system: every read is absent.
using PlatformRegistry = NoRegistry;
#endif

// Null selects the platform's own registry. The pointer is not owned, so a replacement must stay
// alive until it has been taken out again and running reads are done.
std::atomic<RegistryAccess*> g_registry{nullptr};
// Guards the two hooks below. The registry pointer above is atomic and does without it.
std::mutex g_hooks_mutex;
LaunchServicesLookup g_launch_services;
// Unset lets the build platform decide; a set value turns the macOS sources on or off on any
// system.
std::optional<bool> g_macos_sources;

// The platform object is created on first use, and C++ makes that initialization thread-safe.
RegistryAccess& registry() {
    static PlatformRegistry platform;
    RegistryAccess* r = g_registry.load();
    return r ? *r : platform;
}

bool macos_sources_enabled() {
    std::lock_guard lock(g_hooks_mutex);
    if (g_macos_sources) return *g_macos_sources;
#if defined(__APPLE__)
    return true;
#else
    return false;
#endif
}

QString join_path(const QString& folder, const QString& name) {
    if (folder.endsWith(QLatin1Char('/')) || folder.endsWith(QLatin1Char('\\'))) return folder + name;
#if defined(_WIN32)
    return folder + QLatin1Char('\\') + name;
#else
    return folder + QLatin1Char('/') + name;
#endif
}

// Accepts both separators on every system. Without either one the cut is -1, so the text from
// position 0, the whole input, is returned.
QString file_name_of(const QString& path) {
    const int cut = std::max(path.lastIndexOf(QLatin1Char('/')), path.lastIndexOf(QLatin1Char('\\')));
    return path.mid(cut + 1);
}

// Replaces ${NAME} and $NAME, and on Windows also %NAME%, in a single pass: inserted values are
// not expanded again. The name of an unset variable stays in the text as written. Expandable
// registry strings depend on this step, because RegQueryValueExW returns them with their
// references unresolved.
QString expand_env(const QString& text) {
    static const QRegularExpression ref(QStringLiteral(R"(\$\{([A-Za-z_][A-Za-z0-9_]*)\}|\$([A-Za-z_][A-Za-z0-9_]*))"
#if defined(_WIN32)
                                                       R"(|%([^%]+)%)"
#endif
                                                       ));
    QString out;
    qsizetype last = 0;
    auto it = ref.globalMatch(text);
    while (it.hasNext()) {
        const QRegularExpressionMatch m = it.next();
        // Only the alternative that matched fills its group, so the first non-empty group is the
        // variable name.
        QString name = m.captured(1);
        if (name.isEmpty()) name = m.captured(2);
        if (name.isEmpty()) name = m.captured(3);
        // Copies the plain text between the previous match and this one; the tail after the last
        // match is added at the return.
        out += text.mid(last, m.capturedStart() - last);
        out += qEnvironmentVariableIsSet(name.toLocal8Bit().constData()) ? qEnvironmentVariable(name.toLocal8Bit().constData())
                                                                         : m.captured(0);
        last = m.capturedEnd();
    }
    return out + text.mid(last);
}

// Trims twice because spaces may stand outside and inside the quotes: a quoted " C:\Ed\qiv.exe "
// ends as C:\Ed\qiv.exe. Repeated quotes at either end are all removed.
QString strip_quotes_and_space(QString s) {
    s = s.trimmed();
    while (s.startsWith(QLatin1Char('"'))) s.remove(0, 1);
    while (s.endsWith(QLatin1Char('"'))) s.chop(1);
    return s.trimmed();
}

// The pointer leads into the argument, so the caller must keep the optional in a named variable
// while using it. Absent values and values that are not a single text give null.
const QString* text_of(const std::optional<RegValue>& value) {
    return value ? std::get_if<QString>(&*value) : nullptr;
}

}  // namespace

void set_registry_access(RegistryAccess* access) { g_registry.store(access); }

void set_launch_services_lookup(LaunchServicesLookup lookup) {
    std::lock_guard lock(g_hooks_mutex);
    g_launch_services = std::move(lookup);
}

void set_macos_sources_enabled(std::optional<bool> enabled) {
    std::lock_guard lock(g_hooks_mutex);
    g_macos_sources = enabled;
}

// Rejects an unknown hive before any registry object sees it. Without the check, WindowsRegistry
// would quietly read the local machine instead.
std::optional<RegValue> _read_reg_value(const QString& hive, const QString& subkey, const QString& name,
                                        const QString& view) {
    if (hive != QLatin1String(HKCU) && hive != QLatin1String(HKLM))
        throw std::invalid_argument("unknown registry hive " + hive.toStdString());
    return registry().read(hive, subkey, name, view);
}

QStringList _enum_reg_subkeys(const QString& hive, const QString& subkey, const QString& view) {
    if (hive != QLatin1String(HKCU) && hive != QLatin1String(HKLM))
        throw std::invalid_argument("unknown registry hive " + hive.toStdString());
    return registry().subkeys(hive, subkey, view);
}

// The order matters, since it becomes the order of the candidates: for the local machine a 64-bit
// registration comes ahead of a 32-bit one. The user hive is read once, through the default view.
QStringList _hive_views(const QString& hive) {
    if (hive == QLatin1String(HKCU)) return {QString::fromLatin1(VIEW_DEFAULT)};
    return {QString::fromLatin1(VIEW_64), QString::fromLatin1(VIEW_32)};
}

// The emptiness test comes last, so text made only of quotes and spaces, or of a variable that is
// set to nothing, also counts as absent.
std::optional<QString> _clean_path(const QString& raw) {
    const QString expanded = expand_env(strip_quotes_and_space(raw));
    if (expanded.isEmpty()) return std::nullopt;
    return expanded;
}

std::optional<QString> _clean_path(const std::optional<RegValue>& raw) {
    const QString* text = text_of(raw);
    return text ? _clean_path(*text) : std::nullopt;
}

// Cuts the program out of a registered command line. A quoted program ends at the closing quote,
// or at the end of the text when that quote is missing. An unquoted one ends after .exe, so spaces
// in folders survive: C:\Program Files\Ed\qiv.exe "%1" gives C:\Program Files\Ed\qiv.exe. Without
// .exe, the first space ends it.
std::optional<QString> _executable_from_command(const std::optional<RegValue>& command) {
    const QString* raw = text_of(command);
    if (!raw) return std::nullopt;
    const QString text = raw->trimmed();
    if (text.startsWith(QLatin1Char('"'))) {
        const int close = text.indexOf(QLatin1Char('"'), 1);
        return _clean_path(close >= 0 ? text.mid(1, close - 1) : text.mid(1));
    }
    // The shortest match that ends at a word boundary wins. In C:\x.exes\qiv.exe the first .exe is
    // followed by a letter, so the match runs on to the real end of the path.
    static const QRegularExpression exe(QStringLiteral(R"(^(.+?\.exe)\b)"),
                                        QRegularExpression::CaseInsensitiveOption | QRegularExpression::UseUnicodePropertiesOption);
    const QRegularExpressionMatch m = exe.match(text);
    if (m.hasMatch()) return _clean_path(m.captured(1));
    const int space = text.indexOf(QLatin1Char(' '));
    return _clean_path(space >= 0 ? text.left(space) : text);
}

// Takes a program path out of an icon reference, which may carry an icon index after a comma.
std::optional<QString> _executable_from_icon(const std::optional<RegValue>& icon) {
    const QString* raw = text_of(icon);
    if (!raw) return std::nullopt;
    const QString text = raw->trimmed();
    QString kept;
    if (text.startsWith(QLatin1Char('"'))) {
        const int close = text.indexOf(QLatin1Char('"'), 1);
        kept = close >= 0 ? text.mid(1, close - 1) : text.mid(1);
    } else {
        // Only a whole number after the last comma is dropped: C:\Ed\qiv.exe,0 loses the ,0 while
        // C:\A,B\qiv.exe stays whole because B\qiv.exe is not a number.
        const int comma = text.lastIndexOf(QLatin1Char(','));
        static const QRegularExpression index(QStringLiteral(R"(^\s*-?\d+\s*$)"));
        kept = comma >= 0 && index.match(text.mid(comma + 1)).hasMatch() ? text.left(comma) : text;
    }
    const std::optional<QString> cleaned = _clean_path(kept);
    // Icon references can also name image or library files, which cannot be started, so anything
    // but an .exe is discarded.
    if (!cleaned || !cleaned->endsWith(QLatin1String(".exe"), Qt::CaseInsensitive)) return std::nullopt;
    return cleaned;
}

// Runs first in the search, so a usable override beats every registration. An unusable one is only
// recorded as rejected, and the search goes on. The location has no hive, and intent_arguments
// returns no arguments for this source.
std::vector<QivLocation> _from_env() {
    if (!qEnvironmentVariableIsSet(ENV_OVERRIDE)) return {};
    const std::optional<QString> path = _clean_path(qEnvironmentVariable(ENV_OVERRIDE));
    if (!path) return {};
    return {QivLocation{*path, QString::fromLatin1(SOURCE_ENV), std::nullopt}};
}

// User registrations precede machine-wide ones. Hive and view are stored with the path because
// intent_arguments later reads the arguments from the same place.
std::vector<QivLocation> _from_contract() {
    std::vector<QivLocation> out;
    for (const char* hive : {HKCU, HKLM})
        for (const QString& view : _hive_views(QString::fromLatin1(hive)))
            if (const auto path = _clean_path(_read_reg_value(QString::fromLatin1(hive), QString::fromLatin1(CONTRACT_KEY),
                                                              QString::fromLatin1(CONTRACT_VALUE), view)))
                out.push_back({*path, QString::fromLatin1(SOURCE_CONTRACT), QString::fromLatin1(hive), view});
    return out;
}

// Searches the uninstall entries by display name. One entry can yield two candidates: the program
// named by its icon, then the default executable name inside its install folder.
std::vector<QivLocation> _from_uninstall() {
    // Anchored at both ends, with room only for a version after the name: "Tarvo Editor 2.1" and
    // "qiv v3" match, "Tarvo Editor Plugin" does not. This keeps related products out.
    static const QRegularExpression name_re(QStringLiteral(R"(^(?:tarvo\s*editor|qiv)(?:\s+v?\d[\w.+-]*)?$)"),
                                            QRegularExpression::CaseInsensitiveOption |
                                                QRegularExpression::UseUnicodePropertiesOption);
    std::vector<QivLocation> out;
    for (const char* h : {HKCU, HKLM}) {
        const QString hive = QString::fromLatin1(h);
        for (const QString& view : _hive_views(hive)) {
            for (const QString& sub : _enum_reg_subkeys(hive, QString::fromLatin1(UNINSTALL_ROOT), view)) {
                const QString key = QString::fromLatin1(UNINSTALL_ROOT) + QLatin1Char('\\') + sub;
                const std::optional<RegValue> display = _read_reg_value(hive, key, QStringLiteral("DisplayName"), view);
                const QString* name = text_of(display);
                if (!name || !name_re.match(name->trimmed()).hasMatch()) continue;
                // The icon may belong to the uninstaller. Names that begin with uninst are left
                // out, since launching such a candidate would start the removal.
                if (const auto exe = _executable_from_icon(_read_reg_value(hive, key, QStringLiteral("DisplayIcon"), view)))
                    if (!file_name_of(*exe).toLower().startsWith(QLatin1String("uninst")))
                        out.push_back({*exe, QString::fromLatin1(SOURCE_UNINSTALL), hive, view});
                // The joined path is a guess that is not tested here; _usable rejects it later if
                // no such file exists.
                if (const auto folder = _clean_path(_read_reg_value(hive, key, QStringLiteral("InstallLocation"), view)))
                    out.push_back({join_path(*folder, QString::fromLatin1(DEFAULT_EXECUTABLE_NAME)),
                                   QString::fromLatin1(SOURCE_UNINSTALL), hive, view});
            }
        }
    }
    return out;
}

// Uses the handler registered for the URL scheme, user hive first, and takes the program from its
// open command.
std::vector<QivLocation> _from_protocol() {
    std::vector<QivLocation> out;
    const QString key = QStringLiteral("Software\\Classes\\") + QString::fromLatin1(PROTOCOL_SCHEME);
    for (const char* h : {HKCU, HKLM}) {
        const QString hive = QString::fromLatin1(h);
        // The mere presence of this value marks the key as a URL handler; its content is not
        // looked at.
        if (!_read_reg_value(hive, key, QStringLiteral("URL Protocol"))) continue;
        if (const auto exe = _executable_from_command(_read_reg_value(hive, key + QStringLiteral("\\shell\\open\\command"), QString())))
            out.push_back({*exe, QString::fromLatin1(SOURCE_PROTOCOL), hive});
    }
    return out;
}

// Follows two links: the key of the document extension names a class, and the open command of that
// class names the program.
std::vector<QivLocation> _from_association() {
    std::vector<QivLocation> out;
    for (const char* h : {HKCU, HKLM}) {
        const QString hive = QString::fromLatin1(h);
        const std::optional<RegValue> association =
            _read_reg_value(hive, QStringLiteral("Software\\Classes\\") + QString::fromLatin1(DOCUMENT_EXTENSION), QString());
        const QString* progid = text_of(association);
        if (!progid || progid->trimmed().isEmpty()) continue;
        const auto exe = _executable_from_command(_read_reg_value(
            hive, QStringLiteral("Software\\Classes\\") + progid->trimmed() + QStringLiteral("\\shell\\open\\command"), QString()));
        if (!exe) continue;
        // Documents may be associated with some other program, so only file names with the
        // expected beginnings count: C:\Tools\QIV2.exe is taken, C:\Tools\viewer.exe is not.
        const QString file = file_name_of(*exe).toLower();
        if (file.startsWith(QLatin1String("tarvoeditor")) || file.startsWith(QLatin1String("qiv")))
            out.push_back({*exe, QString::fromLatin1(SOURCE_ASSOCIATION), hive});
    }
    return out;
}

// Judges by name alone, ignoring trailing slashes, so /Applications/X.app/ is a bundle too.
// Whether the folder exists and holds a readable Info.plist is checked in _usable.
bool _is_app_bundle(const QString& path) {
    QString p = path;
    while (p.endsWith(QLatin1Char('/'))) p.chop(1);
    return p.endsWith(QLatin1String(".app"), Qt::CaseInsensitive);
}

std::optional<PlistDict> _bundle_info(const QString& bundle_path) {
    QFile file(QDir(bundle_path).filePath(QStringLiteral("Contents/Info.plist")));
    if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
    // Reads at most one byte over the limit. That bounds the memory used, yet an oversized file
    // still arrives longer than the limit instead of being cut to a length that looks acceptable.
    return edition::read_plist_dict(file.read(edition::MAX_PLIST_BYTES + 1));
}

// Gives a verdict and, when it is negative, the reason that find_qiv_executable records. Relative
// paths are refused because they would depend on the current folder of this process. A bundle is a
// directory, so it needs its own test; the plain file test would reject it.
std::pair<bool, QString> _usable(const std::optional<QString>& path) {
    if (!path || path->isEmpty()) return {false, QStringLiteral("empty path")};
    if (!QDir::isAbsolutePath(*path)) return {false, QStringLiteral("not an absolute path: ") + *path};
    const QFileInfo info(*path);
    if (_is_app_bundle(*path)) {
        if (!info.isDir()) return {false, QStringLiteral("missing: ") + *path};
        if (!_bundle_info(*path)) return {false, QStringLiteral("not an application bundle: ") + *path};
        return {true, QString()};
    }
    if (info.isFile()) return {true, QString()};
    return {false, QStringLiteral("missing: ") + *path};
}

#if defined(__APPLE__)
namespace {
// The application LaunchServices knows under the bundle identifier, from the
// C interface of LaunchServices (the same registry the shared workspace asks).
std::optional<QString> system_launch_services_lookup(const QString& bundle_id) {
    // The string is created for this call and owned here, so it is released as soon as the lookup
    // has returned.
    const CFStringRef identifier = bundle_id.toCFString();
    CFErrorRef error = nullptr;
    const CFArrayRef urls = LSCopyApplicationURLsForBundleIdentifier(identifier, &error);
    CFRelease(identifier);
    if (!urls) {
        if (error) CFRelease(error);
        return std::nullopt;
    }
    std::optional<QString> path;
    // Only the first application is used. The array keeps ownership of its entries, so the URL is
    // not released, whereas the text made by the Copy function is.
    if (CFArrayGetCount(urls) > 0) {
        const auto url = static_cast<CFURLRef>(CFArrayGetValueAtIndex(urls, 0));
        if (const CFStringRef text = CFURLCopyFileSystemPath(url, kCFURLPOSIXPathStyle)) {
            path = QString::fromCFString(text);
            CFRelease(text);
        }
    }
    CFRelease(urls);
    return path;
}
}  // namespace
#endif

// The order sets the preference: the shared folder comes before the one in the user's home.
QStringList _app_folders() {
    return {QStringLiteral("/Applications"), QDir(QDir::homePath()).filePath(QStringLiteral("Applications"))};
}

std::vector<QivLocation> _from_launch_services() {
    if (!macos_sources_enabled()) return {};
    // The hook is copied under the lock and called after it is released. A slow lookup then blocks
    // nobody, and one that sets a hook itself does not deadlock.
    LaunchServicesLookup lookup;
    {
        std::lock_guard lock(g_hooks_mutex);
        lookup = g_launch_services;
    }
#if defined(__APPLE__)
    if (!lookup) lookup = &system_launch_services_lookup;
#endif
    // Without a lookup the source fails like an unreachable LaunchServices
    // and costs only itself.
    if (!lookup) throw std::runtime_error("LaunchServices is not available");
    const std::optional<QString> answer = lookup(QString::fromLatin1(MACOS_BUNDLE_ID));
    if (!answer) return {};
    const std::optional<QString> path = _clean_path(*answer);
    if (!path) return {};
    return {QivLocation{*path, QString::fromLatin1(SOURCE_LAUNCH_SERVICES), std::nullopt}};
}

// Looks for the bundle by its expected name, but accepts it only when its Info.plist carries the
// expected identifier; a renamed foreign application is passed over.
std::vector<QivLocation> _from_app_folders() {
    if (!macos_sources_enabled()) return {};
    std::vector<QivLocation> out;
    for (const QString& folder : _app_folders()) {
        const QString candidate = QDir(folder).filePath(QString::fromLatin1(MACOS_BUNDLE_NAME));
        if (!QFileInfo(candidate).isDir()) continue;
        const std::optional<PlistDict> info = _bundle_info(candidate);
        if (!info) continue;
        const auto id = info->find(QStringLiteral("CFBundleIdentifier"));
        // A missing identifier and one that is not text both become null, which skips the folder.
        const QString* text = id == info->end() ? nullptr : std::get_if<QString>(&id->second.value);
        if (text && *text == QLatin1String(MACOS_BUNDLE_ID))
            out.push_back({candidate, QString::fromLatin1(SOURCE_APP_FOLDER), std::nullopt});
    }
    return out;
}

// Runs the sources lazily: once a candidate is usable, later sources are not asked. The rejected
// list is optional and receives the reason for each candidate refused before that point. An empty
// result means that no source had a usable one.
std::optional<QivLocation> find_qiv_executable(QStringList* rejected) {
    using Step = std::pair<const char*, std::vector<QivLocation> (*)()>;
    // The order of this table is the priority of the sources. The names serve only the log.
    static const Step steps[] = {{"_from_env", &_from_env},
                                 {"_from_contract", &_from_contract},
                                 {"_from_uninstall", &_from_uninstall},
                                 {"_from_protocol", &_from_protocol},
                                 {"_from_association", &_from_association},
                                 {"_from_launch_services", &_from_launch_services},
                                 {"_from_app_folders", &_from_app_folders}};
    for (const auto& [name, source] : steps) {
        std::vector<QivLocation> candidates;
        try {
            candidates = source();
        } catch (const std::exception& error) {
            qCDebug(lcQivLauncher).noquote()
                << QStringLiteral("Qiv lookup step %1 failed: %2").arg(QString::fromLatin1(name), QString::fromUtf8(error.what()));
            // Drops this source alone; the remaining ones still get their turn.
            continue;
        }
        for (const QivLocation& candidate : candidates) {
            const auto [ok, why] = _usable(candidate.path);
            if (ok) return candidate;
            const QString message = candidate.source + QStringLiteral(": ") + why;
            qCInfo(lcQivLauncher).noquote() << QStringLiteral("Ignoring Qiv candidate (%1)").arg(message);
            if (rejected) rejected->append(message);
        }
    }
    return std::nullopt;
}

// Looks up the arguments where the location came from: the Info.plist for the two macOS sources,
// the intents subkey for the contract source. Other sources declare none. Absent, unreadable and
// malformed declarations all give an empty list, so the caller cannot tell them apart by the
// result.
QStringList intent_arguments(const QivLocation& location, const std::optional<QString>& intent) {
    if (!intent || intent->isEmpty()) return {};
    std::optional<QStringList> declared;
    if (location.source == QLatin1String(SOURCE_LAUNCH_SERVICES) || location.source == QLatin1String(SOURCE_APP_FOLDER)) {
        const PlistDict info = _bundle_info(location.path).value_or(PlistDict{});
        const auto intents = info.find(QString::fromLatin1(MACOS_INTENTS_KEY));
        // The nested dictionary sits behind a shared pointer, so both its kind and a null pointer
        // are tested before the intent is looked up. A single text becomes a list of one argument.
        if (intents != info.end())
            if (const auto* dict = std::get_if<std::shared_ptr<PlistDict>>(&intents->second.value); dict && *dict) {
                const auto entry = (*dict)->find(*intent);
                if (entry != (*dict)->end()) {
                    if (const auto* text = std::get_if<QString>(&entry->second.value)) declared = QStringList{*text};
                    else if (const auto* list = std::get_if<QStringList>(&entry->second.value)) declared = *list;
                }
            }
    } else if (location.source == QLatin1String(SOURCE_CONTRACT) && location.hive) {
        // Reading with the hive and view of the location keeps the arguments with their own
        // executable when several registrations exist.
        const std::optional<RegValue> value =
            _read_reg_value(*location.hive, QString::fromLatin1(CONTRACT_KEY) + QLatin1Char('\\') + QString::fromLatin1(CONTRACT_INTENTS_SUBKEY),
                            *intent, location.view);
        if (value) {
            if (const auto* text = std::get_if<QString>(&*value)) declared = QStringList{*text};
            else if (const auto* list = std::get_if<QStringList>(&*value)) declared = *list;
        }
    } else {
        return {};
    }
    if (!declared) return {};
    // The list is taken whole or not at all: one bad argument discards the rest. Length is counted
    // in code points, so a character that needs two UTF-16 units counts once. A null character is
    // refused because it would end the argument early when passed to the system.
    bool valid = declared->size() <= MAX_INTENT_ARGS;
    for (const QString& arg : *declared)
        valid = valid && !arg.isEmpty() && static_cast<int>(arg.toStdU32String().size()) <= MAX_INTENT_ARG_LENGTH &&
                !arg.contains(QChar(0));
    if (!valid) {
        qCWarning(lcQivLauncher).noquote() << QStringLiteral("Ignoring malformed Qiv intent arguments for '%1'").arg(*intent);
        return {};
    }
    return *declared;
}

// Copies the environment without the variables whose names begin with a listed prefix. Names are
// compared in upper case, so qt_style_override is dropped as well, while PATH is kept.
std::map<QString, QString> _child_environment() {
    std::map<QString, QString> env;
    const QProcessEnvironment system = QProcessEnvironment::systemEnvironment();
    for (const QString& name : system.keys()) {
        const QString upper = name.toUpper();
        bool stripped = false;
        for (const char* prefix : STRIPPED_ENV_PREFIXES) stripped = stripped || upper.startsWith(QLatin1String(prefix));
        if (!stripped) env[name] = system.value(name);
    }
    return env;
}

namespace {
// Starts the program so that it can outlive this one. A failed start becomes an exception, which
// launch_qiv turns into a failed result.
void start_detached(const QStringList& argv, const std::optional<QString>& cwd, const std::map<QString, QString>& environment) {
    QProcess process;
    // For an empty list value(0) gives an empty program name, where direct indexing would be out
    // of range.
    process.setProgram(argv.value(0));
    process.setArguments(argv.mid(1));
    if (cwd) process.setWorkingDirectory(*cwd);
    QProcessEnvironment env;
    for (const auto& [k, v] : environment) env.insert(k, v);
    // Replaces the inherited environment as a whole; otherwise the variables filtered out earlier
    // would still reach the child.
    process.setProcessEnvironment(env);
    // The null device on all three streams keeps the child from reading this program's input or
    // writing into its output.
    process.setStandardInputFile(QProcess::nullDevice());
    process.setStandardOutputFile(QProcess::nullDevice());
    process.setStandardErrorFile(QProcess::nullDevice());
#if defined(_WIN32)
    // No console window, a process group of its own, out of the console's job.
    process.setCreateProcessArgumentsModifier([](QProcess::CreateProcessArguments* args) {
        // The bits are added to the flags Qt has already set, which must stay in place.
        args->flags |= 0x00000008 /* DETACHED_PROCESS */ | 0x00000200 /* CREATE_NEW_PROCESS_GROUP */ |
                       0x01000000 /* CREATE_BREAKAWAY_FROM_JOB */;
    });
#endif
    // Qt starts a detached child in a session of its own (setsid) on POSIX.
    if (!process.startDetached()) throw std::runtime_error("OSError: " + process.errorString().toStdString());
}
}  // namespace

// An empty starter selects start_detached. A supplied one receives the same filtered environment,
// so both see identical input.
void _spawn(const QStringList& argv, const std::optional<QString>& cwd, const ProcessStarter& popen) {
    (popen ? popen : ProcessStarter(&start_detached))(argv, cwd, _child_environment());
}

// Reports standard exceptions from lookup and start through the status of the result instead of
// passing them on. LAUNCHED means only that the start succeeded; the detached process is not
// watched afterwards. Path and source are filled in once a location has been found, also when the
// start then fails.
QivLaunchResult launch_qiv(const std::optional<QString>& intent, const ProcessStarter& popen) {
    QStringList rejected;
    std::optional<QivLocation> location;
    try {
        location = find_qiv_executable(&rejected);
    } catch (const std::exception& error) {
        qCWarning(lcQivLauncher).noquote() << QStringLiteral("Qiv lookup failed: %1").arg(QString::fromUtf8(error.what()));
        return {QString::fromLatin1(FAILED), std::nullopt, std::nullopt, QStringLiteral("lookup failed: ") + QString::fromUtf8(error.what()), {}};
    }
    if (!location) {
        // The reason separates the case where nothing was registered from the one where
        // registrations existed but each was refused.
        const QString reason = rejected.isEmpty() ? QStringLiteral("no Qiv registration found") : rejected.join(QStringLiteral("; "));
        qCInfo(lcQivLauncher).noquote() << QStringLiteral("Qiv not installed: %1").arg(reason);
        return {QString::fromLatin1(NOT_INSTALLED), std::nullopt, std::nullopt, reason, {}};
    }
    QStringList arguments;
    // Arguments are optional, so a failure to read them leaves the list empty and the editor is
    // still started.
    try {
        arguments = intent_arguments(*location, intent);
    } catch (const std::exception& error) {
        qCDebug(lcQivLauncher).noquote() << QStringLiteral("Reading Qiv intent arguments failed: %1").arg(QString::fromUtf8(error.what()));
    }
    if (intent && !intent->isEmpty() && arguments.isEmpty())
        qCInfo(lcQivLauncher).noquote()
            << QStringLiteral("Qiv declares no arguments for intent '%1'; starting without arguments").arg(*intent);

    QStringList argv;
    // Trailing slashes come off a copy used only to find the parent folder. Otherwise the parent
    // of /Applications/X.app/ would be the bundle itself. The size test keeps a lone slash.
    QString path = location->path;
    while (path.size() > 1 && path.endsWith(QLatin1Char('/'))) path.chop(1);
    // A bundle is a directory and cannot be executed itself, so the macOS opener starts it.
    // Everything after --args goes to the application instead of being read as options of the
    // opener.
    if (_is_app_bundle(location->path)) {
        argv << QString::fromLatin1(MACOS_OPEN) << QStringLiteral("-a") << location->path;
        if (!arguments.isEmpty()) argv << QStringLiteral("--args") << arguments;
    } else {
        argv << location->path << arguments;
    }
    const int cut = std::max(path.lastIndexOf(QLatin1Char('/')), path.lastIndexOf(QLatin1Char('\\')));
    // /opt/ed/qiv has its last slash at 7 and gives /opt/ed; /qiv has it at 0 and gives the root.
    // With no separator the parent is empty, and the working folder is left unset.
    const QString parent = cut > 0 ? path.left(cut) : (cut == 0 ? QStringLiteral("/") : QString());
    const std::optional<QString> cwd = parent.isEmpty() ? std::nullopt : std::optional<QString>(parent);
    try {
        _spawn(argv, cwd, popen);
    } catch (const std::exception& error) {
        qCWarning(lcQivLauncher).noquote() << QStringLiteral("Starting Qiv failed (%1, source=%2): %3")
                                                  .arg(location->path, location->source, QString::fromUtf8(error.what()));
        QString reason = QString::fromUtf8(error.what());
        // Gives each reason the form of a kind, a colon and a message. The text "denied" becomes
        // "RuntimeError: denied", while errors from start_detached already begin with "OSError: "
        // and stay as they are.
        if (!reason.contains(QStringLiteral(": "))) reason = QStringLiteral("RuntimeError: ") + reason;
        return {QString::fromLatin1(FAILED), location->path, location->source, reason, arguments};
    }
    qCInfo(lcQivLauncher).noquote() << QStringLiteral("Started Qiv: %1 (source=%2, args=%3)")
                                           .arg(location->path, location->source)
                                           .arg(arguments.size());
    return {QString::fromLatin1(LAUNCHED), location->path, location->source, QString(), arguments};
}

}  // namespace tarvo::integrations::qiv
