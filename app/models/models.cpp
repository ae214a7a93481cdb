/*
 * Turns subtitle documents and their parts into JSON and back, compares them, and renders them as
 * text for logs. Reading goes from the document down to its parts: shared helpers fetch a member,
 * apply its fallback or throw RecordError, and members a reader does not know can be kept in
 * `extras`. Writing and comparison leave `extras` out; merge_carried_members can put carried
 * members back into written JSON. Cues are held through shared pointers, so a deep copy clones
 * them one by one. The document caches its language list, and code that changes languages through
 * a cue must invalidate that cache.
 */
#include "app/models/models.h"

#include "app/utils/unicode_text.h"

#include <QHash>
#include <algorithm>
#include <set>

namespace tarvo::models {

namespace {

using utils::json_text;
using utils::to_json;

// The pointer leads into `data`, so it is valid only while `data` lives unchanged. A member that
// is present with a JSON null gives a non-null pointer; callers that treat null as absent test for
// it themselves.
const Json* member(const Json& data, const char* key) {
    auto it = data.find(key);
    return it == data.end() ? nullptr : &*it;
}

void require_object(const Json& data, const char* what) {
    if (!data.is_object()) throw RecordError(std::string(what) + " must be an object");
}

// Tests presence only: a JSON null passes and is left to the reader of the value. The error text
// is just the quoted key, such as 'id'.
const Json& required_of(const Json* value, const char* key) {
    if (!value) throw RecordError(std::string("'") + key + "'");
    return *value;
}

const Json& required(const Json& data, const char* key) { return required_of(member(data, key), key); }

// The readers of one member, given the member (null when absent).
QString text_of(const Json* value, const QString& fallback) {
    // Absent and null both take the fallback here; optional_text_of below keeps the two apart.
    if (!value || value->is_null()) return fallback;
    return json_text(*value);
}

std::optional<QString> optional_text_of(const Json* value, std::optional<QString> fallback = std::nullopt) {
    // The fallback covers an absent member only; a null that is present goes to json_optional_text
    // instead.
    if (!value) return fallback;
    return utils::json_optional_text(*value);
}

QStringList list_of(const Json* value) {
    if (!value || value->is_null()) return {};
    return utils::json_text_list(*value);
}

qint64 integer_of(const Json& value, const char* key) {
    if (value.is_number_integer()) return value.get<qint64>();
    if (value.is_number_float()) {
        const double d = value.get<double>();
        // Accepts a float only if it survives the trip through qint64: 3.0 gives 3, while 3.5 is
        // cut to 3, no longer compares equal and falls through to the throw. Strings, booleans and
        // null end there too.
        if (d == static_cast<double>(static_cast<qint64>(d))) return static_cast<qint64>(d);
    }
    throw RecordError(std::string(key) + " must be an integer");
}

qint64 integer_of(const Json* value, const char* key, qint64 fallback) {
    // Null counts as absent, but a present value of the wrong type still throws rather than taking
    // the fallback.
    if (!value || value->is_null()) return fallback;
    return integer_of(*value, key);
}

std::optional<double> optional_number_of(const Json* value, const char* key) {
    if (!value || value->is_null()) return std::nullopt;
    if (!value->is_number()) throw RecordError(std::string(key) + " must be a number");
    return value->get<double>();
}

QString text_or(const Json& data, const char* key, const QString& fallback) {
    return text_of(member(data, key), fallback);
}

std::optional<QString> optional_text(const Json& data, const char* key,
                                     std::optional<QString> fallback = std::nullopt) {
    return optional_text_of(member(data, key), std::move(fallback));
}

QStringList list_or_empty(const Json& data, const char* key) { return list_of(member(data, key)); }

qint64 integer_or(const Json& data, const char* key, qint64 fallback) {
    return integer_of(member(data, key), key, fallback);
}

// Lookups of a record's members in the order its reader asks for them,
// each searched from the one after the previous match.
class MemberCursor {
public:
    // get_ref throws the JSON library's own type error for a non-object, so require_object has to
    // run first. Only a reference is kept: `data` must outlive the cursor.
    explicit MemberCursor(const Json& data) : _members(data.get_ref<const Json::object_t&>()) {}
    const Json* operator()(std::string_view key) {
        const std::size_t at = utils::member_position(_members, key, _next);
        return at == utils::NO_MEMBER ? nullptr : &_members[at].second;
    }

private:
    const utils::JsonMembers& _members;
    std::size_t _next = 0;
};

TextMap text_map_of(const Json& value, const char* key) {
    TextMap out;
    // Null reads as an empty map; a caller that wants to keep a default instead has to test for
    // null before the call, as Style::from_dict does.
    if (value.is_null()) return out;
    if (!value.is_object()) throw RecordError(std::string(key) + " must be an object");
    for (auto it = value.begin(); it != value.end(); ++it) {
        out.set(utils::from_utf8(it.key()), json_text(it.value()));
    }
    return out;
}

Json text_map_json(const TextMap& map) {
    Json out = Json::object();
    for (const auto& [key, value] : map) out[utils::to_utf8(key)] = utils::to_utf8(value);
    return out;
}

TokenSequences sequences_of(const Json* value, const char* key) {
    TokenSequences out;
    if (!value || value->is_null()) return out;
    if (!value->is_array()) throw RecordError(std::string(key) + " must be an array");
    for (const auto& item : *value) out.push_back(utils::json_text_list(item));
    return out;
}

Json sequences_json(const TokenSequences& seqs) {
    Json out = Json::array();
    for (const auto& seq : seqs) out.push_back(to_json(seq));
    return out;
}

Json number_or_null(const std::optional<double>& value) {
    return value ? Json(*value) : Json(nullptr);
}

// Members of `data` outside `known`, deep-copied, in their file order.
// The search for each member starts after the previous match: a file's
// members mostly come in the order of `known`.
Json unknown_members(const Json& data, std::initializer_list<const char*> known) {
    Json out = Json::object();
    const std::size_t count = known.size();
    std::size_t next = 0;
    for (auto it = data.begin(); it != data.end(); ++it) {
        const std::string& key = it.key();
        bool is_known = false;
        for (std::size_t step = 0; step < count; ++step) {
            // `next` can equal `count` after a match on the last name, and the modulo wraps it to
            // the front. With known = {a, b, c} and a file ordered b, c, a: b is found at the
            // second step, c at the first with next = 2, then next = 3 wraps to 0 and a is found
            // at the first step. An empty `known` never gets here, so there is no division by
            // zero.
            const std::size_t at = (next + step) % count;
            if (key == known.begin()[at]) {
                is_known = true;
                next = at + 1;
                break;
            }
        }
        if (!is_known) out[key] = it.value();
    }
    return out;
}

// Python-like text representation helpers for logs.
QString quoted(const QString& text) {
    QString escaped = text;
    // Backslashes are doubled before quotes are escaped; the other order would double the
    // backslash just added for a quote. The text it's comes out as 'it\'s'.
    escaped.replace(QLatin1Char('\\'), QLatin1String("\\\\")).replace(QLatin1Char('\''), QLatin1String("\\'"));
    return QLatin1Char('\'') + escaped + QLatin1Char('\'');
}
QString quoted(const std::optional<QString>& text) {
    // An absent text prints as None without quotes, so it differs in a log from the text 'None'.
    return text ? quoted(*text) : QStringLiteral("None");
}
QString list_repr(const QStringList& list) {
    QStringList parts;
    for (const auto& item : list) parts << quoted(item);
    return QLatin1Char('[') + parts.join(QStringLiteral(", ")) + QLatin1Char(']');
}
QString sequences_repr(const TokenSequences& seqs) {
    QStringList parts;
    for (const auto& seq : seqs) parts << list_repr(seq);
    return QLatin1Char('[') + parts.join(QStringLiteral(", ")) + QLatin1Char(']');
}
QString map_repr(const TextMap& map) {
    QStringList parts;
    for (const auto& [k, v] : map) parts << quoted(k) + QStringLiteral(": ") + quoted(v);
    return QLatin1Char('{') + parts.join(QStringLiteral(", ")) + QLatin1Char('}');
}
QString map_repr(const IntMap& map) {
    QStringList parts;
    for (const auto& [k, v] : map) parts << quoted(k) + QStringLiteral(": ") + QString::number(v);
    return QLatin1Char('{') + parts.join(QStringLiteral(", ")) + QLatin1Char('}');
}
QString number_repr(const std::optional<double>& value) {
    // 17 significant digits tell any two different doubles apart; 0.1 prints as
    // 0.10000000000000001.
    return value ? QString::number(*value, 'g', 17) : QStringLiteral("None");
}
QString json_repr(const Json& value) { return utils::from_utf8(value.dump()); }

std::size_t combine(std::size_t seed, std::size_t value) {
    // The shifts of `seed` make the result depend on order, so the same two texts in swapped
    // fields normally hash differently. Unsigned arithmetic wraps, so overflow is well defined.
    return seed ^ (value + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2));
}
std::size_t text_hash(const QString& text) { return qHash(text); }

}  // namespace

