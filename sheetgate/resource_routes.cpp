#include "sheetgate/resource_routes.h"

#include "app/leafmill/canonical_json.h"
#include "app/leafmill/digest.h"

namespace sheetgate {

Json session_state(SheetgateSessions& table, const std::string& sid) {
    const auto entry = table.get(sid);
    const auto owner = started_owner(table, *entry);
    return table.run(entry, [owner] { return owner->state(); }, true);
}

Json source_geometry(SheetgateSessions& table, const std::string& sid) {
    const auto entry = table.get(sid);
    return started_owner(table, *entry)->source_geometry();
}

SourceFile source_file(SheetgateSessions& table, const std::string& sid) {
    const auto entry = table.get(sid);
    const auto owner = started_owner(table, *entry);
    SourceFile out;
    out.bytes = read_upload(entry->path);
    out.content_disposition = "inline; filename*=UTF-8''" + percent_encode(owner->filename());
    return out;
}

std::string result_download(SheetgateSessions& table, const std::string& sid) {
    const auto entry = table.get(sid);
    const auto owner = started_owner(table, *entry);
    return document_text(table.run(entry, [owner] { return owner->result_document(); }, true));
}

Json desktop_locations(SheetgateSessions& table, const std::string& sid) {
    const auto entry = table.get(sid);
    const auto owner = started_owner(table, *entry);
    const std::string digest = upload_digest(entry->path);
    const Json located = table.run(entry, [owner] { return owner->desktop_locations(); }, true);
    Json out = Json::object();
    out["sourceSha256"] = digest;
    for (auto it = located.begin(); it != located.end(); ++it) out[it.key()] = it.value();
    return out;
}

std::string upload_digest(const std::filesystem::path& path) { return leafmill::sha256_hex(read_upload(path)); }

std::string percent_encode(std::string_view text) {
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    for (const char c : text) {
        const auto b = static_cast<unsigned char>(c);
        const bool kept = (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') || (b >= '0' && b <= '9') || b == '-' ||
                          b == '.' || b == '_' || b == '~';
        if (kept) {
            out += c;
        } else {
            out += '%';
            out += digits[b >> 4];
            out += digits[b & 15];
        }
    }
    return out;
}

std::string document_text(const Json& value) { return leafmill::spaced_json(value); }

}  // namespace sheetgate
