#pragma once
// Shadow log of content-signature observations for offline audit: one JSON
// line per event in signature_shadow.jsonl under the script store. Nothing
// in the console decides anything from it. Recording never blocks on the
// disk and never throws; one writer thread "signature-shadow-writer" does
// all file work.
#include <QString>
#include <cstdint>
#include <optional>
#include <vector>

#include "app/utils/json_bridge.h"

namespace tarvo::persistence {

inline const QString SHADOW_LOG_NAME = QStringLiteral("signature_shadow.jsonl");

QString shadow_log_path();

struct SignatureEventFacts {
    std::optional<QString> doc_uuid, online_script_id, path;
    std::optional<std::int64_t> cue_count;
    utils::Json extra = utils::Json::object();  // written only when non-empty
};
void record_signature_event(const QString& kind, const QString& reason, const std::optional<QString>& signature,
                            double elapsed_ms, SignatureEventFacts facts = {});
bool flush_shadow_events(double timeout_s = 5.0);
// Every decoded line of the log in file order; corrupt lines are skipped
// with a warning, a missing file gives an empty list. Other failures throw.
std::vector<utils::Json> read_signature_events(const std::optional<QString>& log_path = std::nullopt);

namespace detail {
// One event as the log line writes it (without the line feed).
std::string shadow_event_line(const utils::Json& event);
utils::Json build_shadow_event(const QString& kind, const QString& reason, const std::optional<QString>& signature,
                               double elapsed_ms, SignatureEventFacts facts, std::int64_t utc_micros);
double round_elapsed_ms(double value);
}  // namespace detail

}  // namespace tarvo::persistence
