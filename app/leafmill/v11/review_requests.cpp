// Review errors and the strict readers of request values.
#include "app/leafmill/v11/review.h"

#include "app/leafmill/errors.h"

#include <algorithm>
#include <limits>

namespace leafmill::v11 {

// The order is a ranking as well as a list: _first reports the error whose code stands earliest
// here, so moving an entry changes which of several errors is thrown.
const std::vector<std::string> ERROR_CODES{
    "UNSUPPORTED_TRANSPORT_VERSION", "MALFORMED_REQUEST",          "SESSION_UNAVAILABLE",
    "STALE_CANDIDATE_SET",           "STALE_REVIEW",               "REVIEW_NOT_READY",
    "REVIEW_ALREADY_CONFIRMED",      "UNKNOWN_CANDIDATE_ID",       "DUPLICATE_DISPOSITION",
    "INCOMPLETE_DISPOSITIONS",       "DUPLICATE_CHARACTER_KEY",    "UNKNOWN_CHARACTER_KEY",
    "ILLEGAL_MERGE",                 "INVALID_CHARACTER",          "MALFORMED_MANUAL_CHARACTER",
    "MISSING_RECOGNITION_LABEL",     "ALIAS_OWNERSHIP_CONFLICT",   "EXCLUDED_CHARACTER_CONFLICT",
    "UNRESOLVED_CHARACTER_CONFLICT", "INVALID_DETAIL_OFFSET",      "PROVENANCE_INTEGRITY_FAILED",
    "INTERNAL_REVIEW_ERROR",
};

namespace {

// Returns ERROR_CODES.size() for a code that is not listed; known_code tests for exactly that
// value.
std::size_t code_position(const std::string& code) {
    auto it = std::find(ERROR_CODES.begin(), ERROR_CODES.end(), code);
    return static_cast<std::size_t>(it - ERROR_CODES.begin());
}

// Runs while ReviewError builds its base class, so an unlisted code surfaces as a plain
// std::invalid_argument and no ReviewError comes into being.
const std::string& known_code(const std::string& code) {
    if (code_position(code) == ERROR_CODES.size()) throw std::invalid_argument("unknown review error code");
    return code;
}

// An empty path means the value itself is at fault; it becomes nullopt, which to_dict writes as
// null.
[[noreturn]] void malformed(const std::string& path) {
    _fail("MALFORMED_REQUEST", path.empty() ? std::nullopt : std::optional<std::string>(path));
}

bool hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }
bool ascii_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool ascii_digit(char c) { return c >= '0' && c <= '9'; }

// Accepts the lower-case text form of a version 4 UUID: hyphens at 8, 13, 18 and 23, the version
// digit at 14 and the variant digit at 19. Upper-case hex fails.
bool session_id_text(std::string_view s) {
    if (s.size() != 36) return false;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (i == 8 || i == 13 || i == 18 || i == 23) {
            if (s[i] != '-') return false;
        } else if (!hex(s[i])) {
            return false;
        }
    }
    return s[14] == '4' && (s[19] == '8' || s[19] == '9' || s[19] == 'a' || s[19] == 'b');
}

// The length must be 6 + 64 = 70, and it is tested first so that the tail handed to all_of is
// exactly 64 characters.
bool candidate_id_text(std::string_view s) {
    constexpr std::string_view prefix = "cand3:";
    if (s.size() != prefix.size() + 64 || s.substr(0, prefix.size()) != prefix) return false;
    return std::all_of(s.begin() + prefix.size(), s.end(), hex);
}

// One letter, then at most 63 letters, digits, underscores or hyphens. The empty test has to
// precede s[0].
bool key_text(std::string_view s) {
    if (s.empty() || s.size() > 64 || !ascii_letter(s[0])) return false;
    return std::all_of(s.begin() + 1, s.end(),
                       [](char c) { return ascii_letter(c) || ascii_digit(c) || c == '_' || c == '-'; });
}

}  // namespace

ReviewError::ReviewError(const std::string& code, std::optional<std::string> path, std::exception_ptr cause)
    : std::invalid_argument(known_code(code)), _code(code), _path(std::move(path)), _cause(std::move(cause)) {}

Json ReviewError::to_dict() const {
    Json error = Json::object();
    error["code"] = _code;
    error["path"] = _path ? Json(*_path) : Json(nullptr);
    Json out = Json::object();
    out["schemaVersion"] = "3";
    out["error"] = std::move(error);
    return out;
}

void _fail(const std::string& code, std::optional<std::string> path) { throw ReviewError(code, std::move(path)); }

