/*
 * Computes the complete display state of a cue for each language from the previous state and the
 * newly authored texts, and makes a blanked copy of such a state for a blackout. materialize
 * carries text, colour and one step of history from the old state to the new; its output can be
 * fed back as the next previous state or passed to blackout_projection. No state is shared beyond
 * a constant empty object, inputs are left unchanged, and malformed input raises MaterializeError.
 */
#include "app/core/live/materialized_display.h"

#include <string>

#include "app/utils/unicode_text.h"

namespace tarvo::core::live {

using utils::Json;

namespace {

const Json& empty_object() {
    // Static, so that helpers can return it by reference where a member is absent.
    static const Json empty = Json::object();
    return empty;
}

// Member of a mapping, or the empty mapping; a present non-mapping is malformed.
const Json& mapping_member(const Json& owner, const std::string& key, const char* what) {
    const auto it = owner.find(key);
    if (it == owner.end() || it->is_null()) return empty_object();
    if (!it->is_object()) throw MaterializeError(std::string(what) + " is not a mapping");
    return *it;
}

// Whole floats are accepted and booleans count as 1 or 0: 3.0 gives 3, while 3.5 or a string
// throws.
long long integer_of(const Json& value, const char* what) {
    if (value.is_number_integer()) return value.get<long long>();
    if (value.is_number_unsigned()) return static_cast<long long>(value.get<unsigned long long>());
    if (value.is_boolean()) return value.get<bool>() ? 1 : 0;
    if (value.is_number_float()) {
        const double number = value.get<double>();
        if (number == static_cast<double>(static_cast<long long>(number))) return static_cast<long long>(number);
    }
    throw MaterializeError(std::string(what) + " is not an integer");
}

// An absent, empty or false text is empty; anything else as text, stripped.
QString supplied_text(const Json& authored, const QString& lang) {
    const auto it = authored.find(utils::to_utf8(lang));
    if (it == authored.end() || it->is_null()) return {};
    if (it->is_boolean() && !it->get<bool>()) return {};
    if (it->is_string()) return utils::strip(utils::from_utf8(it->get<std::string>()));
    return utils::strip(utils::identifier_text(*it));
}

QString text_member(const Json& owner, const char* key) {
    const auto it = owner.find(key);
    if (it == owner.end() || !it->is_string()) return {};
    return utils::from_utf8(it->get<std::string>());
}

Json history_free(const Json& meta) {
    Json copy = Json::object();
    for (auto it = meta.begin(); it != meta.end(); ++it) {
        // Dropping the previous_ keys keeps history one step deep; otherwise each cue would nest
        // the whole chain before it.
        if (it.key().rfind("previous_", 0) == 0) continue;
        copy[it.key()] = it.value();
    }
    return copy;
}

}  // namespace

Json materialize(const Json& previous, const QStringList& languages, const Json& authored, const Json& cue_id,
                 const Json& cue_index, const std::optional<QString>& color) {
    if (!previous.is_null() && !previous.is_object()) throw MaterializeError("previous state is not a mapping");
    if (!authored.is_null() && !authored.is_object()) throw MaterializeError("authored texts are not a mapping");
    const Json& prior = previous.is_object() ? previous : empty_object();
    const Json& authored_map = authored.is_object() ? authored : empty_object();
    const Json& old_states = mapping_member(prior, "states", "previous states");
    const QString cue_text = utils::identifier_text(cue_id);
    const Json cue_id_json = utils::to_json(cue_text);
    const long long index_value = integer_of(cue_index, "cue index");
    const QString given_color = color ? *color : QString();

    Json states = Json::object();
    for (int index = 0; index < languages.size(); ++index) {
        const QString& lang = languages[index];
        const std::string key = utils::to_utf8(lang);
        const Json& old_entry = mapping_member(old_states, key, "language entry");
        const Json& old_meta = mapping_member(old_entry, "meta", "language meta");
        const QString old_text = text_member(old_entry, "text");

        const QString supplied = supplied_text(authored_map, lang);
        // The first language always shows its authored text, even an empty one. The others fall
        // back to their old text when nothing is supplied: with zh and en listed and only zh
        // authored, en keeps its line.
        const bool own_text = !supplied.isEmpty() || index == 0;
        const QString shown = own_text ? supplied : old_text;

        Json meta = Json::object();
        meta["cue_id"] = cue_id_json;
        meta["cue_index"] = index_value;
        if (own_text) {
            if (!given_color.isEmpty()) meta["color"] = utils::to_json(given_color);
        } else {
            // A carried text keeps its old colour, as the given colour belongs to the newly
            // authored texts.
            const QString old_color = text_member(old_meta, "color");
            if (!old_color.isEmpty()) meta["color"] = utils::to_json(old_color);
        }

        const auto old_cue_id = old_meta.find("cue_id");
        const auto old_cue_index = old_meta.find("cue_index");
        const bool id_differs = old_cue_id == old_meta.end() || *old_cue_id != cue_id_json;
        const bool index_differs = old_cue_index == old_meta.end() || *old_cue_index != Json(index_value);
        // The same words under a new cue id or index count as a change, so a repeated line still
        // enters the history. An empty old or new text never does.
        const bool changed =
            !old_text.isEmpty() && !shown.isEmpty() && (old_text != shown || id_differs || index_differs);

        if (changed) {
            const long long old_index =
                old_cue_index == old_meta.end() ? -100 : integer_of(*old_cue_index, "previous cue index");
            // History is kept only for a step to the next cue: 4 to 5 keeps the old text, while 4
            // to 7 or 5 to 4 clears it. An old entry without an index counts as -100, far from
            // ordinary indexes.
            if (index_value - old_index == 1) {
                meta["previous_text"] = utils::to_json(old_text);
                meta["previous_meta"] = history_free(old_meta);
            } else {
                meta["previous_text"] = "";
                meta["previous_meta"] = Json::object();
            }
        } else if (!shown.isEmpty()) {
            // Building the same cue again must not lose the history it already shows, so the
            // stored previous text and meta are carried over.
            const auto kept_text = old_meta.find("previous_text");
            meta["previous_text"] =
                kept_text != old_meta.end() && !kept_text->is_null() ? *kept_text : Json(std::string());
            const Json& kept_meta = mapping_member(old_meta, "previous_meta", "previous meta");
            meta["previous_meta"] = kept_meta;
        } else {
            meta["previous_text"] = "";
            meta["previous_meta"] = Json::object();
        }

        Json entry = Json::object();
        entry["text"] = utils::to_json(shown);
        entry["meta"] = std::move(meta);
        // A code listed twice keeps its first position with the later values.
        states[key] = std::move(entry);
    }

    Json state = Json::object();
    state["mode"] = A1;
    state["cue_id"] = cue_id_json;
    state["cue_index"] = index_value;
    state["states"] = std::move(states);
    return state;
}

Json blackout_projection(const Json& state) {
    if (!state.is_object()) throw MaterializeError("display state is not a mapping");
    for (const char* key : {"states", "cue_id", "cue_index"}) {
        if (!state.contains(key)) throw MaterializeError(std::string("display state has no ") + key);
    }
    if (!state.at("states").is_object()) throw MaterializeError("display states are not a mapping");
    Json copy = state;
    // Meta is rebuilt rather than edited, so colour and history go too; otherwise the hidden words
    // could still be read from previous_text. Cue id and index stay, so the blanked state still
    // names its cue.
    for (auto& entry : copy["states"]) {
        if (!entry.is_object()) throw MaterializeError("language entry is not a mapping");
        entry["text"] = "";
        Json meta = Json::object();
        meta["cue_id"] = state.at("cue_id");
        meta["cue_index"] = state.at("cue_index");
        meta["previous_text"] = "";
        meta["previous_meta"] = Json::object();
        entry["meta"] = std::move(meta);
    }
    return copy;
}

}  // namespace tarvo::core::live
