/*
 * Handles the in-memory side of the open script: path and id helpers, replacing the document and
 * its cues, cue numbering, and the style record. The cue list is held through a shared pointer,
 * and normalize_cue_structure hands that same list to the document before it renumbers, so both
 * see the new ids. Style data comes in as JSON, is checked and merged into the document's record,
 * and goes out again through the serializers. Without a document the cues can still be numbered,
 * while a style sync does nothing.
 */
#include "app/data/script_data.h"

#include <QDir>
#include <QFileInfo>
#include <QUuid>
#include <filesystem>
#include <system_error>

#include "app/data/script_data_support.h"
#include "app/models/script_contract.h"
#include "app/utils/unicode_text.h"

Q_LOGGING_CATEGORY(lcScriptData, "app.data.script_data")

namespace tarvo::data {

namespace script_data_detail {

// Only a bare "~" or a leading "~/" is expanded; "~bob/x" counts as an ordinary relative name.
// With the home folder /home/u, "~/a/../b.qivs" becomes "/home/u/b.qivs". Symbolic links stay
// unresolved here, which is the job of resolved_path.
QString expanded_absolute(const QString& path) {
    QString p = path;
    if (p == QStringLiteral("~") || p.startsWith(QStringLiteral("~/")))
        p = QDir::homePath() + p.mid(1);
    return QDir::cleanPath(QFileInfo(p).absoluteFilePath());
}

// weakly_canonical resolves links in the part of the path that exists and keeps the rest as text,
// so a target that has not been created yet still gets a comparable path.
std::optional<QString> resolved_path(const QString& path) {
    std::error_code ec;
    const std::filesystem::path resolved =
        std::filesystem::weakly_canonical(std::filesystem::absolute(path.toStdString(), ec), ec);
    if (ec) return std::nullopt;
    return QString::fromStdString(resolved.string());
}

// Compares resolved paths, not file contents or inodes, so two hard links with different names
// count as different files. When either path cannot be resolved, the texts as given decide.
bool same_file(const QString& a, const QString& b) {
    const auto ra = resolved_path(a);
    const auto rb = resolved_path(b);
    if (!ra || !rb) return a == b;
    return *ra == *rb;
}

QString new_uuid_text() { return QUuid::createUuid().toString(QUuid::WithoutBraces).toLower(); }

}  // namespace script_data_detail

// The exists flag is tested before size and time are taken, so a record of an absent file yields
// no numbers that could be mistaken for an observation.
ObservedStat _observed_from_save_result(const SaveResult& write_result) {
    if (!write_result.written_file || !write_result.written_file->exists) return {std::nullopt, std::nullopt};
    return {write_result.written_file->size, write_result.written_file->mtime_ns};
}

ScriptData::ScriptData(QObject* parent) : QObject(parent), _cues(std::make_shared<models::CueList>()) {}

ScriptData::~ScriptData() = default;

// Leaves _cues alone: a caller that swaps the document must also call set_cues, or the two refer
// to different lists until normalize_cue_structure joins them.
void ScriptData::set_document(std::optional<models::SubtitleDocument> document) {
    _document = std::move(document);
}

// A null pointer becomes an empty list, because the numbering methods dereference _cues without a
// check.
void ScriptData::set_cues(models::CueListPtr cues) {
    _cues = cues ? std::move(cues) : std::make_shared<models::CueList>();
}

// ---- cue structure ----

namespace {
using Projection = std::vector<std::pair<const models::Cue*, qint64>>;

// Records list order, object identity and id of each cue. The pointers serve for comparison only
// and are not followed later.
Projection structure_of(const models::CueList& cues) {
    Projection out;
    out.reserve(cues.size());
    for (const auto& cue : cues) out.emplace_back(cue.get(), cue ? cue->id : 0);
    return out;
}
}  // namespace

// The snapshot has to come before renumbering, since ids are changed in place. Only a different
// cue order, object or id counts as a change; a new character_cue_index alone neither emits the
// signal nor returns true.
bool ScriptData::normalize_cue_structure() {
    const Projection before = structure_of(*_cues);
    if (_document) _document->cues = _cues;
    _renumber_cue_ids();
    _normalize_character_cue_indices();
    const bool changed = structure_of(*_cues) != before;
    if (changed) emit cueStructureChanged();
    return changed;
}

void ScriptData::_renumber_cue_ids() {
    std::vector<models::ScriptAnchor> none;
    // Anchors are passed along so that they can follow the cues to their new ids. Without a
    // document an empty throwaway list stands in, and the cues are renumbered all the same.
    std::vector<models::ScriptAnchor>& anchors = _document ? _document->anchors : none;
    models::renumber_cues_preserving_anchors(*_cues, anchors);
}

// Counts each character's cues from 1 in list order. The stripped name is the key but is not
// written back, so "Ana", "Bob", " Ana ", "" get 1, 1, 2, -1.
void ScriptData::_normalize_character_cue_indices() {
    std::map<QString, int> counts;
    for (const auto& cue : *_cues) {
        const QString name = cue->character ? utils::strip(*cue->character) : QString();
        if (name.isEmpty()) {
            cue->character_cue_index = -1;
            continue;
        }
        cue->character_cue_index = ++counts[name];
    }
}

// ---- style ----

namespace {

// A missing key gives the fallback, but an explicit null gives an empty string. Any other type
// throws, which aborts the sync.
QString text_field(const Json& data, const char* key, const QString& fallback) {
    const auto it = data.find(key);
    if (it == data.end()) return fallback;
    if (it->is_null()) return QString();
    if (!it->is_string()) throw std::invalid_argument(std::string("style.") + key + " is not text");
    return utils::json_text(*it);
}

// Unlike text_field, null is rejected here. With Number as int a fractional value is truncated, so
// 42.9 is stored as 42.
template <typename Number>
Number number_field(const Json& data, const char* key, Number fallback) {
    const auto it = data.find(key);
    if (it == data.end()) return fallback;
    if (!it->is_number() || it->is_boolean())
        throw std::invalid_argument(std::string("style.") + key + " is not a number");
    return it->get<Number>();
}

// A missing position gives x 0 and y 0, whereas a given object is taken as it stands: {"x": 5}
// yields no y entry.
models::IntMap position_field(const Json& data) {
    const auto it = data.find("position");
    if (it == data.end()) return models::IntMap{{QStringLiteral("x"), 0}, {QStringLiteral("y"), 0}};
    if (!it->is_object()) throw std::invalid_argument("style.position is not a mapping");
    models::IntMap out;
    for (const auto& [k, v] : it->items()) {
        if (!v.is_number()) throw std::invalid_argument("style.position holds a value that is not a number");
        out.set(QString::fromStdString(k), v.get<int>());
    }
    return out;
}

}  // namespace

void ScriptData::sync_style_from_dict(const Json& style_data, const std::optional<QStringList>& selected_languages) {
    if (!_document) return;
    if (!style_data.is_object()) throw std::invalid_argument("style_data is not a mapping");
    models::Style& style = _document->style;
    static const QString DEFAULT = QStringLiteral("default");
    static const QString HIGHLIGHT = QStringLiteral("highlight");
    static const QString WHITE = QStringLiteral("#FFFFFF");

    Json view = Json::object();
    // A missing, null or empty colour map is replaced by a white default, so the merge below
    // always has an object to walk.
    if (const auto it = style_data.find("color"); it != style_data.end() && !it->is_null() && !it->empty()) {
        if (!it->is_object()) throw std::invalid_argument("style_data.color is not a mapping");
        view = *it;
    } else {
        view[DEFAULT.toStdString()] = WHITE.toStdString();
    }

    // Character colours only from the document, reserved ones only from the view.
    models::TextMap merged;
    // Document colours {default: #111111, Ana: #FF0000} and a view {highlight: #00FF00, Bob:
    // #0000FF} merge to Ana, highlight and a white default. The document's own default is dropped,
    // and Bob is ignored because he is not a reserved name.
    for (const auto& [name, colour] : style.color) {
        if (name == DEFAULT || name == HIGHLIGHT) continue;
        if (utils::strip(name).isEmpty() || colour.isEmpty()) continue;
        merged.set(name, colour);
    }
    for (const auto& [k, v] : view.items()) {
        const QString key = QString::fromStdString(k);
        if (key != DEFAULT && key != HIGHLIGHT) continue;
        if (!v.is_string() || v.get<std::string>().empty()) continue;
        merged.set(key, utils::json_text(v));
    }
    if (!merged.contains(DEFAULT)) merged.set(DEFAULT, WHITE);

    // Everything is read before the first field is written.
    models::Style next = style;
    // An absent key falls back to the fixed value, not to the document's current one, so a caller
    // must pass every field it wants kept.
    next.font = text_field(style_data, "font", QStringLiteral("Arial"));
    next.size = number_field<int>(style_data, "size", 42);
    next.color = merged;
    next.position = position_field(style_data);
    next.background_color = text_field(style_data, "background_color", QStringLiteral("#000000"));
    next.background_alpha = number_field<int>(style_data, "background_alpha", 200);
    next.line_height = number_field<double>(style_data, "line_height", 1.2);
    next.language_spacing = number_field<int>(style_data, "language_spacing", 15);
    next.alignment = text_field(style_data, "alignment", QStringLiteral("center"));
    next.horizontal_margin = number_field<int>(style_data, "horizontal_margin", 40);
    next.vertical_margin = number_field<int>(style_data, "vertical_margin", 40);
    // A missing or empty selection keeps the languages already set; a selected_languages key
    // inside style_data is not read.
    if (selected_languages && !selected_languages->isEmpty()) next.selected_languages = *selected_languages;
    style = std::move(next);
    qCDebug(lcScriptData).noquote() << "sync_style_from_dict: alignment=" + style.alignment;
}

namespace {
// These values repeat the fallbacks in sync_style_from_dict and should be changed together with
// them.
Json default_style_shape() {
    Json out = Json::object();
    out["font"] = "Arial";
    out["size"] = 42;
    out["color"] = Json{{"default", "#FFFFFF"}};
    out["position"] = Json{{"x", 0}, {"y", 0}};
    out["background_color"] = "#000000";
    out["background_alpha"] = 200;
    out["selected_languages"] = Json::array({"original"});
    out["line_height"] = 1.2;
    out["language_spacing"] = 15;
    out["alignment"] = "center";
    return out;
}
}  // namespace

// An object passes through unchecked, even with keys missing; anything else, null included, is
// replaced by the whole default shape.
Json ScriptData::_serialize_style(const Json& style) {
    if (style.is_object()) return style;
    return default_style_shape();
}

// Apart from selected_languages, which sync_style_from_dict takes as a separate argument, the keys
// written here are the ones it reads, so renaming one means changing both.
Json ScriptData::_serialize_style(const models::Style& style) {
    Json out = Json::object();
    out["font"] = utils::to_json(style.font);
    out["size"] = style.size;
    Json colour = Json::object();
    for (const auto& [k, v] : style.color) colour[k.toStdString()] = v.toStdString();
    out["color"] = colour;
    Json position = Json::object();
    for (const auto& [k, v] : style.position) position[k.toStdString()] = v;
    out["position"] = position;
    out["background_color"] = utils::to_json(style.background_color);
    out["background_alpha"] = style.background_alpha;
    out["selected_languages"] = utils::to_json(style.selected_languages);
    out["line_height"] = style.line_height;
    out["language_spacing"] = style.language_spacing;
    out["alignment"] = utils::to_json(style.alignment);
    return out;
}

Json ScriptData::_serialize_styles(const Json& styles) {
    if (!styles.is_object()) return Json::object();
    return styles;
}

// A name without a style is kept with a null value, so its entry is not lost. If a name occurs
// twice, the later entry wins.
Json ScriptData::_serialize_styles(const std::vector<std::pair<QString, std::optional<models::Style>>>& styles) {
    Json out = Json::object();
    for (const auto& [name, style] : styles)
        out[name.toStdString()] = style ? _serialize_style(*style) : Json(nullptr);
    return out;
}

}  // namespace tarvo::data