// ---- Meta ----

bool Meta::operator==(const Meta& o) const {
    // `extras` takes no part, so records that differ only in unknown members are equal. `hash`
    // does take part, although to_dict does not write it and from_dict does not read it.
    return title == o.title && author == o.author && translator == o.translator &&
           version == o.version && description == o.description && language == o.language &&
           created_at == o.created_at && updated_at == o.updated_at && license == o.license &&
           tags == o.tags && utils::json_equal(mics, o.mics) && hotword_id == o.hotword_id &&
           hash == o.hash;
}

Json Meta::to_dict() const {
    Json out = Json::object();
    out["title"] = to_json(title);
    out["author"] = to_json(author);
    out["translator"] = to_json(translator);
    out["version"] = to_json(version);
    out["description"] = to_json(description);
    out["language"] = to_json(language);
    out["created_at"] = to_json(created_at);
    out["updated_at"] = to_json(updated_at);
    out["license"] = to_json(license);
    out["tags"] = to_json(tags);
    out["mics"] = mics;
    out["hotword_id"] = to_json(hotword_id);
    return out;
}

Meta Meta::from_dict(const Json& data) {
    require_object(data, "meta");
    // No member is required; an absent or null version becomes "1.0".
    Meta m;
    m.title = text_or(data, "title", {});
    m.author = text_or(data, "author", {});
    m.translator = text_or(data, "translator", {});
    m.version = text_or(data, "version", QStringLiteral("1.0"));
    m.description = text_or(data, "description", {});
    m.language = list_or_empty(data, "language");
    m.created_at = optional_text(data, "created_at");
    m.updated_at = optional_text(data, "updated_at");
    m.license = text_or(data, "license", {});
    m.tags = list_or_empty(data, "tags");
    if (const Json* mics = member(data, "mics"); mics && !mics->is_null()) {
        if (!mics->is_object()) throw RecordError("mics must be an object");
        // Kept as raw JSON, so its inner structure is written back as it was read.
        m.mics = *mics;
    }
    m.hotword_id = optional_text(data, "hotword_id");
    // doc_uuid, online_script_id and doc_hash are listed because SubtitleDocument::from_dict reads
    // them from this same object. hash is listed too, so it is neither stored in the field nor
    // kept in `extras`.
    m.extras = unknown_members(data, {"title", "author", "translator", "version", "description",
                                      "language", "created_at", "updated_at", "license", "tags",
                                      "mics", "hotword_id", "hash", "doc_uuid",
                                      "online_script_id", "doc_hash"});
    return m;
}

