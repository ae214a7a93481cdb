/*
 * Stands in for a review session so that the routes can be tested without parsing a PDF. The
 * session's operations run through one helper, which notes the call's name and then returns
 * whatever the replaceable answer function gives, so a test can delay, fail or echo any of them.
 * Identifier and filename are plain fields, and reading or setting them is not recorded.
 */
#pragma once
// A review session of the routes' tests: every call is recorded and
// answered by a function the test may replace.
#include "sheetgate/session_table.h"

#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace sheetgate_test {

using sheetgate::Json;

struct FakeOwner : sheetgate::ReviewOwner {
    std::string id;
    std::string name = "document.pdf";
    // Each call's name; answered by `answer` (the call's name and request).
    std::function<Json(const std::string&, const Json&)> answer = [](const std::string& call, const Json&) {
        return Json{{"call", call}};
    };
    // Names only, in the order of arrival; the mutex guards this list and nothing else.
    std::vector<std::string> calls;
    std::function<void()> last_check;  // of the last advisory step
    std::mutex mutex;

    // The lock is released before the answer runs, so an answer that sleeps or calls back into the
    // session does not block other calls.
    Json called(const std::string& call, const Json& request = Json()) {
        {
            std::lock_guard guard(mutex);
            calls.push_back(call);
        }
        return answer(call, request);
    }
    std::string session_id() const override { return id; }
    void set_session_id(std::string value) override { id = std::move(value); }
    std::string filename() const override { return name; }
    Json state() override { return called("state"); }
    Json configure_language(const Json& value, const Json& revision) override {
        // Both arguments are packed under fixed names, so that an echoing answer shows a test
        // which value arrived as which.
        return called("configure_language", Json{{"value", value}, {"revision", revision}});
    }
    Json format_preview(const Json& profiles) override { return called("format_preview", profiles); }
    Json confirm_profile(const Json& value, const Json& revision) override {
        return called("confirm_profile", Json{{"value", value}, {"revision", revision}});
    }
    Json build_result(const Json& revision) override { return called("build_result", revision); }
    Json result_document() override { return called("result_document"); }
    Json desktop_locations() override { return called("desktop_locations"); }
    Json source_geometry() override { return called("source_geometry"); }
    Json advisory(const std::string& operation, const Json& request, const std::function<void()>& check) override {
        // Runs before the call is recorded: if the check throws, the list shows no call. The copy
        // kept next lets a test run the same check after the step has ended.
        check();
        last_check = check;
        return called(operation, request);
    }
    std::shared_ptr<leafmill::v11::ReviewOwner> roster_owner() override { return nullptr; }
};

}  // namespace sheetgate_test
