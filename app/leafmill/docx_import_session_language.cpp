/*
 * Checks the language part of a request and turns it into a configuration, and writes one back as
 * JSON. The script context is derived from the tag here, so later steps read it without looking at
 * the tag again.
 */
#include "app/leafmill/docx_import_session.h"

#include "app/leafmill/language_configuration.h"

namespace leafmill {

Json LanguageConfiguration::to_dict() const {
    Json out = Json::object();
    out["task"] = task;
    out["sourceLanguage"] = source_language;
    return out;
}

LanguageConfiguration language_configuration(const Json& value) {
    const std::string base = "/languageConfiguration";
    // The exact member check comes first, which lets the at() calls below rely on both members
    // being present.
    session_transport::object(value, {"sourceLanguage", "task"}, base);
    const Json& task = value.at("task");
    if (!task.is_string() || task.get_ref<const std::string&>() != "monolingual") {
        session_transport::fail(SessionErrorCode::MALFORMED_REQUEST, base + "/task");
    }
    const Json& tag = value.at("sourceLanguage");
    if (!tag.is_string() || !is_language_tag(tag.get<std::string>())) {
        session_transport::fail(SessionErrorCode::MALFORMED_REQUEST, base + "/sourceLanguage");
    }
    const std::string language = tag.get<std::string>();
    return LanguageConfiguration{"monolingual", language, language_script_context(language)};
}

}  // namespace leafmill
