// The identity contract of an open document and the contract upgrade of a
// parsed payload.
#include <QUuid>
#include <algorithm>
#include <unordered_map>
#include <unordered_set>

#include "app/models/script_contract.h"

namespace tarvo::models {

namespace {

// Keeps the hashes, anchors, revision and project reference of a script consistent, both for an
// open document and for a parsed JSON payload. Both paths work in the same order: line hashes, the
// script hash, the anchors, the anchor hash and then the revision, whose id is derived from the
// two hashes. The document path publishes a new revision when something changed; the payload path
// creates one when none is stored and otherwise throws on a mismatch. The functions that build
// references run ensure_document_contract first, so they describe the current revision.
const QString EPOCH = QStringLiteral("1970-01-01T00:00:00Z");

// Whitespace is not blank here; an identifier made of spaces is kept.
bool is_blank_identifier(const std::optional<QString>& value) { return !value || value->isEmpty(); }

bool is_live(const QString& status) { return !is_frozen_anchor_status(status); }

ScriptContractError duplicate_anchor(const QString& anchor_id) {
    return ScriptContractError(QStringLiteral("duplicate anchor_id ") + quote_value(anchor_id));
}

ScriptContractError not_unique() {
    return ScriptContractError(QStringLiteral("revision-scoped line_id values must be unique"));
}

// Returns a copy, so the result outlives later insertions into the object. A missing member and a
// null one look the same to the caller.
Json member_or_null(const Json& object, const char* key) {
    const auto it = object.find(key);
    return it == object.end() ? Json(nullptr) : *it;
}

// Zero and false are values, not gaps: a numeric doc_uuid of 0 is kept and later read as text.
bool is_empty_value(const Json& value) {
    return value.is_null() || (value.is_string() && value.get_ref<const std::string&>().empty());
}

// Text of a JSON string as QString would give it back in UTF-8: the very
// bytes, unless they are not well-formed.
std::string text_utf8(const std::string& text) {
    return utils::is_valid_utf8(text) ? text : utils::to_utf8(utils::from_utf8(text));
}

// identifier_text in UTF-8.
std::string identifier_text_utf8(const Json& value) {
    if (value.is_string()) return text_utf8(value.get_ref<const std::string&>());
    // The unsigned test must come first, because is_number_integer is also true for unsigned
    // values and a number above the int64 maximum would come out negative.
    if (value.is_number_unsigned()) return std::to_string(value.get<std::uint64_t>());
    if (value.is_number_integer()) return std::to_string(value.get<std::int64_t>());
    return utils::to_utf8(utils::identifier_text(value));
}

// Own members first, then the carried ones (which never share a key).
Json with_carried(Json own, const Json& carried) {
    // The own value wins when both sides have the key; this keeps shaped anchor members from being
    // replaced by the stored originals.
    for (auto it = carried.begin(); it != carried.end(); ++it) {
        if (!own.contains(it.key())) own[it.key()] = *it;
    }
    return own;
}

}  // namespace

ScriptRevision ensure_document_contract(SubtitleDocument& document,
                                        const std::optional<QString>& created_at) {
    CueList& cues = *document.cues;
    // Each line hash once: the script hash is made of them.
    std::vector<std::pair<QString, QString>> lines;
    lines.reserve(cues.size());
    for (const CuePtr& cue : cues) lines.emplace_back(QString::number(cue->id), line_context_hash(*cue));
    const QString current_script_hash = script_hash_of_lines(lines);
    // The derived id depends on the script hash at this moment. Once filled it is no longer blank,
    // so later edits to the cues do not change it. online_script_id copies it and therefore has to
    // come second.
    if (is_blank_identifier(document.doc_uuid)) document.doc_uuid = legacy_project_id(current_script_hash);
    if (is_blank_identifier(document.online_script_id)) document.online_script_id = document.doc_uuid;

    // Line ids are the decimal ids, unique exactly when the ids are; the
    // map by line id is needed only to place anchors.
    std::vector<qint64> ids;
    ids.reserve(cues.size());
    for (const CuePtr& cue : cues) ids.push_back(cue->id);
    // Sorting puts equal ids side by side: 2, 1, 2 becomes 1, 2, 2 and throws. This happens before
    // line hashes or anchors are touched, though the identifiers above may already be filled in.
    std::sort(ids.begin(), ids.end());
    if (std::adjacent_find(ids.begin(), ids.end()) != ids.end()) throw not_unique();
    std::unordered_map<QString, const Cue*> by_line_id;
    if (!document.anchors.empty()) {
        by_line_id.reserve(cues.size());
        for (std::size_t i = 0; i < cues.size(); ++i) by_line_id.emplace(lines[i].first, cues[i].get());
    }

    // Must run before the anchor loop, which copies its context hash from the cue's line_hash.
    for (std::size_t i = 0; i < cues.size(); ++i) cues[i]->line_hash = lines[i].second;

    std::unordered_set<QString> seen;
    for (ScriptAnchor& anchor : document.anchors) {
        validate_anchor(anchor);
        // Checked before frozen anchors are skipped, so a live anchor cannot share an id with a
        // frozen one either.
        if (!seen.insert(anchor.anchor_id).second) throw duplicate_anchor(anchor.anchor_id);
        const auto cue = by_line_id.find(anchor.line_id);
        if (!is_live(anchor.status)) continue;
        // The anchor keeps its old line_id and context hash. As "broken" is a frozen status, later
        // passes leave it alone even if a cue with that number appears again.
        if (cue == by_line_id.end()) {
            anchor.status = QStringLiteral("broken");
            anchor.status_reason = QStringLiteral("context_line_missing");
        } else {
            anchor.context_line_hash = cue->second->line_hash;
        }
    }
    // Taken after the loop, because the loop may have changed statuses and context hashes.
    const QString current_anchor_hash = anchor_hash(document.anchors);

    // This is a reference into the document, so the number, parent and time must be read from it
    // before the new revision is assigned below.
    const std::optional<ScriptRevision>& previous = document.script_revision;
    // With all four values equal the stored revision is returned unchanged and a passed created_at
    // is ignored. Repeated calls on an unchanged document therefore neither raise the number nor
    // move the time.
    if (previous && previous->script_hash() == current_script_hash &&
        previous->anchor_hash() == current_anchor_hash &&
        previous->line_hash_profile() == QLatin1String(LINE_HASH_PROFILE) &&
        previous->script_hash_profile() == QLatin1String(SCRIPT_HASH_PROFILE)) {
        document.doc_hash = current_script_hash;
        return *previous;
    }
    // After revision 4 comes 5, with the id of 4 as its parent; without a previous revision the
    // number is 1 and the parent is empty.
    const qint64 number = previous ? previous->revision_number() + 1 : 1;
    const std::optional<QString> parent =
        previous ? std::optional<QString>(previous->revision_id()) : std::nullopt;
    const QString revision_id =
        _revision_id(*document.doc_uuid, number, parent, current_script_hash, current_anchor_hash);
    // A time from the caller is passed on as given; no conversion to the canonical form happens
    // here.
    const QString stamp = created_at && !created_at->isEmpty()
                              ? *created_at
                              : _revision_created_at(document, previous);
    ScriptRevision revision(revision_id, number, parent, stamp, current_script_hash,
                            current_anchor_hash);
    document.script_revision = revision;
    document.doc_hash = current_script_hash;
    return revision;
}

ProjectRef project_ref_for(SubtitleDocument& document) {
    const ScriptRevision revision = ensure_document_contract(document);
    if (is_blank_identifier(document.doc_uuid)) {
        throw ScriptContractError(QStringLiteral("document is missing doc_uuid"));
    }
    // The reference names the revision id as well as the script hash. A change to anchors alone
    // leaves the script hash as it was but still gives a new reference, because the revision id
    // also covers the anchor hash.
    return ProjectRef(ProjectKey(QString::fromLatin1(APP_ID), *document.doc_uuid),
                      QString::fromLatin1(PROJECT_ROLE), revision.revision_id(),
                      revision.script_hash());
}

Json canonical_contract_dict(SubtitleDocument& document) {
    // One contract pass: a second one over an unchanged document returns
    // the very same revision, so the reference is built from this one.
    const ScriptRevision revision = ensure_document_contract(document);
    if (is_blank_identifier(document.doc_uuid)) {
        throw ScriptContractError(QStringLiteral("document is missing doc_uuid"));
    }
    const ProjectRef ref(ProjectKey(QString::fromLatin1(APP_ID), *document.doc_uuid),
                         QString::fromLatin1(PROJECT_ROLE), revision.revision_id(), revision.script_hash());
    Json out = Json::object();
    out["project_ref"] = ref.to_dict();
    out["script_revision"] = revision.to_dict();
    // Read after the contract pass, so the list shows the same statuses and context hashes that
    // went into the revision's anchor hash.
    Json anchors = Json::array();
    for (const ScriptAnchor& anchor : document.anchors) anchors.push_back(anchor.to_dict());
    out["anchors"] = std::move(anchors);
    return out;
}

// ---- anchor creation and references ----

namespace {
// Compares decimal text, so "07" does not find cue 7. The pointer is borrowed from the document's
// cue list, and nullptr means no match.
const Cue* cue_with_line_id(const SubtitleDocument& document, const QString& line_id) {
    for (const CuePtr& cue : *document.cues) {
        if (QString::number(cue->id) == line_id) return cue.get();
    }
    return nullptr;
}
}  // namespace

ScriptAnchor create_anchor(SubtitleDocument& document, const Json& line_id, const QString& edge,
                           const std::optional<QString>& anchor_id) {
    // The integer 7 and the text "7" name the same cue. The lookup comes before any change, so an
    // unknown line leaves the document as it was.
    const QString line = utils::identifier_text(line_id);
    const Cue* cue = cue_with_line_id(document, line);
    if (cue == nullptr) {
        throw ScriptContractError(QStringLiteral("unknown revision-scoped line_id ") + quote_value(line));
    }
    ScriptAnchor anchor;
    // Empty text counts as no id. Id128 writes the UUID as 32 hex digits without braces or dashes.
    anchor.anchor_id = anchor_id && !anchor_id->isEmpty()
                           ? *anchor_id
                           : QStringLiteral("anchor_") + QUuid::createUuid().toString(QUuid::Id128);
    // The contract pass would find a duplicate too, but by then the new anchor would already be in
    // the list.
    for (const ScriptAnchor& existing : document.anchors) {
        if (existing.anchor_id == anchor.anchor_id) throw duplicate_anchor(anchor.anchor_id);
    }
    anchor.line_id = line;
    anchor.edge = edge;
    anchor.status = QStringLiteral("exact");
    anchor.context_line_hash = line_context_hash(*cue);
    // Rejects a bad edge or a whitespace-only id before the anchor is appended.
    validate_anchor(anchor);
    document.anchors.push_back(anchor);
    // The pass can still throw, for instance on duplicate cue ids, and the anchor then stays in
    // the document. On success the returned copy holds the same context hash as the stored anchor,
    // since both are computed from the same cue.
    ensure_document_contract(document);
    return anchor;
}

Json script_anchor_ref(SubtitleDocument& document, const ScriptAnchor& anchor) {
    // Has to run first: it may fill doc_uuid and publish the revision that the reference names.
    // The anchor itself is not looked up among the document's anchors; it needs valid fields and a
    // line_id that matches a cue.
    const ScriptRevision revision = ensure_document_contract(document);
    validate_anchor(anchor);
    const Cue* cue = cue_with_line_id(document, anchor.line_id);
    if (cue == nullptr) {
        throw ScriptContractError(QStringLiteral("anchor ") + quote_value(anchor.anchor_id) +
                                  QStringLiteral(" has no context segment"));
    }
    if (is_blank_identifier(document.doc_uuid)) {
        throw ScriptContractError(QStringLiteral("document is missing doc_uuid"));
    }
    Json line_ref = Json::object();
    line_ref["script_id"] = utils::to_json(*document.doc_uuid);
    line_ref["script_version"] = utils::to_json(revision.revision_id());
    line_ref["script_hash"] = utils::to_json(revision.script_hash());
    line_ref["line_id"] = utils::to_json(QString::number(cue->id));
    // Computed from the cue rather than taken from the anchor, whose context hash may be absent or
    // older than the line.
    line_ref["line_hash"] = utils::to_json(line_context_hash(*cue));
    Json out = Json::object();
    out["script_id"] = utils::to_json(*document.doc_uuid);
    out["anchor_id"] = utils::to_json(anchor.anchor_id);
    out["script_version"] = utils::to_json(revision.revision_id());
    out["script_hash"] = utils::to_json(revision.script_hash());
    out["context_line_ref"] = std::move(line_ref);
    return out;
}

// ---- payload upgrade ----

Json _known_project_ref(const Json& value) {
    // Filters the reference and its key separately, so that additional stored members do not make
    // the comparison with the expected reference fail. A key that is not an object stays as it is.
    Json out = Json::object();
    for (auto it = value.begin(); it != value.end(); ++it) {
        if (PROJECT_REF_FIELDS.count(it.key())) out[it.key()] = *it;
    }
    const auto key = out.find("key");
    if (key != out.end() && key->is_object()) {
        Json known_key = Json::object();
        for (auto it = key->begin(); it != key->end(); ++it) {
            if (PROJECT_KEY_FIELDS.count(it.key())) known_key[it.key()] = *it;
        }
        *key = std::move(known_key);
    }
    return out;
}

void normalize_legacy_contract_payload(Json& payload, bool hashes_current) {
    // Stands in when the payload has no cue array, so the rest runs over zero lines. The payload
    // itself gains no "cues" member from this.
    Json no_cues = Json::array();
    const auto cues_it = payload.find("cues");
    Json& cues = cues_it != payload.end() && cues_it->is_array() ? *cues_it : no_cues;
    // Inserting into an ordered object moves its members: no reference into
    // the payload is held across an insertion.
    Json meta = member_or_null(payload, "meta");
    if (!meta.is_object()) meta = Json::object();
    // A stored revision makes stored hashes binding: a differing line_hash throws below. Without
    // one, an outdated hash is simply replaced.
    const auto stored_revision_it = payload.find("script_revision");
    const bool has_revision = stored_revision_it != payload.end() && stored_revision_it->is_object();

    // Cues without an id share one line identifier ("null"), which the
    // uniqueness check below refuses when there are two. Identifiers and
    // hashes stay UTF-8 here: every cue passes through this loop.
    std::vector<std::pair<std::string, std::string>> lines;
    lines.reserve(cues.size());
    for (Json& cue : cues) {
        // An entry that is not an object adds no line to the script hash and cannot be the target
        // of an anchor.
        if (!cue.is_object()) continue;
        // Erased before line_hash is looked up, because erasing shifts the members behind it and
        // would invalidate the iterator.
        cue.erase("stable_line_id");
        const auto stored = cue.find("line_hash");
        std::string computed = hashes_current && stored != cue.end() && stored->is_string()
                                   ? text_utf8(stored->get_ref<const std::string&>())
                                   : line_context_hash_text(cue);
        // A null hash counts as absent. A string may match byte for byte or after ill-formed UTF-8
        // has been replaced; other kinds of value are refused.
        if (has_revision && stored != cue.end() && !stored->is_null() &&
            !(stored->is_string() && (stored->get_ref<const std::string&>() == computed ||
                                      text_utf8(stored->get_ref<const std::string&>()) == computed))) {
            throw ScriptContractError(
                QStringLiteral("stored line_hash does not match pelsa-line-context-v1"));
        }
        // The number 5 and the text "5" both become "5", so two such cues clash in the uniqueness
        // check.
        const auto id = cue.find("id");
        std::string line_id = id == cue.end() ? std::string("null") : identifier_text_utf8(*id);
        // The hash is copied into the cue before it is moved into `lines` below. Inserting a new
        // member would invalidate `stored`, which is not used after this point.
        if (stored != cue.end()) {
            *stored = computed;
        } else {
            cue["line_hash"] = computed;
        }
        lines.emplace_back(std::move(line_id), std::move(computed));
    }
    const auto stored_doc_hash = meta.find("doc_hash");
    // The stored doc_hash is used just when the caller vouches for it and it is non-empty text;
    // otherwise the hash is built from the lines collected above.
    const QString calculated_script_hash =
        hashes_current && stored_doc_hash != meta.end() && stored_doc_hash->is_string() &&
                !stored_doc_hash->get_ref<const std::string&>().empty()
            ? utils::json_text(*stored_doc_hash)
            : script_hash_of_text_lines(lines);

    if (is_empty_value(member_or_null(meta, "doc_uuid"))) {
        meta["doc_uuid"] = utils::to_json(legacy_project_id(calculated_script_hash));
    }
    const QString doc_uuid = utils::identifier_text(meta["doc_uuid"]);
    if (is_empty_value(member_or_null(meta, "online_script_id"))) {
        meta["online_script_id"] = utils::to_json(doc_uuid);
    }
    meta["doc_hash"] = utils::to_json(calculated_script_hash);
    // Copied rather than moved, because the first revision below still reads its times from
    // `meta`.
    payload["meta"] = meta;

    const Json stored_anchors = member_or_null(payload, "anchors");
    if (!stored_anchors.is_null() && !stored_anchors.is_array()) {
        throw ScriptContractError(QStringLiteral("anchors must be an array"));
    }

    // Line id to its line hash.
    std::unordered_map<std::string, const std::string*> by_line_id;
    by_line_id.reserve(lines.size());
    for (const auto& [line_id, line_hash] : lines) by_line_id.emplace(line_id, &line_hash);
    // emplace ignores a key that is already there, so ids 1, 2, 2 give two entries for three lines
    // and are refused.
    if (by_line_id.size() < lines.size()) throw not_unique();

    Json anchors_out = Json::array();
    std::unordered_set<QString> seen;
    for (const Json& stored : stored_anchors.is_array() ? stored_anchors : Json::array()) {
        if (!stored.is_object()) throw ScriptContractError(QStringLiteral("anchor must be an object"));
        // Missing members get defaults: edge "before", status "exact", and empty text for the two
        // ids. An empty anchor_id is then refused by validate_anchor, while an empty line_id
        // leaves a live anchor broken unless a cue has that same id.
        Json shaped = Json::object();
        shaped["anchor_id"] = stored.contains("anchor_id") ? utils::to_json(utils::identifier_text(stored["anchor_id"])) : Json("");
        shaped["line_id"] = stored.contains("line_id") ? utils::to_json(utils::identifier_text(stored["line_id"])) : Json("");
        shaped["edge"] = stored.contains("edge") ? utils::to_json(utils::identifier_text(stored["edge"])) : Json("before");
        shaped["status"] = stored.contains("status") ? utils::to_json(utils::identifier_text(stored["status"])) : Json("exact");
        shaped["context_line_hash"] = member_or_null(stored, "context_line_hash");
        shaped["status_reason"] = member_or_null(stored, "status_reason");
        ScriptAnchor anchor = anchor_from_mapping(with_carried(std::move(shaped), stored));
        if (!seen.insert(anchor.anchor_id).second) throw duplicate_anchor(anchor.anchor_id);
        if (is_live(anchor.status)) {
            const auto cue = by_line_id.find(utils::to_utf8(anchor.line_id));
            if (cue == by_line_id.end()) {
                anchor.status = QStringLiteral("broken");
                anchor.status_reason = QStringLiteral("context_line_missing");
            } else {
                const QString computed = utils::from_utf8(*cue->second);
                // Beside a stored revision, a differing context hash means the line is not the one
                // the anchor was tied to, so the anchor goes to review and keeps its old hash.
                // Without a revision, or without a stored hash, the current hash is filled in.
                if (has_revision && anchor.context_line_hash && *anchor.context_line_hash != computed) {
                    anchor.status = QStringLiteral("needs_review");
                    anchor.status_reason = QStringLiteral("context_hash_mismatch");
                } else {
                    anchor.context_line_hash = computed;
                }
            }
        }
        anchors_out.push_back(with_carried(anchor.to_dict(), anchor.extras));
    }
    // Covers the anchors as they stand after the loop, not as stored, and has to be taken before
    // the array is moved into the payload.
    const QString calculated_anchor_hash = anchor_hash(anchors_out);
    payload["anchors"] = std::move(anchors_out);

    Json revision_map;
    const Json stored_revision = member_or_null(payload, "script_revision");
    if (stored_revision.is_null()) {
        // Follows the same order as _revision_created_at: updated_at, then created_at, then the
        // epoch. A first revision thus gets its time from the metadata, not from the clock.
        const Json stamp_source = is_empty_value(member_or_null(meta, "updated_at"))
                                       ? member_or_null(meta, "created_at")
                                       : meta["updated_at"];
        const QString created_at = canonical_datetime(stamp_source, EPOCH).value_or(EPOCH);
        const ScriptRevision first(_revision_id(doc_uuid, 1, std::nullopt, calculated_script_hash,
                                                calculated_anchor_hash),
                                   1, std::nullopt, created_at.isEmpty() ? EPOCH : created_at,
                                   calculated_script_hash, calculated_anchor_hash);
        revision_map = first.to_dict();
    } else {
        if (!stored_revision.is_object()) {
            throw ScriptContractError(QStringLiteral("script_revision must be an object"));
        }
        const ScriptRevision revision = revision_from_mapping(stored_revision);
        // Unlike ensure_document_contract, a mismatch here throws instead of publishing a
        // successor. The hashes are compared before the profiles, so a revision with a foreign
        // profile and a differing hash is reported as a hash mismatch.
        if (revision.script_hash() != calculated_script_hash) {
            throw ScriptContractError(QStringLiteral("immutable script_revision hash does not match cues"));
        }
        if (revision.anchor_hash() != calculated_anchor_hash) {
            throw ScriptContractError(
                QStringLiteral("immutable script_revision anchor_hash does not match anchors"));
        }
        if (revision.line_hash_profile() != QLatin1String(LINE_HASH_PROFILE)) {
            throw ScriptContractError(QStringLiteral("unsupported line hash profile"));
        }
        if (revision.script_hash_profile() != QLatin1String(SCRIPT_HASH_PROFILE)) {
            throw ScriptContractError(QStringLiteral("unsupported script hash profile"));
        }
        revision_map = with_carried(revision.to_dict(), revision.extras());
    }
    payload["script_revision"] = revision_map;

    // Built from revision_map, so a fresh first revision and a stored one take the same path. A
    // payload without a project_ref simply receives this value.
    Json expected = ProjectRef(ProjectKey(QString::fromLatin1(APP_ID), doc_uuid),
                               QString::fromLatin1(PROJECT_ROLE),
                               utils::identifier_text(revision_map["revision_id"]),
                               calculated_script_hash)
                        .to_dict();
    const Json stored_ref = member_or_null(payload, "project_ref");
    if (!stored_ref.is_null()) {
        if (!stored_ref.is_object() || !utils::json_equal(_known_project_ref(stored_ref), expected)) {
            throw ScriptContractError(QStringLiteral("project_ref does not match document revision"));
        }
        // Additional stored members return once the known ones have matched. The merge does not
        // look inside "key", which `expected` already has, so members carried in the key need the
        // second merge below.
        expected = with_carried(std::move(expected), stored_ref);
        const Json& stored_key = stored_ref["key"];
        if (stored_key.is_object()) expected["key"] = with_carried(expected["key"], stored_key);
    }
    payload["project_ref"] = std::move(expected);
}

}  // namespace tarvo::models
