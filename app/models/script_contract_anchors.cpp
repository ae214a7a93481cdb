// Contract vocabulary, anchor and revision readers, and cue renumbering.
#include <QChar>
#include <QUuid>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <unordered_map>

#include "app/models/script_contract.h"

namespace tarvo::models {

// Turns loosely typed JSON members into checked anchor and revision records, and moves anchors
// along when cues are renumbered. The readers require an object first and then pull text through
// text_member, so a missing or null required member ends in RecordError, while a value outside the
// allowed sets ends in ScriptContractError from validate_anchor. Members with unknown keys travel
// on in the record's extras. Renumbering changes the caller's cues and anchors in place and
// publishes no revision itself.
ScriptContractError::ScriptContractError(const QString& message)
    : std::invalid_argument(utils::to_utf8(message)) {}

QString ScriptContractError::message() const { return utils::from_utf8(what()); }

bool is_frozen_anchor_status(const QString& status) {
    // An unknown status also gives false, so this is no validity check: renumbering treats such an
    // anchor as live.
    return FROZEN_ANCHOR_STATUSES.count(utils::to_utf8(status)) != 0;
}

namespace {

bool printable(char32_t cp) {
    // The plain space must pass before the category test, which rejects Separator_Space; a
    // no-break space (U+00A0) therefore comes out of quote_value as \xa0.
    if (cp == U' ') return true;
    switch (QChar::category(cp)) {
        case QChar::Other_Control:
        case QChar::Other_Format:
        case QChar::Other_Surrogate:
        case QChar::Other_PrivateUse:
        case QChar::Other_NotAssigned:
        case QChar::Separator_Line:
        case QChar::Separator_Paragraph:
        case QChar::Separator_Space:
            return false;
        default:
            return true;
    }
}

// An optional member gives nullopt whether it is missing or null; a required one throws in both
// cases, with different messages. Empty text counts as present and is left to later checks.
std::optional<QString> text_member(const Json& mapping, const char* key, bool required) {
    const auto it = mapping.find(key);
    if (it == mapping.end()) {
        if (required) throw RecordError(std::string("missing required member '") + key + "'");
        return std::nullopt;
    }
    if (it->is_null()) {
        if (required) throw RecordError(std::string("member '") + key + "' must not be null");
        return std::nullopt;
    }
    return utils::identifier_text(*it);
}

QString required_text(const Json& mapping, const char* key) { return *text_member(mapping, key, true); }

// Accepts an integer, a whole float or decimal text with surrounding spaces: 3.0 gives 3 and " 12
// " gives 12, while 3.5, true and text beyond the qint64 range throw. The 9.0e15 bound stays below
// 2^53, up to which a double holds integers exactly.
qint64 revision_number_of(const Json& value) {
    if (value.is_number_integer()) return value.get<qint64>();
    if (value.is_number_float()) {
        const double d = value.get<double>();
        if (std::isfinite(d) && std::floor(d) == d && std::fabs(d) < 9.0e15) return static_cast<qint64>(d);
    } else if (value.is_string()) {
        bool ok = false;
        const qint64 n = utils::json_text(value).trimmed().toLongLong(&ok, 10);
        if (ok) return n;
    }
    throw RecordError("revision_number is not an integer: " + value.dump());
}

void require_mapping(const Json& mapping, const char* what) {
    if (!mapping.is_object()) throw RecordError(std::string(what) + " must be an object");
}

}  // namespace

QString quote_value(const QString& value) {
    // Text with both kinds of quote is wrapped in single quotes, and its single quotes are escaped
    // in the loop below.
    const bool double_quotes = value.contains(QLatin1Char('\'')) && !value.contains(QLatin1Char('"'));
    const char32_t quote = double_quotes ? U'"' : U'\'';
    QString out(QChar(static_cast<char16_t>(quote)));
    for (const char32_t cp : value.toUcs4()) {
        if (cp == U'\\' || cp == quote) {
            out += QLatin1Char('\\');
            out += QChar(static_cast<char16_t>(cp));
        } else if (cp == U'\n') {
            out += QLatin1String("\\n");
        } else if (cp == U'\r') {
            out += QLatin1String("\\r");
        } else if (cp == U'\t') {
            out += QLatin1String("\\t");
        } else if (!printable(cp)) {
            char buf[16];
            if (cp < 0x100) std::snprintf(buf, sizeof buf, "\\x%02x", static_cast<unsigned>(cp));
            else if (cp < 0x10000) std::snprintf(buf, sizeof buf, "\\u%04x", static_cast<unsigned>(cp));
            else std::snprintf(buf, sizeof buf, "\\U%08x", static_cast<unsigned>(cp));
            out += QLatin1String(buf);
        } else {
            out += QString::fromUcs4(&cp, 1);
        }
    }
    out += QChar(static_cast<char16_t>(quote));
    return out;
}

Json _unknown_fields(const Json& value, const std::set<std::string>& known) {
    Json out = Json::object();
    if (!value.is_object()) return out;
    for (auto it = value.begin(); it != value.end(); ++it) {
        if (known.count(it.key()) == 0) out[it.key()] = *it;  // Json copies deeply
    }
    return out;
}

QString _revision_id(const QString& project_id, qint64 revision_number,
                     const std::optional<QString>& parent_revision_id,
                     const QString& current_script_hash, const QString& current_anchor_hash) {
    // The creation time is left out of the identity, so equal content under the same project,
    // number and parent gives the same id whenever it is published. A first revision has a null
    // parent here. Insertion order is irrelevant because the canonical form sorts the keys.
    Json identity = Json::object();
    identity["project_id"] = utils::to_json(project_id);
    identity["revision_number"] = revision_number;
    identity["parent_revision_id"] = utils::to_json(parent_revision_id);
    identity["script_hash"] = utils::to_json(current_script_hash);
    identity["anchor_hash"] = utils::to_json(current_anchor_hash);
    const QString digest = canonical_sha256(identity);
    return QStringLiteral("rev_") + digest.mid(digest.indexOf(QLatin1Char(':')) + 1, 26);
}

QString _revision_created_at(const SubtitleDocument& document,
                             const std::optional<ScriptRevision>& previous) {
    static const QString epoch = QStringLiteral("1970-01-01T00:00:00Z");
    if (!previous) {
        // Empty text counts as missing: updated_at gives way to created_at, and that to the epoch.
        std::optional<QString> stamp = document.meta.updated_at;
        if (!stamp || stamp->isEmpty()) stamp = document.meta.created_at;
        const std::optional<QString> canonical = canonical_datetime(stamp, epoch);
        return canonical && !canonical->isEmpty() ? *canonical : epoch;
    }
    using namespace std::chrono;
    const auto now = time_point_cast<microseconds>(system_clock::now());
    const auto day = floor<days>(now);
    const year_month_day ymd{day};
    const hh_mm_ss clock{now - day};
    char buf[48];
    std::snprintf(buf, sizeof buf, "%04d-%02u-%02uT%02d:%02d:%02lld", static_cast<int>(ymd.year()),
                  static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                  static_cast<int>(clock.hours().count()), static_cast<int>(clock.minutes().count()),
                  static_cast<long long>(clock.seconds().count()));
    QString out = QString::fromLatin1(buf);
    const long long micros = clock.subseconds().count();
    // A fraction is written when it is not zero: 250 microseconds past 09:30:00 gives
    // "09:30:00.000250Z", an exact second "09:30:00Z". The buffer can be reused because `out`
    // already holds its own copy.
    if (micros != 0) {
        std::snprintf(buf, sizeof buf, ".%06lld", micros);
        out += QLatin1String(buf);
    }
    return out + QLatin1Char('Z');
}

// The id is trimmed just for the blank test and stays as given. line_id is not checked here,
// because a broken anchor may name a line that no longer exists.
void validate_anchor(const ScriptAnchor& anchor) {
    if (anchor.anchor_id.trimmed().isEmpty()) {
        throw ScriptContractError(QStringLiteral("anchor_id must be non-empty"));
    }
    if (ANCHOR_EDGES.count(utils::to_utf8(anchor.edge)) == 0) {
        throw ScriptContractError(QStringLiteral("unsupported anchor edge ") + quote_value(anchor.edge));
    }
    if (ANCHOR_STATUSES.count(utils::to_utf8(anchor.status)) == 0) {
        throw ScriptContractError(QStringLiteral("unsupported anchor status ") + quote_value(anchor.status));
    }
}

ScriptAnchor anchor_from_mapping(const Json& mapping) {
    require_mapping(mapping, "anchor");
    ScriptAnchor anchor;
    anchor.anchor_id = required_text(mapping, "anchor_id");
    anchor.line_id = required_text(mapping, "line_id");
    anchor.edge = required_text(mapping, "edge");
    anchor.status = required_text(mapping, "status");
    anchor.context_line_hash = text_member(mapping, "context_line_hash", false);
    anchor.status_reason = text_member(mapping, "status_reason", false);
    anchor.extras = _unknown_fields(mapping, ANCHOR_FIELDS);
    validate_anchor(anchor);
    return anchor;
}

ScriptRevision revision_from_mapping(const Json& mapping) {
    require_mapping(mapping, "script_revision");
    // The member must be present, but a null or empty value is accepted and becomes the epoch.
    const auto created = mapping.find("created_at");
    if (created == mapping.end()) throw RecordError("missing required member 'created_at'");
    const QString created_at =
        canonical_datetime(*created, QStringLiteral("1970-01-01T00:00:00Z")).value_or(QString());
    const auto number = mapping.find("revision_number");
    if (number == mapping.end()) throw RecordError("missing required member 'revision_number'");
    // C++ does not fix the order in which these arguments are evaluated, so with several bad
    // members it is open which one the error names.
    return ScriptRevision(required_text(mapping, "revision_id"), revision_number_of(*number),
                          text_member(mapping, "parent_revision_id", false), created_at,
                          required_text(mapping, "script_hash"), required_text(mapping, "anchor_hash"),
                          required_text(mapping, "line_hash_profile"),
                          required_text(mapping, "script_hash_profile"),
                          _unknown_fields(mapping, REVISION_FIELDS));
}

QString legacy_project_id(const QString& current_script_hash) {
    static const QUuid url_namespace(QStringLiteral("6ba7b811-9dad-11d1-80b4-00c04fd430c8"));
    const QByteArray name = QByteArray("pelsa-legacy:") + current_script_hash.toUtf8();
    return QUuid::createUuidV5(url_namespace, name).toString(QUuid::WithoutBraces);
}

void renumber_cues_preserving_anchors(CueList& cues, std::vector<ScriptAnchor>& anchors,
                                      const AnchorTargets* anchor_targets) {
    // Old numbers are kept per cue object: after a duplication two cues
    // share a number and must stay apart.
    std::unordered_map<QString, std::vector<const Cue*>> candidates;
    // Grouping by old number has to finish before an anchor is looked up, since anchors still hold
    // old numbers. With ids 1, 3, 3 the cues become 1, 2, 3; an anchor on "3" finds two candidates
    // and needs review, while one on "1" stays put.
    qint64 next = 1;
    for (const CuePtr& cue : cues) {
        candidates[QString::number(cue->id)].push_back(cue.get());
        cue->id = next++;
    }
    const bool have_targets = anchor_targets != nullptr && !anchor_targets->empty();
    for (ScriptAnchor& anchor : anchors) {
        // A frozen anchor keeps its old line_id, even if that number now belongs to another cue.
        if (is_frozen_anchor_status(anchor.status)) continue;
        if (have_targets) {
            const auto target = anchor_targets->find(anchor.anchor_id);
            // A target without a cue falls through to the lookup by old number. Otherwise the
            // edit's own status and reason are taken as they are, and the cue's id is read after
            // renumbering.
            if (target != anchor_targets->end() && target->second.cue) {
                anchor.line_id = QString::number(target->second.cue->id);
                anchor.context_line_hash = line_context_hash(*target->second.cue);
                anchor.status = target->second.status;
                anchor.status_reason = target->second.status_reason;
                continue;
            }
        }
        const auto found = candidates.find(anchor.line_id);
        if (found == candidates.end() || found->second.empty()) {
            anchor.status = QStringLiteral("broken");
            anchor.status_reason = QStringLiteral("context_line_removed");
        } else if (found->second.size() > 1) {
            anchor.status = QStringLiteral("needs_review");
            anchor.status_reason = QStringLiteral("ambiguous_reindex");
        } else {
            const Cue& cue = *found->second.front();
            const QString new_line_id = QString::number(cue.id);
            // With ids 1, 4 becoming 1, 2, an anchor on "4" moves to "2" and turns relocated. An
            // unchanged number keeps its status and reason, but the context hash is refreshed
            // either way.
            const bool changed = new_line_id != anchor.line_id;
            anchor.line_id = new_line_id;
            anchor.context_line_hash = line_context_hash(cue);
            if (changed && (anchor.status == QLatin1String("exact") ||
                            anchor.status == QLatin1String("relocated"))) {
                anchor.status = QStringLiteral("relocated");
                anchor.status_reason = QStringLiteral("cue_reindexed");
            }
        }
    }
}

}  // namespace tarvo::models
