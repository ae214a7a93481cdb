/*
 * Reads a demo pack's manifest and turns its script entry into a path within the pack folder. The
 * reader loads a bounded number of bytes and passes them to the parser, which checks size,
 * encoding, nesting and shape. Resolving then works in two stages, first on the text of the path
 * and then on the links found on disk. A failed check in these steps throws DemoPackError with a
 * code.
 */
#include "app/core/alignment_demo_pack.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <string>

#include "app/utils/utf8.h"

namespace tarvo::core {

DemoPackError::DemoPackError(Code code, const QString& message)
    : std::runtime_error(message.toStdString()), _code(code) {}

namespace {
using utils::Json;
using Code = DemoPackError::Code;

// An absent key and an explicit null both come back as null, so the kind of a value is checked
// where it is used.
Json member(const Json& object, const char* key) {
    const auto it = object.find(key);
    return it == object.end() ? Json() : *it;
}

// Both paths must already be canonical. The added slash keeps siblings out: with root /a/pack,
// /a/pack2/x does not match.
bool inside(const QString& canonical_root, const QString& canonical_path) {
    return canonical_path == canonical_root || canonical_path.startsWith(canonical_root + QLatin1Char('/'));
}
}  // namespace

bool demo_pack_has_manifest(const QString& pack_dir) {
    // An empty name would make QDir look in the current directory.
    if (pack_dir.isEmpty()) return false;
    return QFileInfo(QDir(pack_dir).filePath(DEMO_MANIFEST_FILE)).isFile();
}

DemoPackManifest parse_demo_pack_manifest(const QByteArray& bytes) {
    if (bytes.size() > MAX_MANIFEST_BYTES) throw DemoPackError(Code::TOO_LARGE, QStringLiteral("manifest.json 过大"));
    const std::string text(bytes.constData(), static_cast<std::size_t>(bytes.size()));
    if (!utils::is_valid_utf8(text)) throw DemoPackError(Code::NOT_UTF8, QStringLiteral("manifest.json 不是 UTF-8 文本"));
    Json parsed;
    try {
        // The depth counts enclosing containers, so the root object is at 0 and its members at 1.
        // The exception thrown here is not a Json::exception, so it passes the catch below with
        // its own message.
        const Json::parser_callback_t depth_guard = [](int depth, Json::parse_event_t, Json&) {
            if (depth > MAX_MANIFEST_DEPTH) throw DemoPackError(Code::NOT_JSON, QStringLiteral("manifest.json 嵌套过深"));
            return true;
        };
        parsed = Json::parse(text, depth_guard);
    } catch (const Json::exception& error) {
        throw DemoPackError(Code::NOT_JSON, QStringLiteral("manifest.json 不是有效的 JSON: ") +
                                                QString::fromUtf8(error.what()));
    }
    if (!parsed.is_object()) throw DemoPackError(Code::NOT_OBJECT, QStringLiteral("manifest.json 不是 JSON 对象"));
    return {member(parsed, "name"), member(parsed, "cue_lines_sha256"), member(parsed, "script")};
}

DemoPackManifest read_demo_pack_manifest(const QString& pack_dir) {
    QFile file(QDir(pack_dir).filePath(DEMO_MANIFEST_FILE));
    if (!file.open(QIODevice::ReadOnly)) {
        throw DemoPackError(Code::UNREADABLE, QStringLiteral("无法读取 manifest.json: ") + file.errorString());
    }
    // The one extra byte tells a file exactly at the limit from a longer one without loading the
    // rest.
    const QByteArray bytes = file.read(MAX_MANIFEST_BYTES + 1);
    if (bytes.size() > MAX_MANIFEST_BYTES) throw DemoPackError(Code::TOO_LARGE, QStringLiteral("manifest.json 过大"));
    return parse_demo_pack_manifest(bytes);
}

QString resolve_demo_pack_script(const QString& pack_dir, const DemoPackManifest& manifest) {
    if (!manifest.script.is_string()) throw DemoPackError(Code::NO_SCRIPT, QStringLiteral("manifest.json 缺少 script"));
    const QString relative = QString::fromStdString(manifest.script.get<std::string>());
    const auto outside = [&relative] {
        return DemoPackError(Code::SCRIPT_OUTSIDE, QStringLiteral("演示剧本路径不在演示包内: ") + relative);
    };
    if (relative.trimmed().isEmpty()) throw DemoPackError(Code::NO_SCRIPT, QStringLiteral("manifest.json 缺少 script"));
    // Windows forms count too: a pack made there may name "C:\..." or "\\host\...".
    static const QRegularExpression drive(QStringLiteral("^[A-Za-z]:"));
    // The drive pattern also refuses drive-relative names such as "C:play.json", on every
    // platform.
    if (relative.startsWith(QLatin1Char('/')) || relative.startsWith(QLatin1Char('\\')) ||
        relative.contains(drive) || QDir::isAbsolutePath(relative) || relative.contains(QChar(0))) {
        throw outside();
    }
    QStringList parts;
    // Both separators split, so "a\.\b.json" gives a and b.json. Any ".." is refused, even in
    // "a/../b.json", which would stay inside.
    for (const QString& part : relative.split(QRegularExpression(QStringLiteral("[/\\\\]")), Qt::SkipEmptyParts)) {
        if (part == QLatin1String("..")) throw outside();
        if (part != QLatin1String(".")) parts.append(part);
    }
    // "." and the like name the pack folder itself, not a script in it.
    if (parts.isEmpty()) throw DemoPackError(Code::NO_SCRIPT, QStringLiteral("manifest.json 缺少 script"));
    const QString root = QFileInfo(pack_dir).canonicalFilePath();
    if (root.isEmpty()) throw DemoPackError(Code::UNREADABLE, QStringLiteral("演示包文件夹不存在: ") + pack_dir);
    const QString target = QDir(root).filePath(parts.join(QLatin1Char('/')));
    // Links: the deepest part of the path that exists must resolve inside
    // the pack; what does not exist yet cannot lead anywhere.
    QString probe = target;
    // QFileInfo::exists follows links and is false for a dangling one, so the link itself is
    // tested too; its empty canonical path is then refused below.
    const auto present = [](const QString& path) { return QFileInfo::exists(path) || QFileInfo(path).isSymLink(); };
    // Climbs over the missing tail: for a/b.json where only a exists, the probe stops at a. The
    // root existed a moment ago, so the climb normally ends there at the latest.
    while (!present(probe)) {
        probe = QFileInfo(probe).path();
        if (!inside(root, probe)) throw outside();
    }
    const QString resolved = QFileInfo(probe).canonicalFilePath();
    if (resolved.isEmpty() || !inside(root, resolved)) throw outside();
    // Built on pack_dir as the caller gave it, not on the canonical root. The script may still be
    // missing, so opening it can fail.
    return QDir::cleanPath(QDir(pack_dir).filePath(parts.join(QLatin1Char('/'))));
}

}  // namespace tarvo::core
