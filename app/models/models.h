#pragma once
// In-memory records of one play script. They carry data and answer small
// questions about it; files, hashes and logging live elsewhere.
//
// Members of a file object that this version does not know travel in each
// record's `extras` (a revision also in `project_ref_extras`): they are kept
// exactly as read, deep-copied with the record, and take no part in
// equality, hashing or the text representation.
#include <QString>
#include <QStringList>
#include <cstddef>
#include <memory>
#include <optional>
#include <vector>

#include "app/utils/json_bridge.h"
#include "app/utils/ordered_map.h"

namespace tarvo::models {

using Json = utils::Json;
using TextMap = utils::OrderedMap<QString, QString>;
using IntMap = utils::OrderedMap<QString, int>;
using TokenSequences = QList<QStringList>;

// Raised when a mapping lacks a required member or holds a member of the
// wrong kind.
class RecordError : public std::invalid_argument {
public:
    using std::invalid_argument::invalid_argument;
};

struct Meta {
    QString title;
    QString author;
    QString translator;
    QString version = QStringLiteral("1.0");
    QString description;
    QStringList language;
    std::optional<QString> created_at;
    std::optional<QString> updated_at;
    QString license;
    QStringList tags;
    Json mics = Json::object();
    std::optional<QString> hotword_id;
    std::optional<QString> hash;  // reserved: never filled, never written
    Json extras = Json::object();

    bool operator==(const Meta& other) const;
    // The twelve members of the file's `meta` object, in file order.
    Json to_dict() const;
    // Absent members take the record defaults; unknown members (other than
    // the document identity members and the dropped legacy `hash`) go to extras.
    static Meta from_dict(const Json& data);
    QString repr() const;
};

struct Style {
    QString font = QStringLiteral("Arial");
    int size = 42;
    TextMap color{{QStringLiteral("default"), QStringLiteral("#FFFFFF")}};
    IntMap position{{QStringLiteral("x"), 0}, {QStringLiteral("y"), 0}};
    QString background_color = QStringLiteral("#000000");
    int background_alpha = 200;
    QStringList selected_languages{QStringLiteral("original")};
    double line_height = 1.2;
    int language_spacing = 15;
    QString alignment = QStringLiteral("center");
    int horizontal_margin = 40;
    int vertical_margin = 40;
    Json extras = Json::object();

    bool operator==(const Style& other) const;
    Json to_dict() const;
    static Style from_dict(const Json& data);
    QString repr() const;
};

class Cue {
public:
    Cue(qint64 id, std::optional<QString> character, QString line);

    qint64 id;
    std::optional<QString> character;
    QString line;
    QString pure_line;
    std::optional<QString> phonemes = QString();
    int character_cue_index = -1;
    TextMap translation;
    std::optional<QString> notes = QString();
    std::optional<double> cue_start;
    std::optional<double> cue_end;
    QString color = QStringLiteral("default");
    QStringList head_tok;
    QStringList head_phonemes;
    QStringList tail_tok;
    QStringList tail_phonemes;
    TokenSequences line_ngram;
    TokenSequences line_ngram_phonemes;
    std::optional<QString> line_hash;
    Json extras = Json::object();

    // Stored text exactly as stored (blank included); empty when absent.
    QString get_translation(const QString& language_code) const;
    // Second name of `translation`, as the file calls it.
    TextMap& translations() { return translation; }
    const TextMap& translations() const { return translation; }
    void set_translations(std::optional<TextMap> value);
    void set_translation(const QString& language_code, const QString& text);
    // Stored n-grams of exactly `n` tokens, in stored order; never computed.
    TokenSequences get_ngrams(int n = 3, bool use_phonemes = false) const;
    bool has_ngrams() const;
    QStringList get_available_languages() const;
    // True only when the entry holds a non-white-space character.
    bool has_translation(const QString& language_code) const;

    bool operator==(const Cue& other) const;
    // The members of a file cue object, in file order (line_hash as stored).
    Json to_dict() const;
    static Cue from_dict(const Json& data);
    QString repr() const;
};

using CuePtr = std::shared_ptr<Cue>;
using CueList = std::vector<CuePtr>;
using CueListPtr = std::shared_ptr<CueList>;

class ProjectKey {
public:
    ProjectKey(QString app_id, QString project_id);
    const QString& app_id() const { return _app_id; }
    const QString& project_id() const { return _project_id; }
    bool operator==(const ProjectKey& other) const = default;
    std::size_t hash() const;
    Json to_dict() const;
    QString repr() const;

private:
    QString _app_id;
    QString _project_id;
};

class ProjectRef {
public:
    ProjectRef(ProjectKey key, QString role, QString project_version, QString project_hash);
    const ProjectKey& key() const { return _key; }
    const QString& role() const { return _role; }
    const QString& project_version() const { return _project_version; }
    const QString& project_hash() const { return _project_hash; }
    bool operator==(const ProjectRef& other) const = default;
    std::size_t hash() const;
    Json to_dict() const;
    QString repr() const;

private:
    ProjectKey _key;
    QString _role;
    QString _project_version;
    QString _project_hash;
};

// Names of the rules that made a revision's line and script hashes.
inline constexpr const char* LINE_HASH_PROFILE = "pelsa-line-context-v1";
inline constexpr const char* SCRIPT_HASH_PROFILE = "pelsa-script-v1";

// Immutable: a changed value is a new record.
class ScriptRevision {
public:
    ScriptRevision(QString revision_id, qint64 revision_number,
                   std::optional<QString> parent_revision_id, QString created_at,
                   QString script_hash, QString anchor_hash,
                   QString line_hash_profile = QString::fromLatin1(LINE_HASH_PROFILE),
                   QString script_hash_profile = QString::fromLatin1(SCRIPT_HASH_PROFILE),
                   Json extras = Json::object(), Json project_ref_extras = Json::object());

