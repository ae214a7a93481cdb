/*
 * Drives SubtitlePlayer directly and checks three things: its readable state, the Qt signals it
 * emits and the lines it logs. Lists come from make_cues, and signals are counted with QSignalSpy.
 * Log text is caught by LogCapture, which replaces the process-wide Qt message handler and
 * therefore has to exist before the player whose output is checked. Several tests depend on cue
 * identity, since the player finds a cue by id when switching but by object when a list is
 * refreshed.
 */
#include "app/core/player.h"

#include <QLoggingCategory>
#include <QSignalSpy>
#include <gtest/gtest.h>

using namespace tarvo;
using core::SubtitlePlayer;

namespace {

// Ids are taken as given, duplicates included, and each call builds new Cue objects. Two cues with
// the same id can therefore still be told apart by pointer.
models::CueListPtr make_cues(std::initializer_list<qint64> ids) {
    auto list = std::make_shared<models::CueList>();
    for (qint64 id : ids) {
        list->push_back(std::make_shared<models::Cue>(id, QStringLiteral("A"), QStringLiteral("line %1").arg(id)));
    }
    return list;
}

// Collects what the player logs so tests can check its warnings.
struct LogCapture {
    // The lines are static because qInstallMessageHandler takes a plain function pointer, so the
    // lambda cannot capture an instance. All captures share this one list and a new capture
    // empties it, so captures must not overlap.
    static inline QStringList lines;
    QtMessageHandler previous;
    LogCapture() {
        lines.clear();
        // Turns on debug output for the player's category, because the "Window states" line
        // expected by InitialState is a debug message.
        QLoggingCategory::setFilterRules(QStringLiteral("app.core.player.debug=true"));
        previous = qInstallMessageHandler([](QtMsgType type, const QMessageLogContext& ctx, const QString& msg) {
            // Indexed by the QtMsgType value, so the order is that of the Qt enum, where info was
            // given 4 and comes after fatal.
            static const char* names[] = {"DEBUG", "WARNING", "CRITICAL", "FATAL", "INFO"};
            lines << QStringLiteral("%1 %2 %3").arg(names[type], ctx.category, msg);
        });
    }
    ~LogCapture() {
        // The handler and the rules are global to the process, so both are put back for the tests
        // that follow.
        qInstallMessageHandler(previous);
        QLoggingCategory::setFilterRules(QString());
    }
    bool contains(const QString& text) const {
        return std::any_of(lines.begin(), lines.end(), [&](const QString& l) { return l.contains(text); });
    }
};

}  // namespace

TEST(SubtitlePlayer, InitialState) {
    // Declared before the player because the constructor already writes the lines checked below.
    LogCapture log;
    SubtitlePlayer player(make_cues({1, 2, 3, 4}));
    EXPECT_EQ(player.current_index(), -1);
    EXPECT_EQ(player.current_cue(), nullptr);
    EXPECT_EQ(player.total_cues(), 4);
    EXPECT_FALSE(player.is_playing());
    // Before the first switch the mark holds an empty reason, zero timestamps and -1 as the index
    // it came from.
    EXPECT_EQ(player.last_switch, (core::CueSwitchMark{QString(), 0, 0, -1}));
    EXPECT_EQ(player.get_active_windows(), std::vector<int>{1});
    // An assertion that stops the test, since the next lines index into the list.
    ASSERT_GE(log.lines.size(), 3);
    EXPECT_EQ(log.lines[0], "INFO app.core.player Initialized with 4 cues");
    EXPECT_EQ(log.lines[1], "DEBUG app.core.player Window states: {1: True, 2: False, 3: False}");
    const auto status = player.get_status();
    // Comparing the dumped text fixes the key order and number format as well as the values;
    // progress must print as 0.0, not 0.
    EXPECT_EQ(status.dump(),
              R"({"current_index":-1,"current_cue_id":null,"current_cue_line":null,"is_playing":false,)"
              R"("total_cues":4,"progress_percentage":0.0,"window_states":{"1":true,"2":false,"3":false},)"
              R"("second_lang_states":{"1":false,"2":false,"3":false}})");
    // With no cues the progress is an integer in the JSON, unlike the 0.0 of a filled list.
    SubtitlePlayer empty(make_cues({}));
    EXPECT_TRUE(empty.get_status()["progress_percentage"].is_number_integer());
}

