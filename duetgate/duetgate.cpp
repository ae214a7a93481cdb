/*
 * Mounts the bilingual import routes on a host and carries their requests to sessions. One Mount
 * on the heap holds the options, a copy of the host and the session registry; the handlers share
 * it, so it lives as long as they do. An upload's query is judged twice: the check before the body
 * may refuse it, and the handler then reads the same values again, relying on that check having
 * passed. A created session enters the registry, later requests find it there by identifier, and
 * DELETE takes it out. Refusals travel as BilingualError until Mount turns them into envelopes.
 */
#include "duetgate/duetgate.h"

#include "app/leafmill/bilingual/pdf_session.h"
#include "app/leafmill/text.h"
#include "app/leafmill/v11/model.h"

#include <httplib.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>

namespace duetgate {

namespace {

// The parser counts depth from 0 at the outermost value, so a number inside 64 nested arrays is at
// depth 64 and passes, while one inside 65 is refused.
constexpr int MAX_JSON_DEPTH = 64;

using Registry = leafmill::IdleSessionRegistry<Session>;

std::string lower(std::string_view text) {
    std::string out(text);
    // tolower is undefined for negative values other than EOF, and a plain char holding a byte
    // above 127 may be negative; hence the cast to unsigned char first.
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

bool ends_with(std::string_view text, std::string_view ending) {
    return text.size() >= ending.size() && text.substr(text.size() - ending.size()) == ending;
}

Query query_of(const httplib::Request& req) { return parse_query(req.target); }

// The single value of a key, as the checks and the session read it alike.
std::optional<std::string> value_of(const Query& query, const std::string& key) {
    const auto it = query.find(key);
    if (it == query.end()) return std::nullopt;
    return it->second;
}

void json_answer(httplib::Response& res, const Json& body) {
    res.status = 200;
    res.set_header("Cache-Control", "no-store");
    res.set_content(body.dump(), "application/json");
}

// A JSON value of bounded nesting; the library rejects text that is not UTF-8.
Json parse_json(std::string_view body) {
    const auto bounded = [](int depth, Json::parse_event_t, Json&) {
        if (depth > MAX_JSON_DEPTH) throw BilingualError("MALFORMED_REQUEST");
        return true;
    };
    try {
        return Json::parse(body.begin(), body.end(), bounded);
    } catch (const Json::exception&) {
        throw BilingualError("MALFORMED_REQUEST");
    }
}

// What one mount's routes share.
struct Mount {
    Host host;
    MountOptions options;
    std::string api;
    std::string root;
    Registry sessions{Registry::Options{leafmill::IMPORT_SESSION_IDLE_SECONDS,
                                        static_cast<long long>(MAX_BILINGUAL_SESSIONS), {}}};

    void failure(httplib::Response& res, std::string_view code, const std::vector<leafmill::v11::Issue>& issues = {},
                 const std::optional<std::string>& reason = std::nullopt,
                 const std::optional<std::string>& incident_id = std::nullopt) const {
        host.envelope_response(res, failure_envelope(code, issues, reason, incident_id));
    }
    void failure(httplib::Response& res, const BilingualError& e) const { failure(res, e.code, e.issues, e.reason); }

    // The shared pointer keeps the session alive for the caller even when a DELETE on another
    // thread removes it from the registry meanwhile.
    std::shared_ptr<Session> session(const std::string& identifier) {
        auto found = sessions.get(identifier);
        if (!found) throw BilingualError("SESSION_UNAVAILABLE");
        return found;
    }

    // Runs the operation on this request's own thread (each connection has
    // one) and answers its outcome. A client that has gone away does not
    // stop it: its answer is written and dropped.
    void execute(httplib::Response& res, const std::function<Json()>& operation) const {
        // The answer is written inside the try as well: a dump that fails on text that is not
        // UTF-8 becomes an incident, not an exception that leaves the handler. BilingualError is
        // caught first, because its code is meant for the client; for other exceptions the client
        // gets IMPORT_FAILED and the incident's identifier, while the exception itself goes to
        // log_incident.
        try {
            json_answer(res, operation());
        } catch (const BilingualError& e) {
            failure(res, e);
        } catch (const std::exception&) {
            const std::string id = host.log_incident(std::current_exception(), "IMPORT_FAILED",
                                                     "PDF bilingual import failed");
            failure(res, "IMPORT_FAILED", {}, std::nullopt, id);
        }
    }

    // An upload route: its query is judged before a byte of its body is read.
    Route upload(const std::string& path, std::function<bool(const httplib::Request&, httplib::Response&)> check,
                 std::function<void(const httplib::Request&, const std::string&, httplib::Response&)> handler) {
        Route r;
        r.method = "POST";
        r.path = path;
        r.limit = MAX_UPLOAD_BYTES;
        r.body_deadline = UPLOAD_SECONDS;
        r.before_body = std::move(check);
        // Holds a plain pointer to the Mount; the check and the handler given by mount_duetgate
        // hold shared ones in the same route, which keeps it valid.
        r.refused = [this](ReadFailure why, httplib::Response& res) {
            failure(res, why == ReadFailure::TooLarge  ? "RESOURCE_LIMIT"
                         : why == ReadFailure::TimedOut ? "IMPORT_TIMEOUT"
                                                        : "INVALID_SOURCE");
        };
        r.handler = std::move(handler);
        return r;
    }

    // The profile version a creation asks for, or nothing when it is refused.
    std::optional<std::string> profile_version(const Query& query) const {
        // Version 11 is had by leaving the key out; "importProfileVersion=11" is refused like any
        // value but 12. Asking twice, even for 12 both times, gives a distance of 2 and is refused
        // too, as is 12 on a mount that does not offer it.
        if (!query.count("importProfileVersion")) return "11";
        const auto [first, last] = query.equal_range("importProfileVersion");
        if (std::distance(first, last) != 1 || first->second != "12" || !options.offer_v12) return std::nullopt;
        return "12";
    }

    // The creation checks, before the body: the transport version first.
    bool creation_admitted(const httplib::Request& req, httplib::Response& res, const SessionKind* kind) const {
        const Query query = query_of(req);
        // A missing key compares unequal to "2" as well. Since this test precedes the others, a
        // client of another transport version learns that first, even when its upload has other
        // faults.
        if (value_of(query, "schemaVersion") != std::optional<std::string>("2")) {
            failure(res, "UNSUPPORTED_TRANSPORT_VERSION");
            return false;
        }
        // The null test must stay first, since *kind is read next. The negation asks whether
        // upload_query gave a result, not what it is: an upload with confirmed=0 yields false
        // inside the optional and is admitted.
        if (!kind || !upload_query(query, req.get_header_value("Content-Type"), *kind, {"filename", "schemaVersion"},
                                   {"importProfileVersion"}) ||
            !profile_version(query)) {
            failure(res, "MALFORMED_REQUEST");
            return false;
        }
        return true;
    }

    void create_with(const httplib::Request& req, const std::string& body, httplib::Response& res,
                     const SessionKind& kind) {
        const Query query = query_of(req);
        // Both dereferences, here and for the version, rest on creation_admitted having passed for
        // this same request; without it an empty optional would be read.
        const bool confirmed = *upload_query(query, req.get_header_value("Content-Type"), kind,
                                             {"filename", "schemaVersion"}, {"importProfileVersion"});
        const std::string version = *profile_version(query);
        execute(res, [&] {
            auto created = kind.make(body, *value_of(query, "filename"), confirmed, version);
            // Registered before the answer is made, so a client that acts on the answer finds its
            // session. When make throws, nothing is registered.
            sessions.add(created->session_id(), created);
            return created->created();
        });
    }
};

}  // namespace

// Read from the request target itself: the library's own query map drops a
// pair given twice, and a key given twice must be seen.
Query parse_query(std::string_view target) {
    Query out;
    const auto mark = target.find('?');
    if (mark == std::string_view::npos) return out;
    const std::string text(target.substr(mark + 1));
    std::size_t at = 0;
    // The bound includes text.size(), and at moves one past each separator. For "a=1&b" (5
    // characters) the first pair ends at 3 and at becomes 4; the second ends at 5 and at becomes
    // 6, which ends the loop. Empty pairs, as in "a=1&&b", are skipped.
    while (at <= text.size()) {
        const std::size_t end = std::min(text.find('&', at), text.size());
        const std::string pair = text.substr(at, end - at);
        if (!pair.empty()) {
            // Split at the first "=" and before decoding, so an encoded "%26" or "%3D" stays part
            // of its value, and "a=b=c" gives the value "b=c".
            const std::size_t eq = pair.find('=');
            // Text of the query: bytes that are not UTF-8 become U+FFFD, so a
            // name handed to a session is always text.
            const auto decode = [](const std::string& part) {
                return leafmill::text::utf8_with_replacement(httplib::detail::decode_url(part, true));
            };
            out.emplace(decode(pair.substr(0, eq)), eq == std::string::npos ? std::string() : decode(pair.substr(eq + 1)));
        }
        at = end + 1;
    }
    return out;
}

Json Session::attach_translation(std::string, std::string, bool) { throw BilingualError("MALFORMED_REQUEST"); }

bool v12_offered() {
    const char* value = std::getenv("ZYL_PDF_BILINGUAL_V12");
    return value && std::string_view(value) == "1";
}

Json failure_envelope(std::string_view code, const std::vector<leafmill::v11::Issue>& issues,
                      const std::optional<std::string>& reason, const std::optional<std::string>& incident_id) {
    Json error = Json::object();
    error["code"] = code;
    // INVALID_PROFILE gets its issues array even when the list is empty; for other codes, issues
    // passed in are dropped.
    if (code == "INVALID_PROFILE") {
        error["issues"] = Json::array();
        for (const auto& issue : issues) error["issues"].push_back(leafmill::v11::to_dict(issue));
    }
    if (reason) error["reason"] = *reason;
    if (incident_id) error["incidentId"] = *incident_id;
    return Json{{"schemaVersion", "2"}, {"error", error}};
}

std::optional<bool> upload_query(const Query& query, std::string_view content_type, const SessionKind& kind,
                                 const std::set<std::string>& keys, const std::set<std::string>& optional) {
    std::set<std::string> given;
    for (const auto& [key, value] : query) given.insert(key);
    for (const auto& key : keys) {
        if (!given.count(key)) return std::nullopt;
    }
    for (const auto& key : given) {
        // "confirmed" is allowed without being listed by the caller. The translation upload lists
        // only filename, so a schemaVersion sent there is refused.
        if (!keys.count(key) && key != "confirmed" && !optional.count(key)) return std::nullopt;
    }
    const std::string confirmed = value_of(query, "confirmed").value_or("0");
    if (confirmed != "0" && confirmed != "1") return std::nullopt;
    // Parameters are cut off before the comparison: "application/pdf; charset=binary" counts as
    // "application/pdf". The rest must match exactly, letter case included.
    if (content_type.substr(0, content_type.find(';')) != kind.media_type) return std::nullopt;
    const std::string filename = value_of(query, "filename").value_or("");
    if (filename.empty() || leafmill::text::code_point_length(filename) > 255) return std::nullopt;
    // The explicit length 5 keeps the NUL in the set; a view built from the plain literal would
    // end before it. The name is already decoded, so "a%2Fb.pdf" is refused for its slash.
    if (filename.find_first_of(std::string_view("/\\\r\n\0", 5)) != std::string::npos) return std::nullopt;
    if (!ends_with(lower(filename), kind.ending)) return std::nullopt;
    return confirmed == "1";
}

Json operation_request(std::string_view body, const std::string& action) {
    Json request = parse_json(body);
    if (!request.is_object()) throw BilingualError("MALFORMED_REQUEST");
    // contains comes before [], which would insert a null under a missing key. The version must be
    // the text "2"; the number 2 is unequal to it.
    if (!request.contains("schemaVersion") || request["schemaVersion"] != "2") throw BilingualError("MALFORMED_REQUEST");
    // The JSON handler calls get<std::string>() on this value inside a try that catches only
    // BilingualError, so the type has to be settled here.
    if (!request.contains("importSessionId") || !request["importSessionId"].is_string()) {
        throw BilingualError("MALFORMED_REQUEST");
    }
    // Checked before the lookup, so a misshapen comparison is refused as such even when its
    // session does not exist.
    if (action == "compare" || action == "compare_groups" || action == "compare_cancel") {
        leafmill::bilingual::pdf_session::compare_request_shape(action, request);
    }
    return request;
}

void mount_duetgate(const Host& host, const std::string& prefix, MountOptions options) {
    // Lives as long as the routes that share it.
    auto m = std::make_shared<Mount>();
    m->host = host;
    m->options = std::move(options);
    m->api = prefix + m->options.base;
    m->root = m->api + "/session";
    Mount* mount = m.get();

    // 1, 2: creation of a one-file and of a two-file session.
    const auto create = [m](const SessionKind* kind) {
        // kind points into the Mount's options; both functions hold m, so it stays valid. It may
        // be null, and the check refuses then, which lets the handler dereference it.
        return std::pair{[m, kind](const httplib::Request& req, httplib::Response& res) {
                             return m->creation_admitted(req, res, kind);
                         },
                         [m, kind](const httplib::Request& req, const std::string& body, httplib::Response& res) {
                             m->create_with(req, body, res, *kind);
                         }};
    };
    {
        auto [check, handler] = create(&mount->options.one_file);
        host.add_route(mount->upload(mount->root, check, handler));
    }
    {
        const SessionKind* pair = mount->options.two_file ? &*mount->options.two_file : nullptr;
        auto [check, handler] = create(pair);
        host.add_route(mount->upload(mount->api + "/pair/session", check, handler));
    }
    // 3: the translation of a two-file session.
    host.add_route(mount->upload(
        mount->api + "/pair/session/{identifier}/translation",
        [m](const httplib::Request& req, httplib::Response& res) {
            const SessionKind* kind = m->options.two_file ? &*m->options.two_file : nullptr;
            if (!kind || !upload_query(query_of(req), req.get_header_value("Content-Type"), *kind, {"filename"})) {
                m->failure(res, "MALFORMED_REQUEST");
                return false;
            }
            return true;
        },
        [m](const httplib::Request& req, const std::string& body, httplib::Response& res) {
            const Query query = query_of(req);
            const bool confirmed =
                *upload_query(query, req.get_header_value("Content-Type"), *m->options.two_file, {"filename"});
            const std::string identifier = req.matches[1];
            m->execute(res, [&] {
                auto found = m->session(identifier);
                // One registry serves both kinds, so the identifier may name a one-file session;
                // it is refused here before the translation is loaded.
                if (!found->takes_translation()) throw BilingualError("MALFORMED_REQUEST");
                return found->attach_translation(body, *value_of(query, "filename"), confirmed);
            });
        }));

    // 4 to 11: the JSON operations, each bound to its one operation name.
    static const std::pair<const char*, const char*> operations[] = {
        {"prepare", "prepare"},
        {"confirm-roles", "confirm_roles"},
        {"review-roles", "review_roles"},
        {"format-preview", "format_preview"},
        {"compare", "compare"},
        {"compare-groups", "compare_groups"},
        {"compare-cancel", "compare_cancel"},
        {"apply", "apply"},
    };
    for (const auto& [segment, name] : operations) {
        Route r;
        r.method = "POST";
        r.path = mount->root + "/" + segment;
        r.json = true;
        r.limit = 1048576;
        r.handler = [m, action = std::string(name)](const httplib::Request&, const std::string& body,
                                                    httplib::Response& res) {
            Json request;
            std::shared_ptr<Session> found;
            // Parsing and lookup run outside execute, and their refusals are answered at once;
            // found then holds the session until its operation has ended.
            try {
                request = operation_request(body, action);
                found = m->session(request["importSessionId"].get<std::string>());
            } catch (const BilingualError& e) {
                m->failure(res, e);
                return;
            }
            m->execute(res, [&] { return found->operate(action, request); });
        };
        host.add_route(std::move(r));
    }

    // 12: cancel. Answers 204 whether or not the session was live.
    {
        Route r;
        r.method = "DELETE";
        r.path = mount->root + "/{identifier}";
        r.handler = [m](const httplib::Request& req, const std::string&, httplib::Response& res) {
            const std::string identifier = req.matches[1];
            // Close comes before removal, so that work still running is superseded. A request in
            // progress holds its own shared pointer, and the session is freed when the last one
            // goes.
            if (auto found = m->sessions.get(identifier)) found->close();
            m->sessions.remove(identifier);
            res.status = 204;
        };
        host.add_route(std::move(r));
    }
    // 13 to 16: the files as uploaded and their page geometry.
    const auto get = [&](const std::string& path, auto answer) {
        Route r;
        r.method = "GET";
        r.path = path;
        r.handler = [m, answer](const httplib::Request& req, const std::string&, httplib::Response& res) {
            try {
                // The temporary shared pointer lives to the end of this statement, so the
                // reference stays valid throughout answer.
                answer(*m->session(req.matches[1]), res);
            } catch (const BilingualError& e) {
                m->failure(res, e);
            }
        };
        host.add_route(std::move(r));
    };
    for (const std::string_view file : {SOURCE, TRANSLATION}) {
        get(mount->root + "/{identifier}/" + std::string(file), [file](Session& s, httplib::Response& res) {
            const std::string bytes = s.original(file);
            res.status = 200;
            res.set_header("Cache-Control", "no-store");
            res.set_content(bytes, s.media_type());
        });
        get(mount->root + "/{identifier}/" + std::string(file) + "/geometry",
            [file](Session& s, httplib::Response& res) { json_answer(res, s.geometry(file)); });
    }
    // 17: the desktop locations of an applied session.
    {
        Route r;
        r.method = "GET";
        r.path = mount->api + "/desktop/{identifier}/locations";
        r.handler = [m](const httplib::Request& req, const std::string&, httplib::Response& res) {
            const std::string identifier = req.matches[1];
            // The lookup sits inside the operation so that an unknown identifier is answered
            // through execute too.
            m->execute(res, [&] { return m->session(identifier)->locations(); });
        };
        host.add_route(std::move(r));
    }
}

}  // namespace duetgate