// Throws for the lowest rank and breaks ties by path, so the order of collection does not matter.
// UNKNOWN_CANDIDATE_ID (position 7) beats DUPLICATE_DISPOSITION (position 8) whatever their paths.
// An empty list returns normally.
void _first(const std::vector<ErrorPair>& errors) {
    if (errors.empty()) return;
    auto best = std::min_element(errors.begin(), errors.end(), [](const ErrorPair& a, const ErrorPair& b) {
        auto pa = code_position(a.first), pb = code_position(b.first);
        if (pa != pb) return pa < pb;
        return a.second < b.second;  // std::string compares bytes unsigned: code-point order
    });
    _fail(best->first, best->second);
}

bool matches(Pattern pattern, std::string_view text) {
    switch (pattern) {
    case Pattern::session: return session_id_text(text);
    case Pattern::candidate: return candidate_id_text(text);
    case Pattern::key: return key_text(text);
    }
    return false;
}

// The key set must match exactly. Missing and surplus names compete for one report, and the
// smallest pointer wins: with keys a and b, an object holding b and c fails at /a, not /c.
const Json& _object(const Json& value, const std::set<std::string>& keys, const std::string& path) {
    if (!value.is_object()) malformed(path);
    std::optional<std::string> smallest;
    auto consider = [&](const std::string& name) {
        std::string pointer = path + "/" + json_pointer_token(name);
        if (!smallest || pointer < *smallest) smallest = std::move(pointer);
    };
    for (const auto& name : keys)
        if (!value.contains(name)) consider(name);
    for (const auto& item : value.items())
        if (!keys.count(item.key())) consider(item.key());
    if (smallest) _fail("MALFORMED_REQUEST", *smallest);
    return value;
}

const Json& _array(const Json& value, const std::string& path) {
    if (!value.is_array()) _fail("MALFORMED_REQUEST", path);
    return value;
}

// The result refers into value, so a caller that passes a temporary must copy the text within the
// same expression.
const std::string& _string(const Json& value, const std::string& path, std::optional<Pattern> pattern) {
    if (!value.is_string()) _fail("MALFORMED_REQUEST", path);
    const auto& text = value.get_ref<const std::string&>();
    if (pattern && !matches(*pattern, text)) _fail("MALFORMED_REQUEST", path);
    return text;
}

// Accepts integers from 0, or from 1 when positive is set, up to MAX_SAFE_INTEGER inclusive.
std::int64_t _uint(const Json& value, const std::string& path, bool positive) {
    // The parser keeps integers apart from numbers with a fraction or an
    // exponent, and turns an integer beyond 64 bits into a float: only the
    // two integer kinds can pass.
    std::int64_t low = positive ? 1 : 0;
    if (value.is_number_unsigned()) {
        auto v = value.get<std::uint64_t>();
        // The upper bound is tested while v is still unsigned; cast first, 2^64 - 1 would turn
        // into -1.
        if (v > static_cast<std::uint64_t>(MAX_SAFE_INTEGER) || static_cast<std::int64_t>(v) < low)
            _fail("MALFORMED_REQUEST", path);
        return static_cast<std::int64_t>(v);
    }
    // Only the signed kind is left here, so the lower bound is what turns negative numbers away.
    if (value.is_number_integer()) {
        auto v = value.get<std::int64_t>();
        if (v < low || v > MAX_SAFE_INTEGER) _fail("MALFORMED_REQUEST", path);
        return v;
    }
    _fail("MALFORMED_REQUEST", path);
}

// A missing or non-string version is malformed, while a string other than "3" is unsupported; the
// number 3 therefore counts as malformed.
void _version(const Json& value) {
    if (!value.is_object() || !value.contains("schemaVersion")) _fail("MALFORMED_REQUEST", "/schemaVersion");
    const Json& version = value.at("schemaVersion");
    if (!version.is_string()) _fail("MALFORMED_REQUEST", "/schemaVersion");
    if (version.get_ref<const std::string&>() != "3") _fail("UNSUPPORTED_TRANSPORT_VERSION", "/schemaVersion");
}

// The _object check comes first so that each at() finds its key. The fields are then read in
// alphabetical order, which makes the first failure the one with the smallest path, as in _object
// and _first.
ReviewContext _context(const Json& value) {
    _object(value, {"importSessionId", "candidateRevision", "reviewRevision"}, "/context");
    auto candidate_revision = _uint(value.at("candidateRevision"), "/context/candidateRevision", true);
    const auto& session_id = _string(value.at("importSessionId"), "/context/importSessionId", Pattern::session);
    auto review_revision = _uint(value.at("reviewRevision"), "/context/reviewRevision", true);
    return ReviewContext{session_id, candidate_revision, review_revision};
}

}  // namespace leafmill::v11
