#pragma once
// Bilingual intake of Word recognitions: the router that cuts the block texts
// of one two-language file into source-language and target-language runs,
// the intake that rewrites a recognition so that every run is a block of its
// own side with its speaker resolved against that side's confirmed names,
// and the alignment of the two sides' dialogue units into groups.
//
// Records are immutable once built and shared through shared_ptr<const>;
// groups of a one-file import hold the very same intake on both sides. Every
// operation runs on its caller's thread; the only lasting effect is the
// conservation verdict that the intake records for its new projection.
#include "app/leafmill/bilingual/group_aligner.h"
#include "app/leafmill/bilingual/line_split.h"
#include "app/leafmill/v11/joins.h"
#include "app/leafmill/v11/recognition.h"
#include "app/leafmill/v11/source.h"

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace leafmill::v11 {

// A text that cannot be routed into language runs; the message is the code.
class IntakeError : public std::invalid_argument {
public:
    explicit IntakeError(const std::string& code) : std::invalid_argument(code), _code(code) {}
    const std::string& code() const { return _code; }

private:
    std::string _code;
};

struct IntakeUnit {
    std::string block_id;
    Side side;
    std::string character_id;
    std::optional<std::u32string> hint;
    bilingual::group_aligner::CoarseUnit coarse;
    std::vector<std::string> members = {};        // empty: the unit is block_id alone
    std::optional<std::u32string> text = std::nullopt;  // absent: block_id's text stands for it

    // members, or block_id alone when members is empty.
    std::vector<std::string> block_ids() const;
    friend bool operator==(const IntakeUnit&, const IntakeUnit&) = default;
};

struct BilingualIntake {
    std::shared_ptr<const PreparedSource> source;
    Recognition recognition;  // as the intake rewrote it
    std::vector<IntakeUnit> units;  // both sides, in block order; never reordered
    std::vector<std::pair<std::string, Side>> other_sides;
    std::set<std::string> stage_text = {};

    // The units of one side in the order of `units`; empty for any other text.
    std::vector<IntakeUnit> side(std::string_view which) const;
    friend bool operator==(const BilingualIntake&, const BilingualIntake&) = default;
};
using IntakePtr = std::shared_ptr<const BilingualIntake>;

struct BilingualGroups {
    IntakePtr source;
    IntakePtr target;  // the same object as source for one file
    std::vector<bilingual::group_aligner::CoarseGroup> groups;
    bool two_files = false;
};

// ---- language router ---------------------------------------------------------------------

class LanguageRouter {
public:
    // Learns a same-script model from the recognition's non-blank block texts
    // when the two languages share a script family; asks for a dialogue
    // splitter when ZYL_DOCX_LINE_SPLIT is on, or, with script_split, when
    // the families differ.
    LanguageRouter(const Recognition& recognition, std::string_view source_language,
                   std::string_view target_language, bool script_split = false);

    std::string source_language;  // iso639 form
    std::string target_language;
    std::shared_ptr<const bilingual::line_split::SameScriptModel> model;
    std::optional<bilingual::line_split::LineSplitter> splitter;

    // A same-script pair with neither a model nor any stop-word data.
    bool cannot_separate() const;
    // Runs of "source" and "target" over the text, located where routing put
    // them. IntakeError "LANGUAGE_ROUTING_UNRESOLVED" or
    // "LANGUAGE_ROUTING_SOURCE_MISMATCH"; the errors of bilingual_runs.
    std::vector<LanguageRun> route(std::u32string_view text) const;
};

// (occurrence id, candidate id) owning a run: the partner occurrence when
// its label key is written wholly in the run side's script, else the
// block's own. std::logic_error without message when the identity carries
// no occurrence; KeyError when `labels` lacks the partner it must read.
using OwnerKey = std::pair<std::string, std::optional<std::string>>;
OwnerKey run_owner(const BlockIdentity& identity, const std::optional<std::string>& side_script,
                   const std::map<std::string, std::u32string>& labels);

// ---- intake ------------------------------------------------------------------------------

// Label key to character id.
using NameMap = std::map<std::u32string, std::string>;
using RouteFunction = std::function<std::vector<LanguageRun>(std::u32string_view)>;

struct IntakeOptions {
    RouteFunction route = nullptr;             // routing mode
    std::optional<Side> fixed_side = std::nullopt;  // fixed-side mode
    std::optional<std::map<Side, std::string>> side_scripts = std::nullopt;
};

// std::invalid_argument "bilingual intake requires its independently
// retained DOCX source", "intake requires exactly one routing policy or file
// side", "bilingual identity decisions are not canonical"; the errors of the
// conservation check, the route, bilingual_runs and project pass through.
IntakePtr intake(const std::shared_ptr<const PreparedSource>& source, const Recognition& recognition,
                 const NameMap& source_names, const NameMap& target_names, const IntakeOptions& options = {});

// Shared by the Word and PDF intakes. std::invalid_argument "bilingual
// identity decisions are not canonical" unless every key is a canonical label
// key and every id a non-empty canonical text.
void check_identity_names(const NameMap& names);
// Copies of each issue, one per block id that now stands for its block
// (`table`: old block id -> new ids); issues of other blocks stay as they are.
std::vector<RecognitionIssue> issues_for_blocks(const std::vector<RecognitionIssue>& issues,
                                                const std::map<std::string, std::vector<std::string>>& table);

// ---- alignment ---------------------------------------------------------------------------

struct AlignOptions {
    std::string source_language = "fr";
    std::string target_language = "zh";
    // Used unchanged when given; otherwise one is built from the two codes
    // (for two files, with stage crossing switched off).
    bilingual::group_aligner::CoarseGroupAligner* aligner = nullptr;
};

// std::invalid_argument "aligner returned a group excluded by hint
// admissibility"; the aligner's errors and out-of-range positions pass through.
BilingualGroups align_intake(const IntakePtr& source, const IntakePtr& target = nullptr,
                             const AlignOptions& options = {});

}  // namespace leafmill::v11
