// A peer's go-to-line command, as the link delivers its payload: any JSON
// (or none) must come back as a result, and a jump only to a line of the
// open script.
#include <memory>

#include "app/integrations/qivlink_adapter.h"
#include "app/utils/character_manager.h"
#include "fuzz/fuzz_support.h"

namespace {

using namespace tarvo;

class Script : public utils::ScriptDocumentSource {
public:
    // Cue ids run from 1 to 3 while jump indexes must stay within 0 to 2, so cue 3's id passed on
    // as an index would trap.
    Script() {
        document_.doc_uuid = QStringLiteral("fuzz-doc");
        document_.cues = std::make_shared<models::CueList>();
        for (int id = 1; id <= 3; ++id)
            document_.cues->push_back(std::make_shared<models::Cue>(id, QStringLiteral("A"), QStringLiteral("line %1").arg(id)));
    }
    // The cast is legal because the one Script here is not a const object.
    models::SubtitleDocument* document() const override { return const_cast<models::SubtitleDocument*>(&document_); }
    models::CueListPtr cues() const override { return document_.cues; }
    void set_cues(models::CueListPtr cues) override { document_.cues = std::move(cues); }
    models::SubtitleDocument document_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static Script script;
    int jumped_to = -1;
    integrations::qivlink::LinkPlayer player;
    // Hands out a copy of the list, though the copied pointers still lead to the same cues.
    player.cues = [] { return std::optional<models::CueList>(*script.cues()); };
    player.go = [&](int index, const QString&) { jumped_to = index; };
    integrations::qivlink::AdapterOptions options;
    options.script_data = &script;
    options.auto_attach = false;
    integrations::qivlink::PelsaVexLinkAdapter adapter(player, std::move(options));
    integrations::vexlink::Envelope envelope;
    envelope.message_id = QStringLiteral("fuzz");
    envelope.payload = utils::Json::parse(fuzz_support::bytes_of(data, size), nullptr, false);
    // Unreadable bytes become a null payload, so the handler also meets a command without one.
    if (envelope.payload.is_discarded()) envelope.payload = utils::Json();
    const integrations::vexlink::HandlerResult result = adapter.handle_goto_line(envelope);
    // jumped_to stays -1 until go is called, so an ok result without a jump traps, and so does a
    // jump with a failed result. Index 3 is already past the three cues.
    if (result.ok != (jumped_to >= 0) || jumped_to >= 3) __builtin_trap();
    return 0;
}