    const QString& revision_id() const { return _revision_id; }
    qint64 revision_number() const { return _revision_number; }
    const std::optional<QString>& parent_revision_id() const { return _parent_revision_id; }
    const QString& created_at() const { return _created_at; }
    const QString& script_hash() const { return _script_hash; }
    const QString& anchor_hash() const { return _anchor_hash; }
    const QString& line_hash_profile() const { return _line_hash_profile; }
    const QString& script_hash_profile() const { return _script_hash_profile; }
    const Json& extras() const { return _extras; }
    const Json& project_ref_extras() const { return _project_ref_extras; }

    // Equality and hash leave the carried members out.
    bool operator==(const ScriptRevision& other) const;
    std::size_t hash() const;
    Json to_dict() const;
    // Required members must be present; extras stay empty (the reader
    // attaches the carried members it split off).
    static ScriptRevision from_dict(const Json& data);
    QString repr() const;

private:
    QString _revision_id;
    qint64 _revision_number;
    std::optional<QString> _parent_revision_id;
    QString _created_at;
    QString _script_hash;
    QString _anchor_hash;
    QString _line_hash_profile;
    QString _script_hash_profile;
    Json _extras;
    Json _project_ref_extras;
};

struct ScriptAnchor {
    QString anchor_id;
    QString line_id;
    QString edge = QStringLiteral("before");
    QString status = QStringLiteral("exact");
    std::optional<QString> context_line_hash;
    std::optional<QString> status_reason;
    Json extras = Json::object();

    bool operator==(const ScriptAnchor& other) const;
    Json to_dict() const;
    static ScriptAnchor from_dict(const Json& data);
    QString repr() const;
};

// One whole script. The cue list is a shared object: the player, the edit
// table and the editing service hold the very list and the very cues, and
// tell cues apart by identity. Copying therefore is explicit (deep_copy).
class SubtitleDocument {
public:
    SubtitleDocument();
    SubtitleDocument(const SubtitleDocument&) = delete;
    SubtitleDocument& operator=(const SubtitleDocument&) = delete;
    SubtitleDocument(SubtitleDocument&&) noexcept = default;
    SubtitleDocument& operator=(SubtitleDocument&&) noexcept = default;

    Meta meta;
    Style style;
    CueListPtr cues;
    std::optional<QString> doc_uuid;
    std::optional<QString> online_script_id;
    std::optional<QString> doc_hash;
    std::optional<ScriptRevision> script_revision;
    std::vector<ScriptAnchor> anchors;
    Json extras = Json::object();

    // Sorted by code point, computed once; later translation changes stay
    // unseen until invalidate_language_cache().
    const QStringList& get_all_languages();
    void invalidate_language_cache();
    void add_language_to_all_cues(const QString& language_code,
                                  const QString& default_text = QString());

    // Shares nothing with the source, carried members included.
    SubtitleDocument deep_copy() const;
    // Everything but the cues, with an empty cue list of its own.
    SubtitleDocument copy_without_cues() const;

    bool operator==(const SubtitleDocument& other) const;
    QString repr() const;

    // The record members of the file (no project reference, which the
    // identity contract derives): script_revision and anchors when present,
    // meta with the document identity, style, cues.
    Json to_dict() const;
    static SubtitleDocument from_dict(const Json& data);

private:
    std::optional<QStringList> _cached_languages;
};

// Lays carried members back over a written object: the program's own
// members win, two objects under one key merge recursively, anything else
// carried is appended after the object's own members.
void merge_carried_members(Json& target, const Json& carried);

}  // namespace tarvo::models

template <>
struct std::hash<tarvo::models::ProjectKey> {
    std::size_t operator()(const tarvo::models::ProjectKey& k) const { return k.hash(); }
};
template <>
struct std::hash<tarvo::models::ProjectRef> {
    std::size_t operator()(const tarvo::models::ProjectRef& r) const { return r.hash(); }
};
template <>
struct std::hash<tarvo::models::ScriptRevision> {
    std::size_t operator()(const tarvo::models::ScriptRevision& r) const { return r.hash(); }
};
