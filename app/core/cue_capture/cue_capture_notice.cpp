/*
 * Composes one announcement in three languages and hands it to the announcement settings through a
 * registered function, not as a ready list. The build's default is therefore consulted when the
 * entries are asked for, not at registration. The entry is built once, on first use, and each list
 * of entries is made from that same object.
 */
#include "app/core/cue_capture/cue_capture_notice.h"

#include "app/edition/edition.h"
#include "app/integrations/privacy_policy.h"

namespace tarvo::core::cue_capture {

namespace {

// Puts a blank line between parts and none at the ends: {"a", "b"} gives "a\n\nb". The separator
// depends on out being non-empty, so an empty leading part adds no gap.
std::string paragraphs(std::initializer_list<const char*> parts) {
    std::string out;
    for (const char* part : parts) {
        if (!out.empty()) out += "\n\n";
        out += part;
    }
    return out;
}

}  // namespace

const nlohmann::ordered_json& notice_entry() {
    // The static is initialised by the first call, and the language guarantees this happens once
    // even if threads call together. Later calls return a reference to the same object, which
    // lives until the program exits.
    static const nlohmann::ordered_json entry = [] {
        nlohmann::ordered_json e;
        e["id"] = NOTICE_ID;
        e["level"] = "important";
        e["published_at"] = "2026-11-06T00:00:00Z";
        // The JSON library turns a braced list into an object when each element is a pair starting
        // with a string, so this becomes a map from language code to text. An element of another
        // shape would turn the whole value into an array.
        e["title"] = {
            {"zh", "「帮助改进字幕追踪」已默认开启"},
            {"en", "\u201cHelp improve surtitle tracking\u201d is on by default"},
            {"fr", "\u00ab Aider à améliorer le suivi des surtitres \u00bb est activé par défaut"},
        };
        e["body"] = {
            {"zh", paragraphs({"Tarvo 会在演出时记录字幕切换的时机，并上传给我们，用来改进字幕追踪。",
                               "我们收集的信息完全匿名，不包含任何台词或剧本内容，没有版权风险。",
                               "可以随时在「设置」中关闭。"})},
            {"en", paragraphs({"During a show, Tarvo records when surtitles change and sends this to us to improve "
                               "surtitle tracking.",
                               "What we collect is fully anonymous and contains no lines or script content, so there "
                               "is no copyright risk.",
                               "You can turn this off at any time in Settings."})},
            {"fr", paragraphs({"Pendant le spectacle, Tarvo enregistre le moment où les surtitres changent et nous "
                               "l\u2019envoie pour améliorer le suivi des surtitres.",
                               "Les données collectées sont entièrement anonymes et ne contiennent ni répliques ni "
                               "contenu de texte : aucun risque lié au droit d\u2019auteur.",
                               "Vous pouvez désactiver cette fonction à tout moment dans les Réglages."})},
        };
        e["link"] = {
            {"url", integrations::PRIVACY_POLICY_FALLBACK_URL},
            {"label", {{"zh", "隐私政策"}, {"en", "Privacy Policy"}, {"fr", "Politique de confidentialité"}}},
        };
        return e;
    }();
    return entry;
}

config::AnnouncementEntries built_in_entries() {
    if (!edition::cue_capture_default_on()) return {};
    return {notice_entry()};
}

void register_built_in_notice() { config::AnnouncementSettings::set_shipped_entries_source(&built_in_entries); }

}  // namespace tarvo::core::cue_capture
