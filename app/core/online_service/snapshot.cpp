/*
 * Keeps a small JSON copy of the sign-in state and profile on disk, one file per base URL. Writing
 * is strict and reports failures by throwing, while reading treats any missing, oversized or
 * malformed file as no snapshot at all. The reader loads the bytes and leaves the checks on their
 * content to the parser, which can also be used on its own.
 */
#include "app/core/online_service/snapshot.h"

#include <QCryptographicHash>
#include <QDir>
#include <fstream>
#include <system_error>

#include "app/core/online_service/protocol.h"
#include "app/utils/atomic_file.h"
#include "app/utils/json_separators.h"
#include "app/utils/utf8.h"

namespace tarvo::core::online_service {

// The name uses the first 16 hex digits, or 8 bytes, of the hash. The URL is hashed as given, so a
// trailing slash alone leads to a different file.
std::filesystem::path _snapshot_path(const QString& base_url) {
    const QByteArray digest =
        QCryptographicHash::hash(base_url.toUtf8(), QCryptographicHash::Sha256).toHex().left(16);
    std::filesystem::path folder = QDir::homePath().toStdString();
    folder /= "Library";
    folder /= "Application Support";
    folder /= "Tarvo";
    folder /= "online";
    return folder / ("account-" + digest.toStdString() + ".json");
}

void write_auth_snapshot(const QString& base_url, bool authenticated, const std::optional<utils::Json>& profile) {
    const std::filesystem::path path = _snapshot_path(base_url);
    utils::Json record = utils::Json::object();
    record["schema"] = 1;
    record["authenticated"] = authenticated;
    // An absent, empty or non-object profile is stored as null, which the parser reads back as no
    // profile.
    record["profile"] = profile && profile->is_object() && !profile->empty() ? *profile : utils::Json();
    // Encoded before anything is touched, so a bad profile leaves the files as they were.
    const std::string spaced =
        utils::with_spaced_separators(record.dump(-1, ' ', false, utils::Json::error_handler_t::strict));

    std::error_code ec;
    std::filesystem::create_directories(path.parent_path(), ec);
    if (ec) throw std::filesystem::filesystem_error("cannot create the snapshot folder", path.parent_path(), ec);
    const utils::AtomicWriteResult written = utils::write_file_atomic(path, spaced);
    if (!written)
        throw std::filesystem::filesystem_error(written.error, path, std::make_error_code(std::errc::io_error));
}

std::optional<AuthSnapshot> parse_auth_snapshot(std::string_view bytes) {
    // Size, encoding and nesting are checked before parsing, so a hostile or damaged file cannot
    // drive the parser into deep recursion.
    if (bytes.size() > MAX_SNAPSHOT_FILE_BYTES || !utils::is_valid_utf8(bytes)) return std::nullopt;
    if (utils::json_nesting_exceeds(bytes)) return std::nullopt;
    utils::Json parsed = utils::Json::parse(bytes.begin(), bytes.end(), nullptr, false);
    if (parsed.is_discarded() || !parsed.is_object()) return std::nullopt;
    auto schema = parsed.find("schema");
    // Compared as a number, so both 1 and 1.0 pass, while the string "1" does not.
    if (schema == parsed.end() || !schema->is_number() || schema->get<double>() != 1.0) return std::nullopt;
    AuthSnapshot out;
    auto auth = parsed.find("authenticated");
    // A missing flag reads as signed out.
    out.authenticated = auth != parsed.end() && utils::json_truthy(*auth);
    auto profile = parsed.find("profile");
    if (profile != parsed.end() && profile->is_object()) out.profile = *profile;
    return out;
}

std::optional<AuthSnapshot> read_auth_snapshot(const QString& base_url) {
    try {
        std::ifstream in(_snapshot_path(base_url), std::ios::binary);
        if (!in) return std::nullopt;
        std::string data;
        char buffer[8192];
        // The last, short read sets the fail state yet still delivers bytes, hence the gcount
        // test: 10000 bytes arrive as 8192 and then 1808.
        while (in.read(buffer, sizeof buffer) || in.gcount() > 0) {
            data.append(buffer, static_cast<std::size_t>(in.gcount()));
            if (data.size() > MAX_SNAPSHOT_FILE_BYTES) return std::nullopt;
        }
        if (in.bad()) return std::nullopt;
        return parse_auth_snapshot(data);
    } catch (...) {
        return std::nullopt;
    }
}

}  // namespace tarvo::core::online_service
