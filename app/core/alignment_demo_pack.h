#pragma once
// The console's reading of an alignment demo pack: a folder holding a
// `manifest.json` and the material the alignment runtime plays. The console
// reads three keys of the manifest; everything else belongs to the runtime.
#include <QByteArray>
#include <QString>
#include <cstdint>
#include <stdexcept>

#include "app/utils/json_bridge.h"

namespace tarvo::core {

class DemoPackError : public std::runtime_error {
public:
    enum class Code {
        UNREADABLE,       // the manifest could not be read
        TOO_LARGE,        // larger than MAX_MANIFEST_BYTES
        NOT_UTF8,
        NOT_JSON,         // syntax error or nesting deeper than MAX_MANIFEST_DEPTH
        NOT_OBJECT,
        NO_SCRIPT,        // `script` missing or not a text
        SCRIPT_OUTSIDE,   // `script` leads out of the pack folder
    };
    DemoPackError(Code code, const QString& message);
    Code code() const { return _code; }

private:
    Code _code;
};

struct DemoPackManifest {
    // `name` as the manifest gives it; null when missing.
    utils::Json name;
    // `cue_lines_sha256` as the manifest gives it; null when missing.
    utils::Json cue_lines_sha256;
    // `script` as the manifest gives it; null when missing.
    utils::Json script;
};

// A manifest larger than this is refused unread: the console needs three
// short keys of it.
inline constexpr std::int64_t MAX_MANIFEST_BYTES = 1 << 20;
// Deeper nesting is refused as not JSON.
inline constexpr int MAX_MANIFEST_DEPTH = 64;

inline const QString DEMO_MANIFEST_FILE = QStringLiteral("manifest.json");

// Whether `pack_dir` holds a `manifest.json` file.
bool demo_pack_has_manifest(const QString& pack_dir);

// Parses manifest bytes; throws DemoPackError.
DemoPackManifest parse_demo_pack_manifest(const QByteArray& bytes);

// Reads and parses `pack_dir/manifest.json`; throws DemoPackError.
DemoPackManifest read_demo_pack_manifest(const QString& pack_dir);

// The absolute path of the pack's script. The manifest's `script` must be a
// relative path that stays inside the pack folder: absolute paths, drive
// letters, ".." components and links that lead out are refused with
// DemoPackError.
QString resolve_demo_pack_script(const QString& pack_dir, const DemoPackManifest& manifest);

}  // namespace tarvo::core