QString Meta::repr() const {
    // arg fills the lowest-numbered markers that are left: the nine values of the first call take
    // %1 to %9, and the four of the second take %10 to %13. A new field therefore needs its marker
    // number and its place in the calls changed together.
    return QStringLiteral("Meta(title=%1, author=%2, translator=%3, version=%4, description=%5, "
                          "language=%6, created_at=%7, updated_at=%8, license=%9, tags=%10, "
                          "mics=%11, hotword_id=%12, hash=%13)")
        .arg(quoted(title), quoted(author), quoted(translator), quoted(version),
             quoted(description), list_repr(language), quoted(created_at), quoted(updated_at),
             quoted(license))
        .arg(list_repr(tags), json_repr(mics), quoted(hotword_id), quoted(hash));
}

// ---- Style ----

bool Style::operator==(const Style& o) const {
    return font == o.font && size == o.size && color == o.color && position == o.position &&
           background_color == o.background_color && background_alpha == o.background_alpha &&
           selected_languages == o.selected_languages && line_height == o.line_height &&
           language_spacing == o.language_spacing && alignment == o.alignment &&
           horizontal_margin == o.horizontal_margin && vertical_margin == o.vertical_margin;
}

Json Style::to_dict() const {
    Json out = Json::object();
    out["font"] = to_json(font);
    out["size"] = size;
    out["color"] = text_map_json(color);
    Json pos = Json::object();
    for (const auto& [k, v] : position) pos[utils::to_utf8(k)] = v;
    out["position"] = pos;
    out["background_color"] = to_json(background_color);
    out["background_alpha"] = background_alpha;
    out["selected_languages"] = to_json(selected_languages);
    out["line_height"] = line_height;
    out["language_spacing"] = language_spacing;
    out["alignment"] = to_json(alignment);
    out["horizontal_margin"] = horizontal_margin;
    out["vertical_margin"] = vertical_margin;
    return out;
}

