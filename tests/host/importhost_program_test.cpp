// The import host seen from outside: the program is started on a free port,
// answers real requests over loopback and stops on SIGTERM.
#include <gtest/gtest.h>
#include <httplib.h>
#include <nlohmann/json.hpp>

#include <csignal>
#include <fstream>
#include <sstream>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

using Json = nlohmann::ordered_json;

std::string fixture(const std::string& name) {
    std::ifstream in(std::string(TARVO_SOURCE_DIR) + "/tests/app/leafmill/ppt/fixtures/" + name, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// One running importhost; killed and reaped when the test ends, however it ends.
class Host {
public:
    explicit Host(std::vector<std::string> args = {}) {
        int fds[2];
        if (pipe(fds) != 0) throw std::runtime_error("pipe");
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
        posix_spawn_file_actions_addclose(&actions, fds[0]);
        args.insert(args.begin(), IMPORTHOST_PROGRAM);
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        const int rc = posix_spawn(&_pid, IMPORTHOST_PROGRAM, &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        close(fds[1]);
        if (rc != 0) {
            close(fds[0]);
            throw std::runtime_error("cannot start importhost");
        }
        std::string line;
        char c = 0;
        while (read(fds[0], &c, 1) == 1 && c != '\n') line += c;
        close(fds[0]);
        if (line.rfind("port ", 0) == 0) port = std::stoi(line.substr(5));
    }
    ~Host() {
        if (_pid > 0) {
            kill(_pid, SIGKILL);
            waitpid(_pid, nullptr, 0);
        }
    }
    // Asks the host to stop and returns its exit status.
    int stop() {
        kill(_pid, SIGTERM);
        int status = 0;
        waitpid(_pid, &status, 0);
        _pid = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    int port = 0;

private:
    pid_t _pid = -1;
};

TEST(ImportHostProgram, ImportsAPresentationAndAnswersFailuresWithEnvelopes) {
    Host host;
    ASSERT_GT(host.port, 0) << "the host prints its port";
    httplib::Client client("127.0.0.1", host.port);
    client.set_read_timeout(30, 0);
    const std::string pptx = fixture("three_scenes.pptx");
    const std::string type = "application/vnd.openxmlformats-officedocument.presentationml.presentation";

    auto res = client.Post("/ppt/import?filename=Three%20Scenes.pptx&sourceLanguage=en", pptx, type.c_str());
    ASSERT_TRUE(res);
    ASSERT_EQ(res->status, 200) << res->body;
    const Json result = Json::parse(res->body);
    EXPECT_EQ(result["document"]["title"], "Three Scenes");
    EXPECT_EQ(result["document"]["blocks"].size(), 3u);
    EXPECT_EQ(result["document"]["blocks"][0]["source_text"], "MARIA: Good evening.\nJOHN: Caf\xC3\xA9 au lait?");
    EXPECT_EQ(result["summary"], (Json{{"pages", 3}, {"text_pages", 3}, {"hidden_pages", 1}}));

    struct Case {
        std::string target;
        std::string body;
        int status;
        Json error;
    };
    const std::vector<Case> cases = {
        {"/ppt/import?filename=a.pptx&sourceLanguage=english!", pptx, 400,
         Json{{"code", "INVALID_REQUEST"}, {"message", "Choose a valid source language."}}},
        {"/ppt/import?filename=a.ppt&sourceLanguage=en", pptx, 400,
         Json{{"code", "UNSUPPORTED_FORMAT"},
              {"message", "Save legacy or encrypted presentations as an unencrypted .pptx file."}}},
        {"/ppt/import?filename=a.pptx&sourceLanguage=en", "not a zip", 400,
         Json{{"code", "INVALID_PACKAGE"}, {"message", "The PPTX package is malformed or unreadable."}}},
        {"/ppt/import?sourceLanguage=en", pptx, 400,
         Json{{"code", "UNSUPPORTED_FORMAT"},
              {"message", "Save legacy or encrypted presentations as an unencrypted .pptx file."}}},
        {"/no/such/route", "{}", 404, Json{{"code", "NOT_FOUND"}}},
    };
    for (const auto& c : cases) {
        auto r = client.Post(c.target, c.body, type.c_str());
        ASSERT_TRUE(r) << c.target;
        EXPECT_EQ(r->status, c.status) << c.target;
        EXPECT_EQ(Json::parse(r->body)["error"], c.error) << c.target;
    }
    EXPECT_EQ(host.stop(), 0) << "SIGTERM stops the server cleanly";
}

TEST(ImportHostProgram, RefusesOversizedBodiesBeforeAnyRoute) {
    Host host;
    ASSERT_GT(host.port, 0);
    httplib::Client client("127.0.0.1", host.port);
    const std::string big(33554432 + 65536 + 1, 'x');
    auto res = client.Post("/ppt/import?filename=a.pptx&sourceLanguage=en", big, "application/octet-stream");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 413);
    EXPECT_EQ(Json::parse(res->body)["error"]["code"], "RESOURCE_LIMIT");
}

TEST(ImportHostProgram, StartupChecks) {
    Host missing({"--backend-root", "/nonexistent/backend"});
    EXPECT_EQ(missing.port, 0) << "no port without a backend root";
    EXPECT_EQ(missing.stop(), 1);
    Host bad_port({"--port", "70000"});
    EXPECT_EQ(bad_port.stop(), 2);
}

}  // namespace
