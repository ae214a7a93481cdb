/*
 * Builds an in-process fixture in which output windows can be created and shown without real
 * screens or stored settings. The Runtime constructor fills a script with four cues, hands its cue
 * list to a player, and then joins player, window configs and screen assignments in the window
 * manager. Displays are plain QObjects that carry their data as dynamic properties. The services
 * work with raw pointers into the Runtime, so it has to outlive every window and pointer taken
 * from it.
 */
#pragma once
// The console's output runtime as windows borrow it in tests: a script, a
// player over its cues, and a window manager with real output windows on
// two fake displays.
#include <QObject>
#include <QRect>
#include <gtest/gtest.h>

#include <memory>

#include "app/core/player.h"
#include "app/core/subtitle_screen_assignment_service.h"
#include "app/core/subtitle_screen_config_service.h"
#include "app/core/subtitle_window_manager.h"
#include "app/data/script_data.h"
#include "app/views/enhanced_subtitle_window.h"

namespace tarvo::testing {

using core::SubtitlePlayer;
using core::SubtitleWindowManager;
using models::Cue;
using models::CuePtr;
using views::EnhancedSubtitleWindow;

// Each load builds a fresh set from the defaults and save drops its argument, so no change carries
// over from one load to the next.
class MemoryStore : public core::ScreenConfigStorage {
public:
    Configs load() override {
        Configs out;
        for (const auto& [id, cfg] : core::default_window_configs()) out.insert_or_assign(id, cfg);
        return out;
    }
    void save(const Configs&) override {}
    bool needs_rewrite() const override { return false; }
    QString last_warning() const override { return {}; }
};

inline std::unique_ptr<QObject> display(const char* name, QRect geometry) {
    auto s = std::make_unique<QObject>();
    s->setProperty("name", QString::fromUtf8(name));
    // Serial number and manufacturer are empty and the model is the same for each display, so only
    // name and geometry tell two of them apart.
    s->setProperty("serialNumber", QString());
    s->setProperty("manufacturer", QString());
    s->setProperty("model", QStringLiteral("M"));
    s->setProperty("geometry", geometry);
    s->setProperty("availableGeometry", geometry);
    s->setProperty("devicePixelRatio", 1.0);
    return s;
}

inline CuePtr cue(qint64 id, const QString& character, const QString& line, models::TextMap translation = {}) {
    auto c = std::make_shared<Cue>(id, character, line);
    c->translation = std::move(translation);
    return c;
}

// The console's runtime as the window borrows it: a script, a player over
// its cues, and a window manager with real output windows on two displays.
struct Runtime {
    data::ScriptData script;
    std::unique_ptr<SubtitlePlayer> player;
    std::unique_ptr<core::SubtitleScreenConfigService> configs;
    std::unique_ptr<QObject> screen_a = display("A", QRect(0, 0, 1280, 720));
    // Starts at x = 1280, where the 1280 wide screen_a ends, so the two lie side by side without
    // overlap.
    std::unique_ptr<QObject> screen_b = display("B", QRect(1280, 0, 1280, 720));
    std::unique_ptr<core::SubtitleScreenAssignmentService> assignments;
    std::unique_ptr<SubtitleWindowManager> manager;

    explicit Runtime(QStringList languages = {"zh", "en"}) {
        models::SubtitleDocument document;
        document.meta.language = languages;
        document.cues = std::make_shared<models::CueList>();
        document.cues->push_back(cue(1, "Anna", "你好", {{"en", "Hello"}}));
        document.cues->push_back(cue(2, " Ben", "再见", {{"en", "Bye"}}));
        // Differs from the name in cue 1 only by the trailing space, so an untrimmed comparison
        // sees two characters.
        document.cues->push_back(cue(3, "Anna ", "好", {{"en", "Good"}}));
        document.cues->push_back(cue(4, "  ", "（静场）"));
        // Shares the list before the document is moved away; document.cues can't be relied on
        // afterwards.
        models::CueListPtr cues = document.cues;
        script.set_document(std::optional(std::move(document)));
        script.set_cues(cues);
        player = std::make_unique<SubtitlePlayer>(script.cues());
        configs = std::make_unique<core::SubtitleScreenConfigService>(std::make_shared<MemoryStore>(), 5);
        assignments = std::make_unique<core::SubtitleScreenAssignmentService>(
            [this] { return screen_a.get(); },
            [this] { return std::vector<QObject*>{screen_a.get(), screen_b.get()}; }, false);
        manager = std::make_unique<SubtitleWindowManager>(player.get(), configs.get(), assignments.get());
    }
    // The manager goes first, while the player, configs and assignments it was given still exist.
    ~Runtime() { manager.reset(); }
    EnhancedSubtitleWindow* window(int id) const { return manager->get_window(id); }
    // A created, shown window on display A.
    EnhancedSubtitleWindow* shown(int id) {
        assignments->assign(id, id == 1 ? screen_a.get() : screen_b.get());
        // A failed expectation marks the test but doesn't stop it, so the caller still gets
        // whatever window(id) returns.
        EXPECT_TRUE(manager->show_window(id, false));
        return window(id);
    }
};

}  // namespace tarvo::testing