Style Style::from_dict(const Json& data) {
    require_object(data, "style");
    // A fresh Style supplies the fallbacks, so an absent or null member keeps the default declared
    // for that field.
    Style s;
    s.font = text_or(data, "font", s.font);
    s.size = static_cast<int>(integer_or(data, "size", s.size));
    if (const Json* color = member(data, "color"); color && !color->is_null()) {
        // The map is replaced, not merged: {} leaves it empty, and a file that names one key drops
        // the default entries for the others.
        s.color = text_map_of(*color, "color");
    }
    if (const Json* pos = member(data, "position"); pos && !pos->is_null()) {
        if (!pos->is_object()) throw RecordError("position must be an object");
        // Filled aside and assigned only when complete; as with color, the whole default map gives
        // way. A value of 2.5 throws, since integer_of accepts whole numbers only.
        IntMap out;
        for (auto it = pos->begin(); it != pos->end(); ++it) {
            out.set(utils::from_utf8(it.key()), static_cast<int>(integer_of(it.value(), "position")));
        }
        s.position = out;
    }
    s.background_color = text_or(data, "background_color", s.background_color);
    s.background_alpha = static_cast<int>(integer_or(data, "background_alpha", s.background_alpha));
    if (const Json* langs = member(data, "selected_languages"); langs && !langs->is_null()) {
        s.selected_languages = utils::json_text_list(*langs);
    }
    if (const Json* lh = member(data, "line_height"); lh && !lh->is_null()) {
        if (!lh->is_number()) throw RecordError("line_height must be a number");
        s.line_height = lh->get<double>();
    }
    s.language_spacing = static_cast<int>(integer_or(data, "language_spacing", s.language_spacing));
    s.alignment = text_or(data, "alignment", s.alignment);
    s.horizontal_margin = static_cast<int>(integer_or(data, "horizontal_margin", s.horizontal_margin));
    s.vertical_margin = static_cast<int>(integer_or(data, "vertical_margin", s.vertical_margin));
    s.extras = unknown_members(data, {"font", "size", "color", "position", "background_color",
                                      "background_alpha", "selected_languages", "line_height",
                                      "language_spacing", "alignment", "horizontal_margin",
                                      "vertical_margin"});
    return s;
}

QString Style::repr() const {
    return QStringLiteral("Style(font=%1, size=%2, color=%3, position=%4, background_color=%5, "
                          "background_alpha=%6, selected_languages=%7, line_height=%8, "
                          "language_spacing=%9, alignment=%10, horizontal_margin=%11, "
                          "vertical_margin=%12)")
        .arg(quoted(font), QString::number(size), map_repr(color), map_repr(position),
             quoted(background_color), QString::number(background_alpha),
             list_repr(selected_languages), QString::number(line_height, 'g', 17),
             QString::number(language_spacing))
        .arg(quoted(alignment), QString::number(horizontal_margin), QString::number(vertical_margin));
}

// ---- Cue ----

Cue::Cue(qint64 id_, std::optional<QString> character_, QString line_)
    : id(id_), character(std::move(character_)), line(std::move(line_)) {}

QString Cue::get_translation(const QString& language_code) const {
    return translation.value(language_code);
}

void Cue::set_translations(std::optional<TextMap> value) {
    translation = value ? std::move(*value) : TextMap();
}

void Cue::set_translation(const QString& language_code, const QString& text) {
    // Nothing here reaches the document, so its language cache stays as it is. After adding a new
    // code this way, call SubtitleDocument::invalidate_language_cache, or get_all_languages may
    // return the earlier list.
    translation.set(language_code, text);
}

TokenSequences Cue::get_ngrams(int n, bool use_phonemes) const {
    const TokenSequences& source = use_phonemes ? line_ngram_phonemes : line_ngram;
    TokenSequences out;
    for (const auto& seq : source) {
        // Only exact lengths match, not longer sequences that contain one. With n = 2, [[a], [a,
        // b], [a, b, c]] gives [[a, b]]; order and duplicates are kept, and no match gives an
        // empty result.
        if (seq.size() == n) out.push_back(seq);
    }
    return out;
}

bool Cue::has_ngrams() const { return !line_ngram.isEmpty() || !line_ngram_phonemes.isEmpty(); }

QStringList Cue::get_available_languages() const {
    QStringList out;
    // Lists codes with blank text too, so a code from here can still fail has_translation.
    for (const auto& [key, value] : translation) out << key;
    return out;
}

bool Cue::has_translation(const QString& language_code) const {
    const auto text = translation.get(language_code);
    // Text of white space alone counts as missing, which lets add_language_to_all_cues overwrite
    // it.
    return text && !text->trimmed().isEmpty();
}

bool Cue::operator==(const Cue& o) const {
    return id == o.id && character == o.character && line == o.line && pure_line == o.pure_line &&
           phonemes == o.phonemes && character_cue_index == o.character_cue_index &&
           translation == o.translation && notes == o.notes && cue_start == o.cue_start &&
           cue_end == o.cue_end && color == o.color && head_tok == o.head_tok &&
           head_phonemes == o.head_phonemes && tail_tok == o.tail_tok &&
           tail_phonemes == o.tail_phonemes && line_ngram == o.line_ngram &&
           line_ngram_phonemes == o.line_ngram_phonemes && line_hash == o.line_hash;
}

Json Cue::to_dict() const {
    Json out = Json::object();
    out["id"] = id;
    out["line_hash"] = to_json(line_hash);
    out["character"] = to_json(character);
    out["line"] = to_json(line);
    out["pure_line"] = to_json(pure_line);
    out["phonemes"] = to_json(phonemes);
    out["character_cue_index"] = character_cue_index;
    // The field is named `translation` but the key is plural; from_dict accepts the singular key
    // as a fallback.
    out["translations"] = text_map_json(translation);
    out["notes"] = to_json(notes);
    out["cue_start"] = number_or_null(cue_start);
    out["cue_end"] = number_or_null(cue_end);
    out["color"] = to_json(color);
    out["head_tok"] = to_json(head_tok);
    out["head_phonemes"] = to_json(head_phonemes);
    out["tail_tok"] = to_json(tail_tok);
    out["tail_phonemes"] = to_json(tail_phonemes);
    out["line_ngram"] = sequences_json(line_ngram);
    out["line_ngram_phonemes"] = sequences_json(line_ngram_phonemes);
    return out;
}

