/*
 * Converts session error codes to and from text, builds the JSON error envelope, and checks
 * request documents before their values are used. The checks run from the outside in: object
 * shape, version, exact member set, then the type of single values. The first failure throws an
 * ImportSessionError through fail, so a request reports one problem at a time. Later steps read
 * members with at() because the member set has already been proven.
 */
#include "app/leafmill/docx_import_session.h"

#include <algorithm>
#include <array>

namespace leafmill {

namespace {

// Both lookup directions scan this one table. The size is written out, so a new code needs a
// higher count; a count above the number of rows would add value-initialized rows with empty text.
constexpr std::array<std::pair<SessionErrorCode, std::string_view>, 16> CODES = {{
    {SessionErrorCode::UNSUPPORTED_TRANSPORT_VERSION, "UNSUPPORTED_TRANSPORT_VERSION"},
    {SessionErrorCode::MALFORMED_REQUEST, "MALFORMED_REQUEST"},
    {SessionErrorCode::SESSION_UNAVAILABLE, "SESSION_UNAVAILABLE"},
    {SessionErrorCode::INVALID_SOURCE, "INVALID_SOURCE"},
    {SessionErrorCode::UNSUPPORTED_LEGACY_DOC, "UNSUPPORTED_LEGACY_DOC"},
    {SessionErrorCode::INVALID_DOCX, "INVALID_DOCX"},
    {SessionErrorCode::RESOURCE_LIMIT, "RESOURCE_LIMIT"},
    {SessionErrorCode::IMPORT_TIMEOUT, "IMPORT_TIMEOUT"},
    {SessionErrorCode::DETECTION_FAILED, "DETECTION_FAILED"},
    {SessionErrorCode::INVALID_PROFILE, "INVALID_PROFILE"},
    {SessionErrorCode::INVALID_STEP, "INVALID_STEP"},
    {SessionErrorCode::ROSTER_NOT_CONFIRMED, "ROSTER_NOT_CONFIRMED"},
    {SessionErrorCode::STALE_ROSTER_CONTEXT, "STALE_ROSTER_CONTEXT"},
    {SessionErrorCode::RECOGNITION_FAILED, "RECOGNITION_FAILED"},
    {SessionErrorCode::APPLICATION_FAILED, "APPLICATION_FAILED"},
    {SessionErrorCode::INTERNAL_IMPORT_ERROR, "INTERNAL_IMPORT_ERROR"},
}};

// Member names in code-point order: UTF-8 byte order is code-point order.
std::string first_difference(const Json& value, const std::set<std::string>& names) {
    // The two sets must differ, because front() on an empty difference is undefined; object calls
    // this only after its comparison failed. Missing and unexpected names compete equally, and the
    // smallest one is returned.
    std::set<std::string> present;
    for (const auto& [k, v] : value.items()) present.insert(k);
    std::vector<std::string> difference;
    std::set_symmetric_difference(present.begin(), present.end(), names.begin(), names.end(),
                                  std::back_inserter(difference));
    return difference.front();
}

bool positive_integer(const Json& v) {
    // An unsigned number above the signed 64-bit maximum turns negative in the conversion and so
    // fails the test. A value such as 1.0 is a float and is refused too.
    return (v.is_number_integer() || v.is_number_unsigned()) && v.get<std::int64_t>() >= 1;
}

}  // namespace

std::string_view to_string(SessionErrorCode code) {
    for (const auto& [c, text] : CODES) {
        if (c == code) return text;
    }
    throw std::invalid_argument("unknown session error code");
}

SessionErrorCode session_error_code(std::string_view text) {
    for (const auto& [c, t] : CODES) {
        if (t == text) return c;
    }
    throw std::invalid_argument("unknown session error code: " + std::string(text));
}

// The exception message is the code's text, so a code absent from CODES makes to_string throw a
// plain std::invalid_argument before this object exists.
ImportSessionError::ImportSessionError(SessionErrorCode code, std::optional<std::string> path,
                                       std::optional<std::string> reason, std::vector<v11::Issue> issues)
    : std::invalid_argument(std::string(to_string(code))), _code(code), _path(std::move(path)),
      _reason(std::move(reason)), _issues(std::move(issues)) {}

Json ImportSessionError::to_dict() const {
    Json error = Json::object();
    error["code"] = to_string(_code);
    // An invalid profile reports its issue list and no path or reason. Every other code has a path
    // member, null when none was given, and a reason only when one was set.
    if (_code == SessionErrorCode::INVALID_PROFILE) {
        Json issues = Json::array();
        for (const auto& issue : _issues) issues.push_back(v11::to_dict(issue));
        error["issues"] = std::move(issues);
    } else {
        error["path"] = _path ? Json(*_path) : Json(nullptr);
        if (_reason) error["reason"] = *_reason;
    }
    Json out = Json::object();
    out["schemaVersion"] = SESSION_TRANSPORT_VERSION;
    out["error"] = std::move(error);
    return out;
}

namespace session_transport {

void fail(SessionErrorCode code, std::optional<std::string> path, std::optional<std::string> reason) {
    throw ImportSessionError(code, std::move(path), std::move(reason));
}

const Json& object(const Json& value, const std::set<std::string>& names, const std::string& pointer) {
    // An empty pointer means the document root, which is reported as no path at all.
    const auto at = [&](const std::string& p) { return p.empty() ? std::nullopt : std::optional<std::string>(p); };
    if (!value.is_object()) fail(SessionErrorCode::MALFORMED_REQUEST, at(pointer));
    // Equal counts and the presence of every expected name together rule out extra members.
    bool same = value.size() == names.size();
    for (const auto& name : names) same = same && value.contains(name);
    if (!same) {
        const std::string name = first_difference(value, names);
        // With "/acceptedContext", a missing "reviewRevision" and an extra "note", the path is
        // "/acceptedContext/note", since "note" sorts first. A member whose name is empty is
        // reported at the containing object.
        fail(SessionErrorCode::MALFORMED_REQUEST, name.empty() ? at(pointer) : std::optional(pointer + "/" + name));
    }
    return value;
}

void check_version(const Json& request) {
    const auto it = request.find("schemaVersion");
    if (it == request.end() || !it->is_string()) fail(SessionErrorCode::MALFORMED_REQUEST, "/schemaVersion");
    if (it->get_ref<const std::string&>() != SESSION_TRANSPORT_VERSION) {
        fail(SessionErrorCode::UNSUPPORTED_TRANSPORT_VERSION, "/schemaVersion");
    }
}

std::pair<std::string, const Json*> request(const Json& document, const std::string& payload) {
    if (!document.is_object()) fail(SessionErrorCode::MALFORMED_REQUEST);
    // The version is tested before the member set, so a request of another version is reported as
    // unsupported even if its members differ as well.
    check_version(document);
    object(document, {"schemaVersion", "importSessionId", payload});
    const Json& id = document.at("importSessionId");
    if (!id.is_string()) fail(SessionErrorCode::MALFORMED_REQUEST, "/importSessionId");
    // The second value points into document, so document must outlive its use.
    return {id.get<std::string>(), &document.at(payload)};
}

ReviewContext review_context(const Json& value) {
    object(value, {"importSessionId", "candidateRevision", "reviewRevision"}, "/acceptedContext");
    if (!value.at("importSessionId").is_string()) {
        fail(SessionErrorCode::MALFORMED_REQUEST, "/acceptedContext/importSessionId");
    }
    // Candidate is tested before review, so it is the one reported when both are bad.
    for (const char* name : {"candidateRevision", "reviewRevision"}) {
        if (!positive_integer(value.at(name))) fail(SessionErrorCode::MALFORMED_REQUEST, std::string("/acceptedContext/") + name);
    }
    return ReviewContext{value.at("importSessionId").get<std::string>(), value.at("candidateRevision").get<std::int64_t>(),
                         value.at("reviewRevision").get<std::int64_t>()};
}

}  // namespace session_transport

}  // namespace leafmill
