/*
 * Exercises the service that keeps the window configurations in memory, announces changes and
 * writes them to storage after a delay. A fake store counts writes and can be told to fail or to
 * report a recovered file. The tests follow a record from update through the dirty state to the
 * pending save and the write, and check that refused or failed operations leave that state
 * consistent. Waiting runs the Qt event loop, since deferred warnings and delayed saves depend on
 * it.
 */
#include "app/core/subtitle_screen_config_service.h"

#include <QCoreApplication>
#include <QSignalSpy>
#include <QTest>
#include <gtest/gtest.h>

using namespace tarvo::core;
using tarvo::utils::Json;

namespace {

// Public fields steer the store and expose what reached it. A failing save throws before touching
// stored or saves, so saves counts successful writes only.
class FakeStore : public ScreenConfigStorage {
public:
    Configs stored;
    bool rewrite = false;
    QString warning;
    bool fail = false;
    int saves = 0;
    Configs load() override {
        Configs out;
        for (const auto& [id, cfg] : default_window_configs()) out.insert_or_assign(id, cfg);
        return out;
    }
    void save(const Configs& configs) override {
        if (fail) throw std::runtime_error("disk full");
        stored = configs;
        ++saves;
    }
    bool needs_rewrite() const override { return rewrite; }
    QString last_warning() const override { return warning; }
};

}  // namespace

TEST(ScreenConfigService, RecoveryWarningIsDeferredAndRewriteScheduled) {
    auto store = std::make_shared<FakeStore>();
    store->rewrite = true;
    store->warning = QStringLiteral("配置已恢复");
    SubtitleScreenConfigService service(store, 20);
    QSignalSpy warnings(&service, &SubtitleScreenConfigService::persistenceWarning);
    // The warning can't be emitted usefully from the constructor, where no listener is connected
    // yet. It arrives with the next round of event processing.
    EXPECT_EQ(warnings.size(), 0);
    EXPECT_EQ(store->saves, 0);
    QCoreApplication::processEvents();
    ASSERT_EQ(warnings.size(), 1);
    EXPECT_EQ(warnings[0][0].toString(), "配置已恢复");
    EXPECT_TRUE(QTest::qWaitFor([&] { return store->saves == 1; }, 2000));
    EXPECT_FALSE(service.is_dirty());
}

TEST(ScreenConfigService, ChangesAnnounceAndDebounceIntoOneWrite) {
    auto store = std::make_shared<FakeStore>();
    SubtitleScreenConfigService service(store, 80);
    QSignalSpy changed(&service, &SubtitleScreenConfigService::windowConfigChanged);
    int seen_x = -1;
    // The listener reads the service again instead of using its argument, proving that the record
    // is stored before the signal goes out.
    QObject::connect(&service, &SubtitleScreenConfigService::windowConfigChanged,
                     [&](int id, const SubtitleWindowScreenConfig&) { seen_x = service.get_config(id).output_x; });
    // Three waits of 20 ms stay below the 80 ms delay, so no write is expected by the end of the
    // loop, and later just one that holds the last value.
    for (int x : {10, 20, 30}) {
        service.update_config(1, Json{{"output_x", x}});
        QTest::qWait(20);
    }
    EXPECT_EQ(changed.size(), 3);
    EXPECT_EQ(seen_x, 30) << "listeners already see the new record";
    EXPECT_EQ(store->saves, 0);
    EXPECT_TRUE(QTest::qWaitFor([&] { return store->saves == 1; }, 2000));
    EXPECT_EQ(store->stored.at(1).output_x, 30);

    // An unchanged record neither signals nor schedules a write.
    service.set_config(1, service.get_config(1));
    EXPECT_EQ(changed.size(), 3);
    EXPECT_FALSE(service.save_pending());
}

TEST(ScreenConfigService, RefusalsAndFailedWrites) {
    auto store = std::make_shared<FakeStore>();
    // A negative delay is accepted by the constructor.
    SubtitleScreenConfigService service(store, -5);
    QSignalSpy warnings(&service, &SubtitleScreenConfigService::persistenceWarning);
    // Catches std::invalid_argument only; any other exception type escapes and fails the test.
    auto error_of = [](auto fn) {
        try {
            fn();
        } catch (const std::invalid_argument& e) {
            return QString::fromUtf8(e.what());
        }
        return QString();
    };
    EXPECT_EQ(error_of([&] { service.get_config(4); }), "无效的字幕窗口编号: 4");
    EXPECT_EQ(error_of([&] { service.set_config(2, SubtitleWindowScreenConfig::default_for(3)); }),
              "window_id 与配置对象不一致");
    // The update is validated before it is stored, so a refused rotation doesn't make the service
    // dirty.
    EXPECT_THROW(service.update_config(1, Json{{"rotation", 45}}), SubtitleScreenConfigError);
    EXPECT_FALSE(service.is_dirty());

    // With false as the last argument the change is kept in memory and marked dirty, but no save
    // is scheduled.
    service.set_config(2, SubtitleWindowScreenConfig::default_for(2).with_updates(Json{{"fit_mode", "fill"}}), false);
    EXPECT_TRUE(service.is_dirty());
    EXPECT_FALSE(service.save_pending());
    store->fail = true;
    // A failed write returns false, emits a warning and keeps the dirty flag, so the change can
    // still be saved by a later attempt.
    EXPECT_FALSE(service.flush());
    ASSERT_EQ(warnings.size(), 1);
    EXPECT_EQ(warnings[0][0].toString(), "字幕屏幕配置保存失败：disk full");
    EXPECT_TRUE(service.is_dirty());
    store->fail = false;
    // close() writes what is still outstanding.
    EXPECT_TRUE(service.close());
    EXPECT_EQ(store->stored.at(2).fit_mode, FitMode::FILL);
    EXPECT_TRUE(service.flush()) << "clean flush writes nothing";
    EXPECT_EQ(store->saves, 1);
}

TEST(ScreenConfigService, ReplaceAllStopsAtTheFirstBadWindow) {
    auto store = std::make_shared<FakeStore>();
    // The one-second delay keeps the timer from firing during the test, so writes happen through
    // flush() alone.
    SubtitleScreenConfigService service(store, 1000);
    service.update_config(3, Json{{"output_x", 5}});
    service.flush();
    QSignalSpy changed(&service, &SubtitleScreenConfigService::windowConfigChanged);
    SubtitleScreenConfigService::Configs configs;
    configs.insert_or_assign(1, SubtitleWindowScreenConfig::default_for(1).with_updates(Json{{"output_x", 1}}));
    // Window 2 is given a record belonging to window 3, which the service rejects.
    configs.insert_or_assign(2, SubtitleWindowScreenConfig::default_for(3));
    EXPECT_THROW(service.replace_all(configs), std::invalid_argument);
    // Replacement is not all-or-nothing: window 1 was already changed and announced when window 2
    // raised the error, but no save was scheduled.
    EXPECT_EQ(changed.size(), 1);
    EXPECT_EQ(service.get_config(1).output_x, 1);
    EXPECT_FALSE(service.save_pending());

    configs.erase(2);
    service.replace_all(configs);
    // Window 3 held output_x = 5 and is absent from the map, so it returns to its defaults.
    EXPECT_EQ(service.get_config(3), SubtitleWindowScreenConfig::default_for(3)) << "missing windows reset";
    EXPECT_TRUE(service.save_pending());
    auto copy = service.all_configs();
    // Erasing from the returned map must not reach the service's own records.
    copy.erase(1);
    EXPECT_EQ(service.all_configs().size(), 3u);
}