Cue Cue::from_dict(const Json& data) {
    require_object(data, "cue");
    // The cursor needs an object, so this must follow require_object. The lookup of a new member
    // belongs at its place in the file order, to keep the searches short.
    MemberCursor find(data);
    // id, character and line are the only members that must be present. A null id passes the
    // presence test but still throws in integer_of.
    Cue cue(integer_of(required_of(find("id"), "id"), "id"),
            utils::json_optional_text(required_of(find("character"), "character")),
            json_text(required_of(find("line"), "line")));
    cue.pure_line = text_of(find("pure_line"), {});
    // An absent phonemes or notes member becomes an empty string, while an absent line_hash
    // further down stays nullopt.
    cue.phonemes = optional_text_of(find("phonemes"), QString());
    cue.character_cue_index = static_cast<int>(integer_of(find("character_cue_index"), "character_cue_index", -1));
    // The plural key wins whenever it is present: a null there gives an empty map, and the
    // singular key is not looked at. The singular key is used only if it holds an object and is
    // otherwise ignored, whereas a string or array under the plural key throws.
    if (const Json* t = find("translations")) {
        cue.translation = text_map_of(*t, "translations");
    } else if (const Json* legacy = find("translation"); legacy && legacy->is_object()) {
        cue.translation = text_map_of(*legacy, "translation");
    }
    cue.notes = optional_text_of(find("notes"), QString());
    cue.cue_start = optional_number_of(find("cue_start"), "cue_start");
    cue.cue_end = optional_number_of(find("cue_end"), "cue_end");
    const QString color = text_of(find("color"), QStringLiteral("default"));
    // Blank text becomes the default, but other text is stored untrimmed: "  " turns into
    // "default", " red" stays " red".
    cue.color = color.trimmed().isEmpty() ? QStringLiteral("default") : color;
    cue.head_tok = list_of(find("head_tok"));
    cue.head_phonemes = list_of(find("head_phonemes"));
    cue.tail_tok = list_of(find("tail_tok"));
    cue.tail_phonemes = list_of(find("tail_phonemes"));
    cue.line_ngram = sequences_of(find("line_ngram"), "line_ngram");
    cue.line_ngram_phonemes = sequences_of(find("line_ngram_phonemes"), "line_ngram_phonemes");
    cue.line_hash = optional_text_of(find("line_hash"));
    // The singular translation is listed as well, so it does not reappear in `extras` when it was
    // ignored above.
    cue.extras = unknown_members(
        data, {"id", "line_hash", "character", "line", "pure_line", "phonemes",
               "character_cue_index", "translations", "translation", "notes", "cue_start",
               "cue_end", "color", "head_tok", "head_phonemes", "tail_tok", "tail_phonemes",
               "line_ngram", "line_ngram_phonemes"});
    return cue;
}

QString Cue::repr() const {
    // As in Meta::repr, the first call fills %1 to %9 and the second %10 to %18, so values and
    // markers have to stay in step.
    return QStringLiteral("Cue(id=%1, character=%2, line=%3, pure_line=%4, phonemes=%5, "
                          "character_cue_index=%6, translation=%7, notes=%8, cue_start=%9, "
                          "cue_end=%10, color=%11, head_tok=%12, head_phonemes=%13, tail_tok=%14, "
                          "tail_phonemes=%15, line_ngram=%16, line_ngram_phonemes=%17, line_hash=%18)")
        .arg(QString::number(id), quoted(character), quoted(line), quoted(pure_line),
             quoted(phonemes), QString::number(character_cue_index), map_repr(translation),
             quoted(notes), number_repr(cue_start))
        .arg(number_repr(cue_end), quoted(color), list_repr(head_tok), list_repr(head_phonemes),
             list_repr(tail_tok), list_repr(tail_phonemes), sequences_repr(line_ngram),
             sequences_repr(line_ngram_phonemes), quoted(line_hash));
}

// ---- ProjectKey / ProjectRef ----

ProjectKey::ProjectKey(QString app_id, QString project_id)
    : _app_id(std::move(app_id)), _project_id(std::move(project_id)) {}

std::size_t ProjectKey::hash() const { return combine(text_hash(_app_id), text_hash(_project_id)); }

Json ProjectKey::to_dict() const {
    Json out = Json::object();
    out["app_id"] = to_json(_app_id);
    out["project_id"] = to_json(_project_id);
    return out;
}

QString ProjectKey::repr() const {
    return QStringLiteral("ProjectKey(app_id=%1, project_id=%2)").arg(quoted(_app_id), quoted(_project_id));
}

