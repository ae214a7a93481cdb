#pragma once
// The bilingual import session of a play whose two language versions come
// as two Word files: the source-language script at creation and its
// translation, attached once, later. Each file is detected, previewed,
// prepared and recognised on its own and is one language side; the roles
// of the two files are paired by their speaking order and their speeches
// aligned into one bilingual authoring document. Role review, confirmation
// and application are the base session's, reached through its hooks.
#include "app/leafmill/bilingual/ir_session.h"

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace leafmill::bilingual::pair_session {

using ir_session::Json;
using ir_session::PreparedPtr;
using ir_session::Roles;
using ir_session::RoleHints;

// The name of the attached file in requests and responses; the file given
// at creation is "source".
inline constexpr std::string_view TRANSLATION = "translation";

// ---- what the two-file sessions of every source kind share ----

// The role names that one file's confirmed labels give its speeches, in the
// file's reading order; a label that was not confirmed is skipped.
std::vector<std::u32string> head_sequence(const std::vector<std::u32string>& events, const Roles& names);
// Label key to role name as the intake reads it.
v11::NameMap name_map(const Roles& roles);
// The stage-direction blocks of both recognitions, as the summary's last
// entry; a logic error unless both files are prepared.
Json stage_summary(const PreparedPtr& source, const PreparedPtr& translation);
// The aligner with its speech groups kept from reaching across a stage
// direction while `stage_crossing` is false; another policy kind stays.
std::unique_ptr<group_aligner::CoarseGroupAligner> without_stage_crossing(
    std::unique_ptr<group_aligner::CoarseGroupAligner> aligner, bool stage_crossing);
// The issues of one file's profile under "/" and the request key.
void add_rooted(std::vector<v11::Issue>& into, const std::string& key, const std::vector<v11::Issue>& issues);
// INVALID_PROFILE with the issues of both files by path, then reason
// (stable: duplicates stay).
[[noreturn]] void refuse_profiles(std::vector<v11::Issue> issues);
// The session's base locations followed by the translation's digest, under
// its lock; a logic error, not a refusal, without a translation.
Json located_with_translation(ir_session::IrBilingualSession& session, const std::optional<std::string>& translation);

class PairBilingualSession : public ir_session::IrBilingualSession {
public:
    // While false, the aligner's speech groups never reach across a stage direction.
    static constexpr bool stage_crossing = false;

    // The base construction for the source file; its errors make no session.
    PairBilingualSession(std::string source, std::string filename);

    Json created() const override;
    // INVALID_STEP once a translation is attached; DocxSourceInputError,
    // DocxIngestionError or DETECTION_FAILED leave the session as it was.
    Json attach_translation(std::string data, std::string filename);
    std::pair<std::string, std::shared_ptr<const docx::DocumentIR>> _preview_document(const Json& request) override;

    std::pair<RoleHints, RoleHints> _pair_hints(const std::string& a, const std::string& b);
    Json prepare(const Json& request) override;
    std::pair<std::vector<std::u32string>, std::vector<std::u32string>> _head_sequences(
        const Roles& source, const Roles& target) override;
    std::vector<docx::role_matching::RolePair> _pair_suggestions(const Roles& source, const Roles& target) override;

    std::unique_ptr<group_aligner::CoarseGroupAligner> _aligner() override;
    v11::BilingualGroups _groups(const Roles& source_names, const Roles& target_names) override;
    Json _summary_extra() const override;
    std::int64_t _excluded_tables() const override;
    using IrBilingualSession::source_view;
    // The translation's bookmarked copy for "translation" (INVALID_STEP
    // before the attachment); the source's for any other name.
    std::string source_view(const std::string& file);
    Json locations() override;

    // ---- the translation side; written once by attach_translation, except
    // the head order and prepared source, which each prepare replaces ----
    std::optional<std::string> translation;
    std::shared_ptr<const docx::DocumentIR> translation_ir;
    std::string translation_filename;
    Json translation_detection = Json::object();
    std::optional<Json> translation_stage_suggestion;
    std::int64_t translation_table_count = 0;
    std::vector<std::u32string> translation_head_events;
    std::optional<docx::role_induction::RoleInduction> _translation_induction;
    PreparedPtr _translation_prepared;
    // Built outside the lock (atomic access); overlapping first builds agree, the last stays.
    std::shared_ptr<const std::string> _translation_view;
};

}  // namespace leafmill::bilingual::pair_session
