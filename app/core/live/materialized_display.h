#pragma once
// The materialized display state of a live show: the complete per-language
// presentation of the current cue with one step of history per language,
// and the masked copy that is published during a blackout. Pure functions:
// the live session controller owns the state and feeds it back as the
// previous state of the next call.
#include <QString>
#include <QStringList>
#include <optional>
#include <stdexcept>

#include "app/utils/json_bridge.h"

namespace tarvo::core::live {

// The display-state mode of these states, also asked for at a live start.
inline constexpr const char* A1 = "materialized-full-state-v1";

// Malformed input: a previous state, `states` or entry that is not a
// mapping, an `authored` that is not a mapping, a cue index that is not an
// integer, or a projected state without `states`, `cue_id` or `cue_index`.
class MaterializeError : public std::invalid_argument {
public:
    using std::invalid_argument::invalid_argument;
};

// The state for a newly shown cue. `previous` may be null or an empty
// mapping; `languages` gives the display order, its first code the primary
// language; `authored` maps language codes to the cue's texts (values may
// be missing or null); `cue_id` any JSON value, written as text; `cue_index`
// an integer. Throws MaterializeError; never modifies an argument.
utils::Json materialize(const utils::Json& previous, const QStringList& languages, const utils::Json& authored,
                        const utils::Json& cue_id, const utils::Json& cue_index,
                        const std::optional<QString>& color = std::nullopt);

// The masked copy of `state`: every text empty, every meta only the state's
// cue identifier and index with empty history. Throws MaterializeError.
utils::Json blackout_projection(const utils::Json& state);

}  // namespace tarvo::core::live