ProjectRef::ProjectRef(ProjectKey key, QString role, QString project_version, QString project_hash)
    : _key(std::move(key)), _role(std::move(role)), _project_version(std::move(project_version)),
      _project_hash(std::move(project_hash)) {}

std::size_t ProjectRef::hash() const {
    std::size_t h = _key.hash();
    h = combine(h, text_hash(_role));
    h = combine(h, text_hash(_project_version));
    return combine(h, text_hash(_project_hash));
}

Json ProjectRef::to_dict() const {
    Json out = Json::object();
    out["key"] = _key.to_dict();
    out["role"] = to_json(_role);
    out["project_version"] = to_json(_project_version);
    out["project_hash"] = to_json(_project_hash);
    return out;
}

QString ProjectRef::repr() const {
    return QStringLiteral("ProjectRef(key=%1, role=%2, project_version=%3, project_hash=%4)")
        .arg(_key.repr(), quoted(_role), quoted(_project_version), quoted(_project_hash));
}

// ---- ScriptRevision ----

ScriptRevision::ScriptRevision(QString revision_id, qint64 revision_number,
                               std::optional<QString> parent_revision_id, QString created_at,
                               QString script_hash, QString anchor_hash, QString line_hash_profile,
                               QString script_hash_profile, Json extras, Json project_ref_extras)
    : _revision_id(std::move(revision_id)), _revision_number(revision_number),
      _parent_revision_id(std::move(parent_revision_id)), _created_at(std::move(created_at)),
      _script_hash(std::move(script_hash)), _anchor_hash(std::move(anchor_hash)),
      _line_hash_profile(std::move(line_hash_profile)),
      _script_hash_profile(std::move(script_hash_profile)), _extras(std::move(extras)),
      _project_ref_extras(std::move(project_ref_extras)) {}

bool ScriptRevision::operator==(const ScriptRevision& o) const {
    // `_extras` and `_project_ref_extras` are ignored here and in hash() alike, so equal revisions
    // have equal hashes. Adding a field to hash() requires adding it here.
    return _revision_id == o._revision_id && _revision_number == o._revision_number &&
           _parent_revision_id == o._parent_revision_id && _created_at == o._created_at &&
           _script_hash == o._script_hash && _anchor_hash == o._anchor_hash &&
           _line_hash_profile == o._line_hash_profile &&
           _script_hash_profile == o._script_hash_profile;
}

std::size_t ScriptRevision::hash() const {
    std::size_t h = text_hash(_revision_id);
    h = combine(h, std::hash<qint64>()(_revision_number));
    // A missing parent folds in a fixed number instead of being skipped, so the chain has the same
    // number of steps either way.
    h = combine(h, _parent_revision_id ? text_hash(*_parent_revision_id) : 0x51ed27);
    for (const QString* field : {&_created_at, &_script_hash, &_anchor_hash, &_line_hash_profile,
                                 &_script_hash_profile}) {
        h = combine(h, text_hash(*field));
    }
    return h;
}

Json ScriptRevision::to_dict() const {
    Json out = Json::object();
    out["revision_id"] = to_json(_revision_id);
    out["revision_number"] = _revision_number;
    out["parent_revision_id"] = to_json(_parent_revision_id);
    out["created_at"] = to_json(_created_at);
    out["script_hash"] = to_json(_script_hash);
    out["anchor_hash"] = to_json(_anchor_hash);
    out["line_hash_profile"] = to_json(_line_hash_profile);
    out["script_hash_profile"] = to_json(_script_hash_profile);
    return out;
}

ScriptRevision ScriptRevision::from_dict(const Json& data) {
    require_object(data, "script_revision");
    // Six members must be present; the two profile names fall back to LINE_HASH_PROFILE and
    // SCRIPT_HASH_PROFILE when absent or null. The last two constructor arguments are left to
    // their defaults, so unknown members are not collected here.
    return ScriptRevision(
        json_text(required(data, "revision_id")),
        integer_of(required(data, "revision_number"), "revision_number"),
        utils::json_optional_text(required(data, "parent_revision_id")),
        json_text(required(data, "created_at")), json_text(required(data, "script_hash")),
        json_text(required(data, "anchor_hash")),
        text_or(data, "line_hash_profile", QString::fromLatin1(LINE_HASH_PROFILE)),
        text_or(data, "script_hash_profile", QString::fromLatin1(SCRIPT_HASH_PROFILE)));
}

QString ScriptRevision::repr() const {
    return QStringLiteral("ScriptRevision(revision_id=%1, revision_number=%2, parent_revision_id=%3, "
                          "created_at=%4, script_hash=%5, anchor_hash=%6, line_hash_profile=%7, "
                          "script_hash_profile=%8)")
        .arg(quoted(_revision_id), QString::number(_revision_number), quoted(_parent_revision_id),
             quoted(_created_at), quoted(_script_hash), quoted(_anchor_hash),
             quoted(_line_hash_profile), quoted(_script_hash_profile));
}

