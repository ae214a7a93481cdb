// Binding the console's cue player to its listeners: the output coordinator,
// the row highlight, the live session controller and the capture in force.
#include <QMetaMethod>
#include <gtest/gtest.h>

#include "app/core/live/live_session_controller.h"
#include "app/core/player.h"
#include "app/core/subtitle_output_coordinator.h"
#include "app/data/script_data.h"
#include "tests/app/views/console_window_test_support.h"

using namespace console_test;
using tarvo::core::SubtitlePlayer;

namespace {

// A player that can tell how many slots listen to one of its signals.
struct CountingPlayer : SubtitlePlayer {
    using SubtitlePlayer::SubtitlePlayer;
    // QObject::receivers() is protected, so the count has to be taken from inside a subclass.
    // Signals are looked up by bare name and the first match wins. A name that no signal bears
    // gives -1, so a misspelt name yields -1 before and after binding and fails the EXPECT_GT
    // checks below.
    int listeners(const char* signal_name) const {
        const QMetaObject* meta = metaObject();
        for (int i = 0; i < meta->methodCount(); ++i) {
            const QMetaMethod method = meta->method(i);
            // receivers() wants the signature in the form the SIGNAL() macro produces, which is
            // the full signature with a "2" in front.
            if (method.methodType() == QMetaMethod::Signal && method.name() == signal_name)
                return receivers(QByteArray("2") + method.methodSignature());
        }
        return -1;
    }
};

class ConsolePlayerBinding : public ConsoleFixture {};

TEST_F(ConsolePlayerBinding, UnbindingTouchesOnlyThatPlayer) {
    Console console;
    open(console, numbered_document(3));
    CountingPlayer first(console.script_data->cues());
    CountingPlayer other(console.script_data->cues());
    tarvo::core::SubtitleOutputCoordinator* coordinator = console.subtitle_output_coordinator;
    ASSERT_TRUE(coordinator);

    // This player is bound at the coordinator itself, not through the console, so both unbind
    // calls below meet a binding that is not theirs to remove.
    coordinator->bind_player(&other);
    console._unbind_player_signals(nullptr);
    EXPECT_EQ(coordinator->bound_player(), &other) << "unbinding none changes nothing";
    console._unbind_player_signals(&first);  // never bound: silently nothing
    EXPECT_EQ(coordinator->bound_player(), &other);

    console.player = &first;
    console._bind_player_signals();
    EXPECT_EQ(coordinator->bound_player(), &first);
    console._unbind_player_signals(&first);
    EXPECT_EQ(coordinator->bound_player(), nullptr);
    // The players are locals declared after the console and are destroyed before it, so the member
    // must be emptied first or the console would be torn down holding a dangling pointer.
    console.player = nullptr;
}

TEST_F(ConsolePlayerBinding, BindingTwiceKeepsOneConnectionAndANewPlayerTakesOver) {
    Console console;
    open(console, numbered_document(3));
    CountingPlayer first(console.script_data->cues());
    // The later counts are compared with these and not with zero, so connections a fresh player
    // already has do not matter.
    const int idle_changed = first.listeners("cueChanged");
    const int idle_cleared = first.listeners("cueCleared");
    console.player = &first;
    console._bind_player_signals();
    const int bound_changed = first.listeners("cueChanged");
    const int bound_cleared = first.listeners("cueCleared");
    EXPECT_GT(bound_changed, idle_changed);
    EXPECT_GT(bound_cleared, idle_cleared);
    console._bind_player_signals();
    EXPECT_EQ(first.listeners("cueChanged"), bound_changed) << "binding twice doubles nothing";
    EXPECT_EQ(first.listeners("cueCleared"), bound_cleared);
    EXPECT_EQ(console.subtitle_output_coordinator->bound_player(), &first);

    // Binding while the member is empty: every listener keeps its player.
    console.player = nullptr;
    console._bind_player_signals();
    EXPECT_EQ(console.subtitle_output_coordinator->bound_player(), &first);

    // Script adoption's order: unbind the old player, bind the new one.
    CountingPlayer second(console.script_data->cues());
    console._unbind_player_signals(&first);
    console.player = &second;
    console._bind_player_signals();
    // Being back at exactly the idle count means that none of the console's connections to the old
    // player is left, not just the coordinator's.
    EXPECT_EQ(first.listeners("cueChanged"), idle_changed);
    EXPECT_EQ(first.listeners("cueCleared"), idle_cleared);
    EXPECT_EQ(console.subtitle_output_coordinator->bound_player(), &second);
    EXPECT_GT(second.listeners("cueChanged"), idle_changed);
    console.player = nullptr;
}

}  // namespace
