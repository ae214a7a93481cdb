#pragma once
// The announcement that ships with the application to say that cue capture
// is on by default: one entry, offered to the announcement controller as a
// built-in entry only in builds that capture by default. A new wording
// needs a new id, since the read state is kept by id.
#include "app/config/announcement_settings.h"

namespace tarvo::core::cue_capture {

inline constexpr const char* NOTICE_ID = "cue-capture-default-on-1";

// The notice in the announcement document's item form; the same value on
// every call.
const nlohmann::ordered_json& notice_entry();
// The notice alone when this build captures by default (asked at each
// call), else nothing.
config::AnnouncementEntries built_in_entries();
// Makes built_in_entries the shipped settings' source of built-in entries.
void register_built_in_notice();

}  // namespace tarvo::core::cue_capture