// ---- ScriptAnchor ----

bool ScriptAnchor::operator==(const ScriptAnchor& o) const {
    return anchor_id == o.anchor_id && line_id == o.line_id && edge == o.edge &&
           status == o.status && context_line_hash == o.context_line_hash &&
           status_reason == o.status_reason;
}

Json ScriptAnchor::to_dict() const {
    Json out = Json::object();
    out["anchor_id"] = to_json(anchor_id);
    out["line_id"] = to_json(line_id);
    out["edge"] = to_json(edge);
    out["status"] = to_json(status);
    out["context_line_hash"] = to_json(context_line_hash);
    out["status_reason"] = to_json(status_reason);
    return out;
}

ScriptAnchor ScriptAnchor::from_dict(const Json& data) {
    require_object(data, "anchor");
    ScriptAnchor a;
    // Both ids are required and go through identifier_text rather than json_text; edge and status
    // keep the defaults of a new anchor when absent or null.
    a.anchor_id = utils::identifier_text(required(data, "anchor_id"));
    a.line_id = utils::identifier_text(required(data, "line_id"));
    a.edge = text_or(data, "edge", a.edge);
    a.status = text_or(data, "status", a.status);
    a.context_line_hash = optional_text(data, "context_line_hash");
    a.status_reason = optional_text(data, "status_reason");
    a.extras = unknown_members(data, {"anchor_id", "line_id", "edge", "status",
                                      "context_line_hash", "status_reason"});
    return a;
}

QString ScriptAnchor::repr() const {
    return QStringLiteral("ScriptAnchor(anchor_id=%1, line_id=%2, edge=%3, status=%4, "
                          "context_line_hash=%5, status_reason=%6)")
        .arg(quoted(anchor_id), quoted(line_id), quoted(edge), quoted(status),
             quoted(context_line_hash), quoted(status_reason));
}

// ---- SubtitleDocument ----

SubtitleDocument::SubtitleDocument() : cues(std::make_shared<CueList>()) {}

const QStringList& SubtitleDocument::get_all_languages() {
    // The first call builds the list and later calls return it unchanged until the cache is reset,
    // even if cues or meta.language have changed since. The returned reference points into the
    // cache, so it must not be used after invalidate_language_cache.
    if (_cached_languages) return *_cached_languages;
    // The set joins the codes of the metadata with those of the cues and drops duplicates: en, ja
    // with en, zh gives en, ja, zh. A code counts even if its text is blank.
    std::set<QString> codes(meta.language.begin(), meta.language.end());
    for (const auto& cue : *cues) {
        for (const auto& [key, value] : cue->translation) codes.insert(key);
    }
    // QString's operator< compares UTF-16 units; code point order differs
    // only above the BMP, so compare by code points explicitly.
    QStringList sorted(codes.begin(), codes.end());
    // For example, U+1F600 is stored as the units D83D DE00 and would sort before U+FF5E by units,
    // though its code point is larger.
    std::sort(sorted.begin(), sorted.end(),
              [](const QString& a, const QString& b) { return utils::compare_code_points(a, b) < 0; });
    _cached_languages = std::move(sorted);
    return *_cached_languages;
}

void SubtitleDocument::invalidate_language_cache() { _cached_languages.reset(); }

void SubtitleDocument::add_language_to_all_cues(const QString& language_code,
                                                const QString& default_text) {
    for (const auto& cue : *cues) {
        // Existing text stays; only a missing or blank translation gets the default. The cache is
        // reset afterwards in any case, because the code may be new.
        if (!cue->has_translation(language_code)) cue->set_translation(language_code, default_text);
    }
    invalidate_language_cache();
}

SubtitleDocument SubtitleDocument::deep_copy() const {
    SubtitleDocument copy = copy_without_cues();
    // Works on the new list made by the constructor of `copy`, so the list is not shared; each cue
    // is cloned in order, and later edits to a cue on one side do not show on the other.
    copy.cues->reserve(cues->size());
    for (const auto& cue : *cues) copy.cues->push_back(std::make_shared<Cue>(*cue));
    return copy;
}

SubtitleDocument SubtitleDocument::copy_without_cues() const {
    // The constructor gives the copy an empty cue list of its own. The language cache is not
    // carried over, since it may hold codes found only in the cues left behind.
    SubtitleDocument copy;
    copy.meta = meta;
    copy.style = style;
    copy.doc_uuid = doc_uuid;
    copy.online_script_id = online_script_id;
    copy.doc_hash = doc_hash;
    copy.script_revision = script_revision;
    copy.anchors = anchors;
    copy.extras = extras;
    return copy;
}

