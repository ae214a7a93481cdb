/*
 * Answers reads of a started import, from its session and from its stored file. Each route first
 * gets the entry, which also renews its idle time, then takes shared ownership of the session
 * under the table's lock. Session calls that may take long go through run() with the entry kept on
 * a time-out; file reads, hashing and the writing of JSON text stay on the calling thread, outside
 * the slot and its time limit.
 */
#include "sheetgate/resource_routes.h"

#include "app/leafmill/canonical_json.h"
#include "app/leafmill/digest.h"
#include "app/leafmill/record_graph.h"

#include <cmath>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace sheetgate {

namespace {

// session() is called for its refusal when there is no owner. The returned pointer keeps the
// session alive even if the entry is removed after the lock is released.
std::shared_ptr<ReviewOwner> started(SheetgateSessions& table, const std::shared_ptr<Entry>& entry) {
    std::lock_guard guard(table.lock);
    entry->session();
    return entry->owner;
}

std::string read_upload(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("the stored upload cannot be read");
    std::ostringstream out;
    // For an empty file this sets the fail bit on `out`, not on `in`, so the check below passes
    // and the result is an empty string.
    out << in.rdbuf();
    if (in.bad()) throw std::runtime_error("the stored upload cannot be read");
    return out.str();
}

// Recursive writer that keeps the keys in their stored order; an object with "a" holding 1 and
// true comes out as {"a": [1, true]}. dump() without indentation would leave out the spaces, so it
// is used only for values without separators, such as integers, booleans and null.
void write_value(const Json& value, std::string& out) {
    switch (value.type()) {
        case Json::value_t::object: {
            out += '{';
            bool first = true;
            for (auto it = value.begin(); it != value.end(); ++it) {
                if (!first) out += ", ";
                first = false;
                out += leafmill::json_string(it.key());
                out += ": ";
                write_value(it.value(), out);
            }
            out += '}';
            return;
        }
        case Json::value_t::array: {
            out += '[';
            bool first = true;
            for (const auto& item : value) {
                if (!first) out += ", ";
                first = false;
                write_value(item, out);
            }
            out += ']';
            return;
        }
        case Json::value_t::string:
            out += leafmill::json_string(value.get_ref<const std::string&>());
            return;
        case Json::value_t::number_float: {
            const double d = value.get<double>();
            // dump() would write null for NaN or infinity; throwing keeps such a value from being
            // lost unnoticed.
            if (!std::isfinite(d)) throw std::invalid_argument("the document holds a number JSON cannot write");
            out += leafmill::shortest_float(d);
            return;
        }
        default:
            out += value.dump();
    }
}

}  // namespace

Json session_state(SheetgateSessions& table, const std::string& sid) {
    const auto entry = table.get(sid);
    const auto owner = started(table, entry);
    return table.run(entry, [owner] { return owner->state(); }, true);
}

Json source_geometry(SheetgateSessions& table, const std::string& sid) {
    const auto entry = table.get(sid);
    // Called without run(), so a taken slot does not refuse it with IMPORT_BUSY.
    return started(table, entry)->source_geometry();
}

SourceFile source_file(SheetgateSessions& table, const std::string& sid) {
    const auto entry = table.get(sid);
    const auto owner = started(table, entry);
    SourceFile out;
    out.bytes = read_upload(entry->path);
    out.content_disposition = "inline; filename*=UTF-8''" + percent_encode(owner->filename());
    return out;
}

std::string result_download(SheetgateSessions& table, const std::string& sid) {
    const auto entry = table.get(sid);
    const auto owner = started(table, entry);
    return document_text(table.run(entry, [owner] { return owner->result_document(); }, true));
}

Json desktop_locations(SheetgateSessions& table, const std::string& sid) {
    const auto entry = table.get(sid);
    const auto owner = started(table, entry);
    // Hashed before the step, so an unreadable upload fails without taking the slot.
    const std::string digest = upload_digest(entry->path);
    const Json located = table.run(entry, [owner] { return owner->desktop_locations(); }, true);
    Json out = Json::object();
    // Set first because ordered JSON keeps insertion order, which puts the digest ahead of the
    // session's keys.
    out["sourceSha256"] = digest;
    for (auto it = located.begin(); it != located.end(); ++it) out[it.key()] = it.value();
    return out;
}

std::string upload_digest(const std::filesystem::path& path) { return leafmill::sha256_hex(read_upload(path)); }

std::string percent_encode(std::string_view text) {
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    for (const char c : text) {
        // Unsigned, so that bytes from 0x80 up give valid digit indexes: 0xC3 splits into 12 and 3
        // and becomes "%C3". A two-byte character such as C3 A9 therefore comes out as "%C3%A9",
        // and a space as "%20".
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

std::string document_text(const Json& value) {
    std::string out;
    write_value(value, out);
    return out;
}

}  // namespace sheetgate