TEST(SubtitlePlayer, SwitchToCueStampsBeforeAnnouncing) {
    // Id 2 stands at positions 1 and 2 so that lookup by id and lookup by object give different
    // answers.
    auto cues = make_cues({1, 2, 2, 4});
    SubtitlePlayer player(cues);
    QSignalSpy changed(&player, &SubtitlePlayer::cueChanged);
    QSignalSpy status(&player, &SubtitlePlayer::playbackStatusChanged);
    std::vector<std::string> order;
    // The hook records what it can already see. Index 2 and from -1 show that the index and the
    // mark are updated before the hook runs, and "changed" comes after it.
    player.before_switch = [&] {
        order.push_back("hook idx=" + std::to_string(player.current_index()) + " from=" +
                        std::to_string(player.last_switch.from_index));
    };
    QObject::connect(&player, &SubtitlePlayer::cueChanged, [&](const models::CuePtr&) { order.push_back("changed"); });

    // The first cue with id 2 resolves to the last listed position of that id.
    player.switch_to_cue((*cues)[1], QStringLiteral("r"));
    EXPECT_EQ(player.current_index(), 2);
    // The selection is the list's own object at the resolved position, while the signal carries
    // the object that was passed in.
    EXPECT_EQ(player.selected_cue(), (*cues)[2]);
    ASSERT_EQ(changed.size(), 1);
    EXPECT_EQ(changed[0][0].value<models::CuePtr>(), (*cues)[1]) << "carries the object handed in";
    EXPECT_EQ(status[0][0].toString(), "Switched to Cue 2: r");
    EXPECT_EQ(order, (std::vector<std::string>{"hook idx=2 from=-1", "changed"}));
    const qint64 first_perf = player.last_switch.perf_ns;
    EXPECT_GT(player.last_switch.wall_ns, 0);

    player.switch_to_cue((*cues)[2]);  // same cue again is announced again
    // The player was already at 2, so the mark names the same index as its origin.
    EXPECT_EQ(player.last_switch.from_index, 2);
    // Greater or equal, because two close clock readings may be the same.
    EXPECT_GE(player.last_switch.perf_ns, first_perf);
    EXPECT_EQ(changed.size(), 2);
    EXPECT_EQ(status[1][0].toString(), "Switched to Cue 2: ");

    player.go_by_cue_obj((*cues)[0]);
    EXPECT_EQ(player.last_switch.reason, "Manual/External request");
}

TEST(SubtitlePlayer, RefusedSwitchesChangeNothing) {
    LogCapture log;
    SubtitlePlayer player(make_cues({1, 2}));
    QSignalSpy changed(&player, &SubtitlePlayer::cueChanged);
    player.switch_to_cue(nullptr);
    // A null cue and an unlisted id are both refused with a warning; index, mark and signal count
    // stay as they were.
    player.switch_to_cue(std::make_shared<models::Cue>(99, std::nullopt, QString()));
    EXPECT_EQ(player.current_index(), -1);
    EXPECT_EQ(player.last_switch.from_index, -1);
    EXPECT_EQ(changed.size(), 0);
    EXPECT_TRUE(log.contains("WARNING app.core.player Received None as target_cue"));
    EXPECT_TRUE(log.contains("WARNING app.core.player Target Cue 99 not found in cues list"));

    // The exception from the hook is caught and logged as critical, and the cue is selected and
    // announced all the same.
    player.before_switch = [] { throw std::runtime_error("boom"); };
    player.switch_to_cue(std::make_shared<models::Cue>(1, std::nullopt, QString()));
    EXPECT_EQ(player.current_index(), 0) << "a foreign object with a listed id selects that cue";
    EXPECT_EQ(changed.size(), 1) << "a failing hook does not stop the switch";
    EXPECT_TRUE(log.contains("CRITICAL app.core.player before_switch listener failed"));
}