bool SubtitleDocument::operator==(const SubtitleDocument& o) const {
    // Plain fields come first, so a difference there avoids walking the cues. `extras` and the
    // language cache do not count.
    if (!(meta == o.meta && style == o.style && doc_uuid == o.doc_uuid &&
          online_script_id == o.online_script_id && doc_hash == o.doc_hash &&
          script_revision == o.script_revision && anchors == o.anchors)) {
        return false;
    }
    // The loop indexes both lists by this document's size, so unequal sizes have to return first.
    if (cues->size() != o.cues->size()) return false;
    for (std::size_t i = 0; i < cues->size(); ++i) {
        if (!(*(*cues)[i] == *(*o.cues)[i])) return false;
    }
    return true;
}

QString SubtitleDocument::repr() const {
    QStringList cue_parts;
    for (const auto& cue : *cues) cue_parts << cue->repr();
    QStringList anchor_parts;
    for (const auto& a : anchors) anchor_parts << a.repr();
    return QStringLiteral("SubtitleDocument(meta=%1, style=%2, cues=[%3], doc_uuid=%4, "
                          "online_script_id=%5, doc_hash=%6, script_revision=%7, anchors=[%8])")
        .arg(meta.repr(), style.repr(), cue_parts.join(QStringLiteral(", ")), quoted(doc_uuid),
             quoted(online_script_id), quoted(doc_hash),
             script_revision ? script_revision->repr() : QStringLiteral("None"),
             anchor_parts.join(QStringLiteral(", ")));
}

Json SubtitleDocument::to_dict() const {
    Json out = Json::object();
    // Left out entirely when there is no revision, while anchors is written even when empty;
    // from_dict reads an absent and a null revision alike.
    if (script_revision) out["script_revision"] = script_revision->to_dict();
    Json anchor_list = Json::array();
    for (const auto& a : anchors) anchor_list.push_back(a.to_dict());
    out["anchors"] = anchor_list;
    Json meta_json = meta.to_dict();
    // These three belong to the document but are stored inside meta, where from_dict looks for
    // them.
    meta_json["doc_uuid"] = to_json(doc_uuid);
    meta_json["online_script_id"] = to_json(online_script_id);
    meta_json["doc_hash"] = to_json(doc_hash);
    out["meta"] = meta_json;
    out["style"] = style.to_dict();
    Json cue_list = Json::array();
    for (const auto& cue : *cues) cue_list.push_back(cue->to_dict());
    out["cues"] = cue_list;
    return out;
}

SubtitleDocument SubtitleDocument::from_dict(const Json& data) {
    require_object(data, "document");
    // Sections that are absent or null keep the defaults of a new document. A part that fails to
    // read throws out of the whole call, so a caller never gets a half-read document.
    SubtitleDocument doc;
    if (const Json* meta = member(data, "meta"); meta && !meta->is_null()) {
        doc.meta = Meta::from_dict(*meta);
        doc.doc_uuid = optional_text(*meta, "doc_uuid");
        doc.online_script_id = optional_text(*meta, "online_script_id");
        doc.doc_hash = optional_text(*meta, "doc_hash");
    }
    if (const Json* style = member(data, "style"); style && !style->is_null()) {
        doc.style = Style::from_dict(*style);
    }
    if (const Json* cues = member(data, "cues"); cues && !cues->is_null()) {
        if (!cues->is_array()) throw RecordError("cues must be an array");
        for (const auto& item : *cues) doc.cues->push_back(std::make_shared<Cue>(Cue::from_dict(item)));
    }
    if (const Json* rev = member(data, "script_revision"); rev && !rev->is_null()) {
        doc.script_revision = ScriptRevision::from_dict(*rev);
    }
    if (const Json* anchors = member(data, "anchors"); anchors && !anchors->is_null()) {
        if (!anchors->is_array()) throw RecordError("anchors must be an array");
        for (const auto& item : *anchors) doc.anchors.push_back(ScriptAnchor::from_dict(item));
    }
    // project_ref and format_version are listed though they are not read here, which keeps them
    // out of `extras`.
    doc.extras = unknown_members(data, {"project_ref", "script_revision", "anchors", "meta",
                                        "style", "cues", "format_version"});
    return doc;
}

// Adds to `target` what only `carried` has; on a conflict `target` keeps its value. Objects on
// both sides are merged level by level, but arrays are not. Target {a: 1, m: {x: 1}} with carried
// {a: 2, m: {x: 9, y: 3}, b: 4} becomes {a: 1, m: {x: 1, y: 3}, b: 4}. If either side is not an
// object, nothing happens.
void merge_carried_members(Json& target, const Json& carried) {
    if (!target.is_object() || !carried.is_object()) return;
    for (auto it = carried.begin(); it != carried.end(); ++it) {
        auto own = target.find(it.key());
        if (own == target.end()) {
            // The insertion may move the members of `target`, so `own` must not be used after it.
            target[it.key()] = it.value();
        } else if (own->is_object() && it.value().is_object()) {
            merge_carried_members(*own, it.value());
        }
    }
}

}  // namespace tarvo::models
