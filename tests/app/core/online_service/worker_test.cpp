/*
 * Tests the worker from its parts up to the whole loop: lanes, deadlines and envelopes, the parent
 * watch, startup reports, and finally online_service_worker_main on a thread of this process.
 * TestRuntime takes the place of the real runtime, records what it executes, and can park a lane
 * until release(), so that overlap and occupancy do not depend on timing. Lane tests read a
 * CompletionQueue through drain(), while loop tests send commands over one socket pair and read
 * envelopes from another through LoopHarness. Waits for a result are bounded, so a missing answer
 * fails the test.
 */
#include "app/core/online_service/worker.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace os = tarvo::core::online_service;
using os::Json;
using namespace std::chrono_literals;

namespace {

// Deadlines travel inside commands as fractional seconds since the epoch, so this uses the system
// clock; the local waits below use the steady clock, which clock changes do not move.
double wall_now() {
    return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// One instance may serve several lanes, so execute() can run on several threads at once: the
// counters are atomic and the lists are written under the lock. The payload steers it: "n" is
// recorded and returned, "block" waits for release(), and "fail" throws its text after the command
// has been recorded.
class TestRuntime : public os::WorkerRuntime {
public:
    Json ready_payload() override { return Json{{"runtime", "test"}}; }
    Json execute(const std::string& action, const Json& payload) override {
        const int now_running = ++running;
        int seen = max_running.load();
        // A failed exchange reloads seen, so the loop ends once this count is stored or another
        // thread has stored one at least as high. With two commands overlapping, the maximum ends
        // at 2 whichever thread writes last.
        while (now_running > seen && !max_running.compare_exchange_weak(seen, now_running)) {
        }
        {
            std::unique_lock<std::mutex> guard(lock);
            order.push_back(payload.value("n", -1));
            actions.push_back(action);
            last_payload = payload;
            // The command is recorded before the wait, so executed() already counts a parked one.
            // Waiting gives up the lock, which lets other lanes enter and release() set the flag;
            // the predicate covers a release that came before the wait.
            if (payload.contains("block")) released.wait(guard, [this] { return open; });
        }
        // Lowered before the throw below, so a failing command does not stay counted as running.
        --running;
        if (payload.contains("fail")) throw std::runtime_error(payload["fail"].get<std::string>());
        return Json{{"n", payload.value("n", -1)}};
    }
    // Takes no lock and waits for nothing, so it can answer while execute() is parked on another
    // thread.
    Json cancel_wechat_login(const Json& payload) override {
        return Json{{"cancelled", false}, {"attempt_id", payload.value("attempt_id", "")}};
    }
    void shutdown() override { shut = true; }

    // The flag stays set, so after one release later commands with "block" on this runtime pass
    // straight through.
    void release() {
        std::lock_guard<std::mutex> guard(lock);
        open = true;
        released.notify_all();
    }
    // Returns a copy taken under the lock, as lanes may still be appending. A command without "n"
    // appears as -1.
    std::vector<int> executed() {
        std::lock_guard<std::mutex> guard(lock);
        return order;
    }

    std::mutex lock;
    std::condition_variable released;
    bool open = false;
    std::vector<int> order;
    std::vector<std::string> actions;
    Json last_payload;
    std::atomic<int> running{0};
    std::atomic<int> max_running{0};
    std::atomic<bool> shut{false};
};

// The deadline lies ten seconds ahead, so a command does not expire while a test holds it back.
// The generation must equal the one a loop was started with, or the loop rejects the command.
Json command(const std::string& op, const std::string& action, Json payload = Json::object(), long long gen = 1) {
    return os::command_envelope(op, gen, action, payload, wall_now() + 10.0);
}

// Returns as soon as count completions have arrived, or with fewer when time runs out, so callers
// check the size. The envelopes are built for generation 1.
std::vector<Json> drain(os::CompletionQueue& queue, std::size_t count, double timeout = 2.0) {
    std::vector<Json> out;
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(int(timeout * 1000));
    while (out.size() < count && std::chrono::steady_clock::now() < until) {
        if (auto c = queue.take(0.05)) out.push_back(os::_completion_envelope(*c, 1));
    }
    return out;
}

// Polls until the condition holds and stops at the first true result, so a condition with a side
// effect, such as an accepted submit, succeeds only once. It is tested before the time limit,
// hence at least once.
bool eventually(const std::function<bool()>& condition, int ms = 2000) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

}  // namespace

TEST(WorkerLanes, RunCommandsInMailboxOrder) {
    auto runtime = std::make_shared<TestRuntime>();
    auto completions = std::make_shared<os::CompletionQueue>(16);
    os::CommandLane lane("online-control", 8, runtime, completions);
    EXPECT_FALSE(lane.thread_ident().has_value());
    for (int n = 0; n < 5; ++n) ASSERT_TRUE(lane.submit(command("op" + std::to_string(n), "bootstrap", {{"n", n}})));
    EXPECT_EQ(lane.pending_count(), 5u);  // created lanes queue, nothing runs yet
    EXPECT_FALSE(lane.is_alive());
    lane.start();
    EXPECT_TRUE(lane.is_alive());
    const auto envelopes = drain(*completions, 5);
    ASSERT_EQ(envelopes.size(), 5u);
    for (int n = 0; n < 5; ++n) EXPECT_EQ(envelopes[n]["operation_id"], "op" + std::to_string(n));
    // A stopped lane takes no more work: submit says so with false, and submit_latest with a list
    // of one instead of an empty one.
    lane.stop();
    EXPECT_TRUE(lane.join(1.0));
    EXPECT_FALSE(lane.is_alive());
    EXPECT_FALSE(lane.submit(command("late", "bootstrap")));
    EXPECT_EQ(lane.submit_latest(command("late", "live_push")).size(), 1u);
}

TEST(WorkerLanes, LanesRunInParallel) {
    auto runtime = std::make_shared<TestRuntime>();
    auto completions = std::make_shared<os::CompletionQueue>(16);
    os::CommandLane control("online-control", 8, runtime, completions);
    os::CommandLane display("online-display", 1, runtime, completions);
    control.start();
    display.start();
    control.submit(command("a", "login_with_wechat", {{"block", true}}));
    display.submit_latest(command("b", "live_push", {{"block", true}}));
    // Both commands are parked inside execute(), so a count of 2 can only mean that each lane has
    // its own thread. If one waited for the other, the count would stay at 1.
    EXPECT_TRUE(eventually([&] { return runtime->running.load() == 2; }));
    runtime->release();
    EXPECT_EQ(drain(*completions, 2).size(), 2u);
    EXPECT_EQ(runtime->max_running.load(), 2);
}

TEST(WorkerLanes, LatestWinsAndBoundedMailboxes) {
    auto runtime = std::make_shared<TestRuntime>();
    auto completions = std::make_shared<os::CompletionQueue>(16);
    os::CommandLane display("online-display", 1, runtime, completions);
    // The lane is not started yet, so the first command is surely still in the mailbox when the
    // second arrives. The displaced one is handed back to the submitter, who can then answer it as
    // superseded.
    EXPECT_TRUE(display.submit_latest(command("old", "live_push", {{"n", 1}})).empty());
    const auto superseded = display.submit_latest(command("new", "live_push", {{"n", 2}}));
    ASSERT_EQ(superseded.size(), 1u);
    EXPECT_EQ(superseded[0]["operation_id"], "old");
    EXPECT_EQ(os::_superseded_envelope(superseded[0], 1)["payload"], (Json{{"ok", true}, {"superseded", true}}));
    display.start();
    EXPECT_EQ(drain(*completions, 1).at(0)["operation_id"], "new");
    // The displaced command with n = 1 must never reach the runtime.
    EXPECT_EQ(runtime->executed(), std::vector<int>{2});

    // This lane is never started, so nothing empties its mailbox: eight commands fit and the ninth
    // is refused. The refusal is a plain false, and the busy envelope is built separately from the
    // refused command.
    os::CommandLane control("online-control", os::CONTROL_MAILBOX_CAPACITY, runtime, completions);
    for (int i = 0; i < 8; ++i) EXPECT_TRUE(control.submit(command("c", "logout")));
    EXPECT_FALSE(control.submit(command("ninth", "logout")));
    const Json busy = os::_busy_envelope(command("ninth", "logout"), 1);
    EXPECT_EQ(busy["error"], (Json{{"type", "OnlineServiceUnavailable"}, {"message", "Online Service control mailbox is full."}}));
    EXPECT_EQ(busy["operation_id"], "ninth");

    os::CommandLane tiny("t", 0, runtime, completions);  // capacity 0 still holds one
    EXPECT_TRUE(tiny.submit(command("x", "logout")));
    EXPECT_FALSE(tiny.submit(command("y", "logout")));
    tiny.stop();  // the full mailbox gives way to the stop marker
    EXPECT_TRUE(tiny.join(-1.0));  // never started: nothing to wait for
}

TEST(WorkerLanes, SingleFlightFreesAfterExecutionNotDelivery) {
    auto runtime = std::make_shared<TestRuntime>();
    // Room for a single completion, which the filler takes, so the lane can finish a command but
    // cannot hand over its result.
    auto completions = std::make_shared<os::CompletionQueue>(1);
    os::Completion filler{Json::object(), Json(), nullptr};
    ASSERT_TRUE(completions->try_put(filler));  // delivery will have to wait
    os::SingleFlightLane handoff("online-billing-handoff", runtime, completions);
    handoff.start();
    // The first one holds the lane until released, so the refusal below
    // cannot race with its execution.
    EXPECT_TRUE(handoff.submit(command("first", "billing_checkout_handoff", {{"n", 1}, {"block", true}})));
    EXPECT_FALSE(handoff.submit(command("second", "billing_checkout_handoff")));
    // executed() grows when a command starts, so at this point the first one is inside execute()
    // and parked.
    EXPECT_TRUE(eventually([&] { return runtime->executed().size() == 1; }));
    runtime->release();
    // The lane becomes free shortly after execute() returns, so the submit is repeated until it is
    // accepted. If the lane stayed occupied until delivery, this would never succeed, since nobody
    // empties the queue.
    EXPECT_TRUE(eventually([&] { return handoff.submit(command("third", "billing_checkout_handoff", {{"n", 3}})); }));
    EXPECT_EQ(completions->size(), 1u);  // the first completion is still undelivered
    handoff.stop();
}

TEST(WorkerLanes, ExecuteChecksDeadlineOnce) {
    TestRuntime runtime;
    struct Case {
        const char* name;
        Json deadline;  // null: member left out
        bool runs;
    };
    // A missing deadline and a deadline of 0 count as expired, not as unlimited. The last case
    // allows one second from here, enough for the short cases before it.
    const Case cases[] = {{"missing", Json(), false},     {"zero", Json(0), false},
                          {"past", Json(wall_now() - 1), false}, {"future", Json(wall_now() + 1), true}};
    for (const Case& c : cases) {
        Json cmd{{"operation_id", "x"}, {"action", "logout"}};
        if (!c.deadline.is_null()) cmd["deadline"] = c.deadline;
        // Only the case that runs may add an entry, so the size goes from 0 to 1 at the last case
        // and stays unchanged at the others.
        const std::size_t before = runtime.executed().size();
        if (c.runs) {
            EXPECT_NO_THROW(os::_execute(runtime, cmd)) << c.name;
        } else {
            try {
                os::_execute(runtime, cmd);
                ADD_FAILURE() << c.name;
            } catch (const os::OnlineServiceTimeout& e) {
                EXPECT_STREQ(e.what(), "Online operation expired before execution.");
            }
        }
        EXPECT_EQ(runtime.executed().size(), before + (c.runs ? 1 : 0)) << c.name;
    }
    EXPECT_EQ(runtime.last_payload, Json::object());  // no payload member reaches the runtime as {}
    // A deadline that is not a number is a malformed command, reported differently from an expired
    // one.
    EXPECT_THROW(os::_execute(runtime, Json{{"action", "logout"}, {"deadline", "soon"}}), std::invalid_argument);

    // A failed command becomes an error envelope; a none result stays a result.
    os::Completion failed{Json{{"action", "logout"}}, Json(), std::make_exception_ptr(std::runtime_error("boom"))};
    // The command carries no operation id, so the envelope has an empty one instead of failing.
    const Json env = os::_completion_envelope(failed, 4);
    EXPECT_EQ(env["kind"], "error");
    EXPECT_EQ(env["operation_id"], "");
    EXPECT_EQ(env["error"]["message"], "boom");
    EXPECT_EQ(os::_completion_envelope(os::Completion{Json::object(), Json(), nullptr}, 4)["kind"], "result");

    // Immediate actions are answered on the calling thread with a finished envelope, without a
    // lane or completion queue.
    const Json immediate = os::_run_immediate(runtime, command("c", "cancel_wechat_login", {{"attempt_id", "a1"}}), 4);
    EXPECT_EQ(immediate["payload"], (Json{{"cancelled", false}, {"attempt_id", "a1"}}));
    // TestRuntime does not override cancel_oauth_login, so the base class handles it. Its failure
    // comes back as an error envelope and is not thrown at the caller.
    os::WorkerRuntime* bare = &runtime;
    EXPECT_EQ(os::_run_immediate(*bare, command("c", "cancel_oauth_login"), 4)["kind"], "error");
}

TEST(WorkerLiveness, ParentWatchSeesPipeEnd) {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    const os::ParentCheck gone = os::_parent_watch(fds[0]);
    // The pipe is open but empty here, so the check has to return without waiting for data.
    EXPECT_FALSE(gone());
    ::close(fds[1]);
    // With the only write end closed, the read end reports end of file, which the watch takes as
    // the parent being gone.
    EXPECT_TRUE(gone());
    ::close(fds[0]);
    EXPECT_FALSE(os::_parent_watch(-1)());  // no handle: only the parent id decides
}

TEST(WorkerLiveness, StartupProgressReportsUntilStopped) {
    int fds[2];
    os::make_socket_pair(fds);
    os::IpcQueueSender results(fds[0], 256);
    os::IpcQueueReceiver reader(fds[1]);
    std::atomic<int> exits{0};
    {
        // The inner scope shows that an early stop() does not spoil a later start(). The object is
        // gone before its report is read, and it may leave just that one, or the reads for the
        // second object would be off by one.
        os::StartupProgress progress(results, 7, [] { return false; }, [&](int) { ++exits; });
        progress.stop();  // before start: returns at once
        progress.start();
    }
    EXPECT_EQ(reader.get(1.0).value()["payload"]["phase"], "boot");

    std::atomic<bool> parent_gone{false};
    // Only status 0 is counted, so reaching 1 below also proves that the exit was reported as a
    // normal one.
    os::StartupProgress progress(results, 7, [&] { return parent_gone.load(); }, [&](int status) {
        if (status == 0) ++exits;
    });
    progress.start();
    // A new phase is reported at once, without replacing the "boot" report already sent by
    // start().
    progress.phase("import");
    const Json first = reader.get(1.0).value();
    EXPECT_EQ(first["event"], "starting");
    EXPECT_EQ(first["generation"], 7);
    EXPECT_EQ(first["payload"]["phase"], "boot");
    EXPECT_EQ(first["payload"]["pid"], ::getpid());
    EXPECT_EQ(reader.get(1.0).value()["payload"]["phase"], "import");
    // No call to phase() precedes this read, so the report comes from the progress thread,
    // repeating the current phase.
    EXPECT_EQ(reader.get(1.5).value()["payload"]["phase"], "import");  // the periodic report
    // The progress thread notices the lost parent by itself and calls the exit callback. The
    // callback returns here, so the test process lives on.
    parent_gone = true;
    EXPECT_TRUE(eventually([&] { return exits.load() == 1; }, 1500));
    progress.stop();
    // After stop() no periodic report may follow.
    EXPECT_FALSE(reader.get(0.9).has_value());
}

namespace {

// The worker loop on a thread of this process, over real socket pairs.
struct LoopHarness {
    // Each socket pair carries one direction: c takes commands from the test to the worker, r
    // takes results back. The queues and options must be complete before the thread starts,
    // because the worker uses them by reference at once.
    explicit LoopHarness(os::RuntimeFactory factory, long long generation = 1) {
        int c[2], r[2];
        os::make_socket_pair(c);
        os::make_socket_pair(r);
        commands = std::make_unique<os::IpcQueueSender>(c[0], 128);
        worker_commands = std::make_unique<os::IpcQueueReceiver>(c[1]);
        worker_results = std::make_unique<os::IpcQueueSender>(r[0], 256);
        results = std::make_unique<os::IpcQueueReceiver>(r[1]);
        options.make_runtime = std::move(factory);
        // Recording the status instead of exiting keeps the test process alive and lets the worker
        // function return.
        options.exit_process = [this](int status) { exit_status = status; };
        thread = std::thread([this, generation] {
            try {
                os::online_service_worker_main(*worker_commands, *worker_results, generation,
                                               Json{{"api_base_url", "http://127.0.0.1:1"}}, options);
            } catch (const std::exception& e) {
                failure = e.what();
            }
            // Set last: a test that has seen this flag may read failure without a lock, because
            // the worker thread no longer writes to it.
            finished = true;
        });
    }
    // A failed ASSERT can leave a test while the loop still runs. Closing the command side ends
    // the loop, without which join() would wait forever, and the join must come before the members
    // used by the thread are destroyed.
    ~LoopHarness() {
        if (!finished) commands->close();
        thread.join();
    }
    // The next envelope that is not a heartbeat.
    std::optional<Json> next(double timeout = 2.0) {
        // The limit covers the whole call, so heartbeats that are skipped do not extend it.
        // Running out of time gives nullopt.
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(int(timeout * 1000));
        while (std::chrono::steady_clock::now() < until) {
            auto env = results->get(0.05);
            if (env && (*env)["event"] != "heartbeat") return env;
        }
        return std::nullopt;
    }
    std::unique_ptr<os::IpcQueueSender> commands;
    std::unique_ptr<os::IpcQueueReceiver> worker_commands;
    std::unique_ptr<os::IpcQueueSender> worker_results;
    std::unique_ptr<os::IpcQueueReceiver> results;
    os::WorkerOptions options;
    // Stays -1 as long as the worker has not called the exit callback, which tells a plain return
    // from an exit with status 0.
    std::atomic<int> exit_status{-1};
    std::atomic<bool> finished{false};
    std::string failure;
    std::thread thread;
};

}  // namespace

TEST(WorkerLoop, StartsRoutesRejectsAndShutsDown) {
    auto runtime = std::make_shared<TestRuntime>();
    // The factory hands out the test's own runtime, so the test can release it and inspect it
    // while the loop runs.
    LoopHarness loop([runtime](const Json&) { return runtime; }, 3);
    for (const char* phase : {"boot", "import", "load_saved_login"}) {
        const auto env = loop.next();
        ASSERT_TRUE(env);
        EXPECT_EQ((*env)["payload"]["phase"], phase);
    }
    const auto ready = loop.next();
    ASSERT_TRUE(ready);
    EXPECT_EQ((*ready)["event"], "ready");
    EXPECT_EQ((*ready)["payload"]["runtime"], "test");
    EXPECT_EQ((*ready)["payload"]["service_runtime"]["worker_threads"],
              Json::array({"online-control", "online-display", "online-quota", "online-billing-read",
                           "online-billing-handoff", "online-capture"}));
    EXPECT_EQ((*ready)["payload"]["service_runtime"]["qt_loaded"], false);
    // Read from the queue directly, because next() would drop the heartbeat.
    const auto beat = loop.results->get(1.0);
    ASSERT_TRUE(beat);
    EXPECT_EQ((*beat)["event"], "heartbeat");  // the first heartbeat follows ready at once

    struct Case {
        const char* name;
        Json command;
    };
    // Each command below differs from a valid one of generation 3 in a single member, so only that
    // member can cause its rejection.
    Json text_protocol = command("p", "logout", Json::object(), 3);
    text_protocol["protocol"] = "1";
    Json wrong_kind = command("k", "logout", Json::object(), 3);
    wrong_kind["kind"] = "result";
    Json no_generation = command("g", "logout", Json::object(), 3);
    no_generation.erase("generation");
    Json other_generation = command("o", "logout", Json::object(), 2);
    Json unknown_action = command("u", "logout", Json::object(), 3);
    unknown_action["action"] = "format_disk";
    const Case rejected[] = {{"protocol as text", text_protocol},
                             {"kind", wrong_kind},
                             {"no generation", no_generation},
                             {"older generation", other_generation},
                             {"unknown action", unknown_action}};
    ASSERT_TRUE(loop.commands->put(Json(42)));  // not a mapping: no answer at all
    // The non-mapping sent before has no answer of its own, so the first envelope read here must
    // belong to the first case. A rejection repeats the command's operation id and action for
    // matching, but carries the worker's own generation 3, even where the command said 2 or
    // nothing.
    for (const Case& c : rejected) {
        ASSERT_TRUE(loop.commands->put(c.command));
        const auto env = loop.next();
        ASSERT_TRUE(env) << c.name;
        EXPECT_EQ((*env)["kind"], "error") << c.name;
        EXPECT_EQ((*env)["operation_id"], c.command["operation_id"]) << c.name;
        EXPECT_EQ((*env)["action"], c.command["action"]) << c.name;
        EXPECT_EQ((*env)["generation"], 3) << c.name;
        EXPECT_EQ((*env)["error"],
                  (Json{{"type", "OnlineServiceProtocolError"}, {"message", "Rejected invalid Online Service command."}}));
    }

    // A sign-in occupies the control lane; the cancellation is answered meanwhile.
    ASSERT_TRUE(loop.commands->put(command("login", "login_with_wechat", {{"block", true}, {"n", 1}}, 3)));
    ASSERT_TRUE(loop.commands->put(command("cancel", "cancel_wechat_login", {{"attempt_id", "a"}}, 3)));
    auto cancel = loop.next();
    ASSERT_TRUE(cancel);
    EXPECT_EQ((*cancel)["operation_id"], "cancel");
    EXPECT_EQ((*cancel)["payload"]["cancelled"], false);
    ASSERT_TRUE(loop.commands->put(command("push1", "live_push", {{"n", 2}, {"block", true}}, 3)));
    ASSERT_TRUE(loop.commands->put(command("fail", "beta_quota", {{"n", 3}, {"fail", "Bearer secret-token"}}, 3)));
    runtime->release();
    // The three commands may finish in any order, so their answers are looked up by operation id.
    std::map<std::string, Json> answers;
    for (int i = 0; i < 3; ++i) {
        auto env = loop.next();
        ASSERT_TRUE(env);
        answers[(*env)["operation_id"].get<std::string>()] = *env;
    }
    EXPECT_EQ(answers["login"]["payload"]["n"], 1);
    EXPECT_EQ(answers["push1"]["kind"], "result");
    // The text after "Bearer" is masked before the error leaves the worker, and the type names the
    // C++ exception.
    EXPECT_EQ(answers["fail"]["error"]["message"], "Bearer <redacted>");
    EXPECT_EQ(answers["fail"]["error"]["type"], "runtime_error");

    // The requested shutdown ends with status 0 and calls the runtime's shutdown(), unlike the
    // lost console in the last test.
    ASSERT_TRUE(loop.commands->put(os::shutdown_envelope(3)));
    EXPECT_TRUE(eventually([&] { return loop.finished.load(); }));
    EXPECT_EQ(loop.exit_status.load(), 0);
    EXPECT_TRUE(runtime->shut.load());
}

// A shutdown frame is checked like every other: one of another protocol or
// generation, or with a value that only looks like the right one, is
// rejected and the worker keeps serving.
TEST(WorkerLoop, ShutdownOfAnotherProtocolOrGenerationIsRejected) {
    auto runtime = std::make_shared<TestRuntime>();
    LoopHarness loop([runtime](const Json&) { return runtime; }, 1);
    // Startup reports are read away up to "ready", so that each later next() returns the answer to
    // the frame just sent.
    while (auto env = loop.next(1.0))
        if ((*env)["event"] == "ready") break;
    // Starts from a valid shutdown frame and alters one key. A discarded value means removing the
    // key; null could not mark this, as it is a JSON value itself.
    const auto with = [](const char* key, Json value) {
        Json frame = os::shutdown_envelope(1);
        if (value.is_discarded()) frame.erase(key);
        else frame[key] = std::move(value);
        return frame;
    };
    const Json missing(Json::value_t::discarded);
    // In this JSON library 1.0 compares equal to 1, and true converts to 1, so the worker has to
    // check the type as well as the value.
    struct Case {
        const char* name;
        Json frame;
    } cases[] = {
        {"no protocol", with("protocol", missing)},
        {"protocol 2", with("protocol", 2)},
        {"protocol true", with("protocol", true)},
        {"protocol 1.0", with("protocol", 1.0)},
        {"no generation", with("generation", missing)},
        {"older generation", with("generation", 0)},
        {"newer generation", with("generation", 2)},
        {"generation true", with("generation", true)},
        {"generation 1.0", with("generation", 1.0)},
        {"generation as text", with("generation", "1")},
    };
    // One worker gets all the frames in turn, so each answer also proves that the frames before it
    // did not stop the loop.
    for (const Case& c : cases) {
        ASSERT_TRUE(loop.commands->put(c.frame)) << c.name;
        const auto env = loop.next();
        ASSERT_TRUE(env) << c.name << ": the worker stopped";
        EXPECT_EQ((*env)["kind"], "error") << c.name;
        EXPECT_EQ((*env)["error"]["type"], "OnlineServiceProtocolError") << c.name;
        EXPECT_FALSE(loop.finished.load()) << c.name;
    }
    // A command whose generation is true is no command of generation 1.
    Json command_true = command("t", "logout", Json::object(), 1);
    command_true["generation"] = true;
    ASSERT_TRUE(loop.commands->put(command_true));
    const auto rejected = loop.next();
    ASSERT_TRUE(rejected);
    EXPECT_EQ((*rejected)["operation_id"], "t");
    EXPECT_EQ((*rejected)["error"]["type"], "OnlineServiceProtocolError");
    EXPECT_TRUE(runtime->executed().empty());

    // The same frame without any change is accepted, so the rejections came from the altered
    // members.
    ASSERT_TRUE(loop.commands->put(os::shutdown_envelope(1)));
    EXPECT_TRUE(eventually([&] { return loop.finished.load(); }));
    EXPECT_EQ(loop.exit_status.load(), 0);
    EXPECT_TRUE(runtime->shut.load());
}

TEST(WorkerLoop, ConstructionFailureIsOneFatalEvent) {
    LoopHarness loop([](const Json&) -> std::shared_ptr<os::WorkerRuntime> {
        throw std::runtime_error("key store locked");
    });
    // Reads until half a second passes in silence. Startup phases may come before the failure, so
    // only the last event has to be the fatal one.
    std::vector<Json> events;
    while (auto env = loop.next(0.5)) events.push_back(*env);
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back()["event"], "fatal");
    EXPECT_EQ(events.back()["payload"]["message"], "key store locked");
    for (const Json& e : events) EXPECT_NE(e["event"], "ready");
    EXPECT_TRUE(eventually([&] { return loop.finished.load(); }));
    // Besides sending the event, the worker function lets the exception through to its caller.
    EXPECT_EQ(loop.failure, "key store locked");
    EXPECT_EQ(loop.exit_status.load(), -1);  // returns instead of ending the process
}

TEST(WorkerLoop, LostConsoleEndsWithoutRuntimeShutdown) {
    auto runtime = std::make_shared<TestRuntime>();
    LoopHarness loop([runtime](const Json&) { return runtime; });
    // Waiting for "ready" ensures that the runtime exists and the loop is serving when the channel
    // closes.
    while (auto env = loop.next(1.0))
        if ((*env)["event"] == "ready") break;
    loop.commands->close();  // end of stream, as when the console dies
    EXPECT_TRUE(eventually([&] { return loop.finished.load(); }));
    EXPECT_EQ(loop.exit_status.load(), 0);
    EXPECT_FALSE(runtime->shut.load());
}