TEST(SubtitlePlayer, NavigationClampsAndIsSilentOnTheSamePosition) {
    LogCapture log;
    SubtitlePlayer empty(make_cues({}));
    empty.go(5);
    EXPECT_TRUE(log.contains("WARNING app.core.player No cues available"));

    SubtitlePlayer player(make_cues({1, 2, 3, 4}));
    QSignalSpy changed(&player, &SubtitlePlayer::cueChanged);
    QSignalSpy status(&player, &SubtitlePlayer::playbackStatusChanged);
    // Going back from -1 is clamped to 0. That is a real move, so it is stamped and announced.
    player.prev();
    EXPECT_EQ(player.current_index(), 0);
    EXPECT_EQ(player.last_switch.reason, "Manual previous");
    EXPECT_EQ(player.last_switch.from_index, -1);
    player.go(99);
    EXPECT_EQ(player.current_index(), 3);
    EXPECT_EQ(player.last_switch.reason, "Manual navigation");
    EXPECT_EQ(status.last()[0].toString(), "Manual navigation to Cue 4");
    // Progress is index over total: 3 / 4 gives 75, so the last cue does not read as 100.
    EXPECT_EQ(player.get_status()["progress_percentage"].get<double>(), 75.0);
    const auto mark = player.last_switch;
    // Both calls land on 3, where the player already is. The mark stays equal and the count stays
    // at the two real moves, -1 to 0 and 0 to 3. This differs from switch_to_cue, which announces
    // a repeat.
    player.next();
    player.go(3);
    EXPECT_EQ(player.last_switch, mark);
    EXPECT_EQ(changed.size(), 2);
    player.go(-7);
    EXPECT_EQ(player.current_index(), 0);
}

TEST(SubtitlePlayer, RefreshFollowsTheSelectedObject) {
    auto cues = make_cues({1, 2, 3, 4});
    SubtitlePlayer player(cues);
    QSignalSpy cleared(&player, &SubtitlePlayer::cueCleared);
    // With nothing selected a refresh selects nothing.
    player.refresh_cue_projection(cues);
    EXPECT_EQ(player.current_index(), -1);

    player.go(1);
    const auto mark = player.last_switch;
    // Copies the list but shares the Cue objects, so the selected cue is still found by pointer
    // after the order becomes 1, 3, 4, 2.
    auto moved = std::make_shared<models::CueList>(*cues);
    std::rotate(moved->begin() + 1, moved->begin() + 2, moved->begin() + 4);  // cue at 1 moves to 3
    player.refresh_cue_projection(moved);
    EXPECT_EQ(player.current_index(), 3);
    // Following a moved cue is not a switch: the mark keeps its old values and nothing is reported
    // as cleared.
    EXPECT_EQ(player.last_switch, mark);
    EXPECT_EQ(cleared.size(), 0);

    // Deleted: another cue taking over its id and position is not selected.
    auto without = std::make_shared<models::CueList>(*moved);
    without->erase(without->begin() + 3);
    // Same id and same position 3 as the erased cue, but a different object, so a match by id or
    // by index would wrongly keep the selection.
    without->push_back(std::make_shared<models::Cue>(2, std::nullopt, QString()));
    player.refresh_cue_projection(without);
    EXPECT_EQ(player.current_index(), -1);
    EXPECT_EQ(player.selected_cue(), nullptr);
    EXPECT_EQ(cleared.size(), 1);

    // Sets the index past the four cues directly; current_cue has to check the range and return
    // null.
    player.idx = 5;
    EXPECT_EQ(player.current_cue(), nullptr);
}

TEST(SubtitlePlayer, WindowFlagsAndRegistry) {
    SubtitlePlayer player(make_cues({1}));
    QSignalSpy state(&player, &SubtitlePlayer::windowStateChanged);
    QSignalSpy second(&player, &SubtitlePlayer::secondLanguageStateChanged);
    player.set_window_active(2, true);
    // Setting a flag to the value it already has emits nothing, hence one signal for two calls.
    player.set_window_active(2, true);
    EXPECT_EQ(state.size(), 1);
    // Window 4 is not registered yet, so the call is ignored and creates no flag.
    player.set_window_active(4, true);
    EXPECT_FALSE(player.get_window_active(4));
    QObject window;
    player.register_subtitle_window(4, &window);
    player.register_subtitle_window(1, &window);
    EXPECT_TRUE(player.get_window_active(1)) << "registration keeps an existing flag";
    // After registration the same call takes effect and gives the second signal counted below.
    player.set_window_active(4, true);
    EXPECT_EQ(player.get_active_windows(), (std::vector<int>{1, 2, 4}));
    player.set_second_language_active(2, true);
    EXPECT_EQ(second.size(), 1);
    // Unregistering drops both the window flag and the second-language flag; doing it again
    // further down is harmless.
    player.unregister_subtitle_window(2);
    EXPECT_FALSE(player.get_window_active(2));
    EXPECT_FALSE(player.get_second_language_active(2));
    EXPECT_EQ(state.size(), 2) << "unregistering emits nothing";
    player.unregister_subtitle_window(2);
    player.start_playback();
    player.start_playback();
    EXPECT_TRUE(player.is_playing());
    player.reset();
    EXPECT_FALSE(player.is_playing());
    EXPECT_EQ(player.current_index(), -1);
}
