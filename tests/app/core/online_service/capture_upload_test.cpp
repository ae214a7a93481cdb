// The capture upload request (address, key, body, signature) and its disk
// side (capture root, status file, listing, manifests, removal).
#include <gtest/gtest.h>
#include <zlib.h>

#include <QTemporaryDir>

#include <cmath>
#include <fstream>
#include <random>

#include "app/core/cue_capture/cue_capture_common.h"
#include "app/core/online_service/capture_upload.h"
#include "tests/support/log_capture.h"
#include "tests/support/scoped_env.h"

namespace tarvo::core::online_service {
namespace {

namespace fs = std::filesystem;

// Inflates a whole gzip member in pieces of up to 64 KiB. The loop goes on only while zlib reports
// Z_OK, and the check after it demands Z_STREAM_END, so a cut-off or damaged body fails the
// calling test instead of passing as shorter text.
std::string gunzip(const std::string& data) {
    z_stream s{};
    // Window bits 15 allow the largest window, and adding 16 makes zlib accept only a gzip
    // wrapper, so a body in zlib or raw deflate form would be refused here.
    inflateInit2(&s, 15 + 16);
    std::string out;
    char buffer[65536];
    s.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    s.avail_in = static_cast<uInt>(data.size());
    int rc = Z_OK;
    while (rc == Z_OK) {
        s.next_out = reinterpret_cast<Bytef*>(buffer);
        s.avail_out = sizeof buffer;
        rc = inflate(&s, Z_NO_FLUSH);
        // avail_out is the unused part of the buffer, so the difference is what this call
        // produced. Appending before the loop condition is tested keeps the last piece, which
        // arrives together with Z_STREAM_END.
        out.append(buffer, sizeof buffer - s.avail_out);
    }
    inflateEnd(&s);
    EXPECT_EQ(rc, Z_STREAM_END);
    return out;
}

// Builds a runtime with no lane token and a fixed base address. The second lambda captures the
// string by value because it is called after this function's parameter is gone.
LaneRuntime runtime_with_base(std::string base) {
    return LaneRuntime{[] { return std::optional<LaneToken>(); }, [base] { return base; }};
}

// Replaces any earlier content, which lets a test rewrite one file row after row. The parent
// folder must exist already, since an ofstream creates files but not folders.
void write_file(const fs::path& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Reads raw bytes without newline conversion, so exact comparisons hold. A file that can't be
// opened reads as an empty string.
std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(CaptureUploadRequest, SigningTextAndSignature) {
    // 32 times "ab" gives 64 hex digits, the length of a SHA-256 digest in hex.
    const std::string hex = [] {
        std::string h;
        for (int i = 0; i < 32; ++i) h += "ab";
        return h;
    }();
    // The signed text is five fields joined by line feeds, with the prefix first, the body digest
    // last and no line feed after the digest. A changed order or separator changes every
    // signature.
    const std::string text = signing_text("kid-1", 1700000000, "0123456789abcdef0123456789abcdef", hex);
    EXPECT_EQ(text, "tarvo-capture-v1\nkid-1\n1700000000\n0123456789abcdef0123456789abcdef\n" + hex);
    // "tarvo-capture-v1" is 16 characters, so this pins the constant without a line feed or
    // terminator counted in.
    EXPECT_EQ(std::string(SIGNING_PREFIX).size(), 16u);
    // Reference value from an independent HMAC-SHA256 implementation.
    EXPECT_EQ(sign("k3y-secret", text), "VJO8vFe-w9i_KPpa4hc0t1rZaP5zARF-gA0gOHSowFZ");
    // The keys cover one byte, 200 bytes (longer than the 64-byte HMAC-SHA256 block, so the key is
    // hashed first) and a multi-byte UTF-8 character that must be used as its raw bytes.
    for (const std::string& key : {std::string("a"), std::string(200, 'z'), std::string("\xe5\xaf\x86")}) {
        const std::string s = sign(key, text);
        // A 32-byte digest takes 44 base64 characters including one "=" of padding; without the
        // padding 43 remain.
        EXPECT_EQ(s.size(), 43u);
        // Only the URL-safe alphabet may appear: "-" and "_" in place of "+" and "/", and no "=".
        EXPECT_EQ(s.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"),
                  std::string::npos);
        EXPECT_EQ(sign(key, text), s);
    }
}

TEST(CaptureUploadRequest, NineHeadersInOrder) {
    const auto headers = request_headers("kid", "key", 42, "u", "d");
    const std::vector<std::string> names = {"Content-Type", "Content-Encoding", "X-Tarvo-Capture-Key",
                                            "X-Tarvo-Capture-Time", "X-Tarvo-Capture-Upload",
                                            "X-Tarvo-Capture-Signature", "Accept", "Accept-Encoding", "User-Agent"};
    // Must be an ASSERT, because the loop below indexes headers by the length of names.
    ASSERT_EQ(headers.size(), names.size());
    for (std::size_t i = 0; i < names.size(); ++i) EXPECT_EQ(headers[i].first, names[i]);
    EXPECT_EQ(headers[3].second, "42");
    // The signature covers the same key id, time, upload id and digest that were passed in. The
    // secret itself is only the HMAC key and is in none of the signed fields.
    EXPECT_EQ(headers[5].second, sign("key", signing_text("kid", 42, "u", "d")));
    EXPECT_EQ(headers[8].second, "Tarvo-Capture");
}

TEST(CaptureUploadRequest, BodyIsManifestLineAndEventsBytes) {
    // The fields stand in an unsorted order and include upload_state and run_id. The expected line
    // keeps that order, drops those two, leaves é as UTF-8 and escapes the line feed inside the
    // string, so the manifest stays on one line.
    const Json manifest = Json::parse(
        R"({"tier":"cue_ids","upload_state":"pending","b":1,"run_id":"r","upload_id":"0123456789abcdef0123456789abcdef","a":"é\n"})");
    const std::string events = "{\"e\":1}\n{\"e\":2}";  // no final line feed
    const auto body = build_payload(manifest, events);
    ASSERT_TRUE(body.has_value());
    EXPECT_EQ(gunzip(*body),
              "{\"tier\":\"cue_ids\",\"b\":1,\"upload_id\":\"0123456789abcdef0123456789abcdef\",\"a\":\"é\\n\"}\n" +
                  events);
    EXPECT_EQ(build_payload(manifest, events), body);  // same bytes every time
    // Bytes 4 to 7 of a gzip header hold the modification time. The OR of the four is 0 only if
    // each of them is 0, and a real time there would make two builds of the same session differ.
    EXPECT_EQ(static_cast<unsigned char>((*body)[4]) | static_cast<unsigned char>((*body)[5]) |
                  static_cast<unsigned char>((*body)[6]) | static_cast<unsigned char>((*body)[7]),
              0);  // modification time 0
    // With no events the body is just the manifest line, which still ends in its line feed.
    EXPECT_EQ(gunzip(*build_payload(manifest, "")).back(), '\n');
}

TEST(CaptureUploadRequest, SizeLimitsAndUnserialisableManifests) {
    const Json manifest = Json{{"tier", "cue_ids"}};
    // The raw limit counts the manifest, its line feed and the events together, so the largest
    // allowed events size is the limit minus this value.
    const std::size_t line = manifest.dump().size() + 1;
    // Exactly at the limit is accepted and one byte more is refused. A run of one letter
    // compresses to very little, so the limit on the compressed size can't decide either case.
    EXPECT_TRUE(build_payload(manifest, std::string(MAX_RAW_BYTES - line, 'e')).has_value());
    EXPECT_FALSE(build_payload(manifest, std::string(MAX_RAW_BYTES - line + 1, 'e')).has_value());
    // The fixed seed makes the noise the same in every run. Random bytes hardly compress, so this
    // input reaches the limit on the compressed size.
    std::mt19937 random(7);
    std::string noise(3 * 1024 * 1024, '\0');
    for (char& c : noise) c = static_cast<char>(random());
    EXPECT_FALSE(build_payload(manifest, noise).has_value());  // compresses to more than 2 MiB
    // JSON has no form for NaN or infinity, even inside an array. Such a manifest throws, while a
    // body that is too large returns an empty optional, so callers must handle both.
    EXPECT_THROW(build_payload(Json{{"x", std::nan("")}}, ""), std::invalid_argument);
    EXPECT_THROW(build_payload(Json{{"x", {1, INFINITY}}}, ""), std::invalid_argument);
    // These three bytes encode a lone surrogate (U+D800), which is not valid UTF-8.
    EXPECT_THROW(build_payload(Json{{"x", "\xed\xa0\x80"}}, ""), std::invalid_argument);
}

TEST(CaptureUploadRequest, EndpointRules) {
    struct Row {
        const char* edition;
        std::optional<QByteArray> env;
        const char* configured;
        std::optional<std::string> url;
    } rows[] = {
        {"release", QByteArray("http://localhost:9/x"), "https://b.example/api/user",
         "https://b.example/api/user/capture/cue-timing/v1"},
        {"internal", QByteArray("   "), "https://b.example/api/user/", "https://b.example/api/user/capture/cue-timing/v1"},
        {"internal", QByteArray("http://localhost:8123/"), "https://b.example", "http://localhost:8123/capture/cue-timing/v1"},
        {"internal", QByteArray("http://[::1]:8123"), "", "http://[::1]:8123/capture/cue-timing/v1"},
        {"internal", QByteArray("http://127.0.0.2:8123"), "https://b.example", std::nullopt},
        {"release", std::nullopt, "http://b.example/api", std::nullopt},
        {"release", std::nullopt, "https://u@b.example/api", std::nullopt},
        {"release", std::nullopt, "https://:secret@b.example/api", std::nullopt},
        {"release", std::nullopt, "https://b.example/api?q", std::nullopt},
        {"release", std::nullopt, "https://b.example/api#f", std::nullopt},
        {"release", std::nullopt, "https://", std::nullopt},
        {"release", std::nullopt, "", std::nullopt},
        {"release", std::nullopt, "https://B.example:8443/Api///", "https://B.example:8443/Api/capture/cue-timing/v1"},
        {"release", std::nullopt, "https://[::1/x", std::nullopt},
        {"release", std::nullopt, "ftp://b.example", std::nullopt},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.edition) + " " + row.configured);
        // Declared inside the loop so that its lifetime is a single row.
        testing::ScopedEnv env(CAPTURE_API_BASE_URL_ENV, row.env);
        EXPECT_EQ(capture_upload_url(runtime_with_base(row.configured), row.edition), row.url);
    }
}

// A key is usable only if KEY_ID and KEY are both present as strings and the id is not empty. One
// bad field, such as the number 5 for KEY, makes the whole component unusable.
TEST(CaptureUploadRequest, KeyComponent) {
    struct Row {
        const char* name;
        std::optional<CaptureKeyComponent> component;
        bool usable;
    } rows[] = {
        {"absent", std::nullopt, false},
        {"empty id", CaptureKeyComponent{{"KEY_ID", ""}, {"KEY", "k"}}, false},
        {"numeric key", CaptureKeyComponent{{"KEY_ID", "id"}, {"KEY", 5}}, false},
        {"missing key", CaptureKeyComponent{{"KEY_ID", "id"}}, false},
        {"both", CaptureKeyComponent{{"KEY_ID", " id "}, {"KEY", "k"}}, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // The loader is shared state that stays set after this iteration. Capturing row by
        // reference works because rows lives to the end of the test and the loader is replaced
        // before then.
        set_capture_key_loader([&row] { return row.component; });
        const auto key = _load_key();
        EXPECT_EQ(key.has_value(), row.usable);
        if (key) {
            EXPECT_EQ(key->first, " id ");  // used as given, not trimmed
        }
    }
    // An exception from the loader must count as having no key and must not leave _load_key.
    set_capture_key_loader([]() -> std::optional<CaptureKeyComponent> { throw std::runtime_error("broken"); });
    EXPECT_FALSE(_load_key().has_value());
    // An empty function takes the test loader away again, so later tests don't inherit the
    // throwing one.
    set_capture_key_loader({});
    EXPECT_FALSE(_load_key().has_value());  // no key library beside the test program
}

// A temporary upload root for one test. dir must be declared before root, because root's
// initializer reads its path. The folder carries the fixed root name that _upload_root insists on.
struct Root {
    QTemporaryDir dir;
    fs::path root = fs::path(dir.path().toStdString()) / cue_capture::UPLOAD_ROOT_DIR_NAME;
    Root() { fs::create_directories(root); }
    // Creates a session folder with only a manifest in it and returns its path. Calling it again
    // with the same name overwrites the manifest.
    fs::path session(const std::string& name, const Json& manifest) {
        fs::create_directories(root / name);
        write_file(root / name / cue_capture::SESSION_FILE, manifest.dump());
        return root / name;
    }
};

// Holds the three fields that decide whether _load_pending_session accepts a manifest; the tests
// below spoil them one at a time.
Json pending(const std::string& id) { return Json{{"tier", "cue_ids"}, {"upload_state", "pending"}, {"upload_id", id}}; }

// A usable root is a string with an absolute path whose last part is cue_capture_upload. The
// /nowhere rows show that the folder need not exist.
TEST(CaptureUploadState, UploadRootIsCheckedWithoutTheDisk) {
    struct Row {
        Json root;
        std::optional<std::string> result;
    } rows[] = {
        {Json(""), std::nullopt},
        {Json(5), std::nullopt},
        {Json("rel/cue_capture_upload"), std::nullopt},
        {Json("/tmp/other"), std::nullopt},
        {Json("/nowhere/cue_capture_upload"), "/nowhere/cue_capture_upload"},
        {Json("/nowhere/cue_capture_upload/"), "/nowhere/cue_capture_upload"},
    };
    for (const Row& row : rows) {
        const auto root = _upload_root(Json{{"root", row.root}});
        // Compared as text so that a trailing slash left on the path would show up as a
        // difference.
        EXPECT_EQ(root ? std::optional<std::string>(root->string()) : std::nullopt, row.result) << row.root.dump();
    }
    EXPECT_FALSE(_upload_root(Json::object()).has_value());
}

// Numbers from 0 up to but not including 1000000000000 are kept as they are; everything else
// becomes 0. So 999999999999 stays, one more gives 0, and true gives 0 rather than 1.
TEST(CaptureUploadState, TimeValue) {
    struct Row {
        Json value;
        Json result;
    } rows[] = {{Json(0), Json(0)},       {Json(999999999999LL), Json(999999999999LL)},
                {Json(1000000000000LL), Json(0)}, {Json(-1), Json(0)},
                {Json(1.5), Json(1.5)},   {Json(true), Json(0)},
                {Json("123"), Json(0)},   {Json(std::nan("")), Json(0)},
                {Json(INFINITY), Json(0)}, {Json(), Json(0)}};
    for (const Row& row : rows) {
        const Json got = _time_value(row.value);
        EXPECT_EQ(got, row.result) << row.value.dump();
        // The equality above treats 0 and 0.0 as the same number, so the kind is checked
        // separately. It matters because the status file is compared as text, where the two
        // differ.
        EXPECT_EQ(got.is_number_float(), row.result.is_number_float()) << row.value.dump();
    }
}

// A bad field falls back to its own default without harming the others. A failures value of 2.0 or
// true becomes 0, and a revoked_key_id of 5 becomes null while an empty string is kept. Session
// counts survive only under a 32-digit lower-case hex id with a positive integer value.
TEST(CaptureUploadState, StatusFileIsReadFieldByField) {
    struct Row {
        const char* file;  // nullptr: no file
        // Compared as dumped text, so field order counts too: stopped_until comes first in the
        // last input but fourth in the result, and the unknown field "x" disappears.
        const char* status;
    } rows[] = {
        {nullptr, R"({"next_attempt_at":0,"failures":0,"session_failures":{},"stopped_until":0,"revoked_key_id":null})"},
        {"[1]", R"({"next_attempt_at":0,"failures":0,"session_failures":{},"stopped_until":0,"revoked_key_id":null})"},
        {"\"x\"", R"({"next_attempt_at":0,"failures":0,"session_failures":{},"stopped_until":0,"revoked_key_id":null})"},
        {"{\xff}", R"({"next_attempt_at":0,"failures":0,"session_failures":{},"stopped_until":0,"revoked_key_id":null})"},
        {R"({"failures":2.0,"revoked_key_id":5,"x":1})",
         R"({"next_attempt_at":0,"failures":0,"session_failures":{},"stopped_until":0,"revoked_key_id":null})"},
        {R"({"failures":true,"revoked_key_id":""})",
         R"({"next_attempt_at":0,"failures":0,"session_failures":{},"stopped_until":0,"revoked_key_id":""})"},
        {R"({"stopped_until":5.5,"failures":3,"next_attempt_at":12,"session_failures":{)"
         R"("ffffffffffffffffffffffffffffffff":2,"FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF":1,)"
         R"("fffffffffffffffffffffffffffffff":1,"fffffffffffffffffffffffffffffffff0":1,)"
         R"("00000000000000000000000000000000":0,"11111111111111111111111111111111":"2",)"
         R"("22222222222222222222222222222222":true,"0123456789abcdef0123456789abcdef":1}})",
         R"({"next_attempt_at":12,"failures":3,"session_failures":{"ffffffffffffffffffffffffffffffff":2,)"
         R"("0123456789abcdef0123456789abcdef":1},"stopped_until":5.5,"revoked_key_id":null})"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.file ? row.file : "<none>");
        // A new root for each row, so the row without a file can't see one left by another row.
        Root r;
        if (row.file) write_file(r.root / cue_capture::STATUS_FILE, row.file);
        EXPECT_EQ(_read_status(r.root).dump(), row.status);
    }
    Root deep;
    // Nesting this deep throws instead of giving defaults as other malformed text does. The upload
    // tick turns that exception into its "error" outcome.
    write_file(deep.root / cue_capture::STATUS_FILE, std::string(10000, '['));
    EXPECT_THROW(_read_status(deep.root), std::runtime_error);
}

TEST(CaptureUploadState, StatusWriteIsCompactAsciiAndNeverCreatesTheRoot) {
    Root r;
    Json status = _read_status(r.root);
    status["revoked_key_id"] = "ké";
    status["next_attempt_at"] = 1700000000.25;
    _write_status(r.root, status);
    const std::string text = read_file(r.root / cue_capture::STATUS_FILE);
    EXPECT_EQ(text,
              R"({"next_attempt_at":1700000000.25,"failures":0,"session_failures":{},"stopped_until":0,"revoked_key_id":"k\u00e9"})");
    // Reading back must give an equal object, so the escaping and the number format lose nothing.
    EXPECT_EQ(_read_status(r.root), status);
    // A leftover temporary file would mean that the write had not finished cleanly.
    EXPECT_FALSE(fs::exists(r.root / "upload_status.json.tmp"));

    // With the whole root removed, a late status write must not bring the folder back. It logs the
    // kind of error once, and the root path must stay out of the log.
    fs::remove_all(r.root);
    testing::LogCapture log;
    _write_status(r.root, status);
    EXPECT_FALSE(fs::exists(r.root));
    EXPECT_EQ(log.count_containing(QStringLiteral("Cue capture upload state not saved: FileNotFoundError")), 1);
    EXPECT_EQ(log.count_containing(QString::fromStdString(r.root.string())), 0);
}

TEST(CaptureUploadState, ListingTakesOnlyRealSessionFolders) {
    Root r;
    const std::string a(32, 'a'), b(32, 'b'), c(32, 'c'), d(32, 'd');
    fs::create_directories(r.root / a);
    // A folder with the ".del-" prefix is one that a removal has already renamed, so it must not
    // be offered for upload again.
    fs::create_directories(r.root / ("." + std::string("del-") + b));
    // A valid id as name is not enough: this one is a plain file, and the next is a link to a real
    // folder.
    write_file(r.root / c, "file");
    fs::create_directories(r.root / "elsewhere");
    fs::create_directory_symlink(r.root / "elsewhere", r.root / d);
    fs::create_directories(r.root / "ABCDEF0123456789ABCDEF0123456789");
    write_file(r.root / cue_capture::STATUS_FILE, "{}");
    const auto sessions = _session_dirs(r.root);
    // Must be an ASSERT, because at() below throws if the entry is missing.
    ASSERT_EQ(sessions.size(), 1u);
    EXPECT_TRUE(sessions.count(a));
    EXPECT_TRUE(std::isfinite(sessions.at(a)));
    // A missing root is an exception at this level, not an empty list.
    EXPECT_THROW(_session_dirs(r.root / "missing"), fs::filesystem_error);
}

TEST(CaptureUploadState, PendingSessionManifests) {
    Root r;
    const std::string id = "0123456789abcdef0123456789abcdef";
    struct Row {
        const char* name;
        std::string bytes;
        bool pending;
    } rows[] = {
        {"pending", pending(id).dump(), true},
        {"other tier", Json{{"tier", "full"}, {"upload_state", "pending"}, {"upload_id", id}}.dump(), false},
        {"recording", Json{{"tier", "cue_ids"}, {"upload_state", nullptr}, {"upload_id", id}}.dump(), false},
        {"upper-case id", pending("0123456789ABCDEF0123456789ABCDEF").dump(), false},
        {"long id", pending(id + "0").dump(), false},
        {"not JSON", "{", false},
        {"too deep", std::string(5000, '[') + std::string(5000, ']'), false},
        {"not UTF-8", "{\"tier\":\"\xff\"}", false},
    };
    // All rows reuse one folder with a valid name, so only the manifest bytes can change the
    // result.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        fs::create_directories(r.root / id);
        write_file(r.root / id / cue_capture::SESSION_FILE, row.bytes);
        EXPECT_EQ(_load_pending_session(r.root / id).has_value(), row.pending);
    }
    // The size limit counts the whole file.
    std::string padded = pending(id).dump();
    // The added text is 8 characters before the padding and 1 quote after it, hence the 9. It goes
    // in front of the closing brace and brings the file to exactly the limit.
    padded.insert(padded.size() - 1, ",\"pad\":\"" + std::string(MAX_SESSION_FILE_BYTES - padded.size() - 9, 'p') + "\"");
    ASSERT_EQ(padded.size(), MAX_SESSION_FILE_BYTES);
    write_file(r.root / id / cue_capture::SESSION_FILE, padded);
    EXPECT_TRUE(_load_pending_session(r.root / id).has_value());
    // Inserts one more "p" before the closing quote and brace. The JSON stays valid, so only the
    // size, now one byte over, can cause the refusal.
    padded.insert(padded.size() - 2, "p");
    write_file(r.root / id / cue_capture::SESSION_FILE, padded);
    EXPECT_FALSE(_load_pending_session(r.root / id).has_value());
    // A session folder that doesn't exist gives an empty result, not an exception.
    EXPECT_FALSE(_load_pending_session(r.root / std::string(32, 'e')).has_value());
}

TEST(CaptureUploadState, DiscardRenamesFirstAndCountsAFolderThatWillNotGo) {
    Root r;
    const std::string gone(32, '1'), stuck(32, '2'), fine(32, '3');
    Json status = _read_status(r.root);
    // Gives the vanished session a count of 3, to show that a removal also erases its entry.
    status["session_failures"][gone] = 3;
    _discard(status, r.root / gone);  // already vanished: counts as removed
    EXPECT_FALSE(status["session_failures"].contains(gone));

    r.session(stuck, pending(stuck));
    // A non-empty folder already sits at the name the session would be renamed to, so the rename
    // fails.
    fs::create_directories(r.root / (".del-" + stuck) / "x");
    testing::LogCapture log;
    // Two failed removals take the count from nothing to 2. Because the rename comes before any
    // deletion, the session file is still there afterwards.
    _discard(status, r.root / stuck);
    _discard(status, r.root / stuck);
    EXPECT_TRUE(fs::exists(r.root / stuck / cue_capture::SESSION_FILE));
    EXPECT_EQ(status["session_failures"][stuck], 2);
    EXPECT_EQ(log.count_containing(QStringLiteral("Cue capture session not removed: ")), 2);
    // The log line tells that a removal failed without giving the session id.
    EXPECT_EQ(log.count_containing(QString::fromStdString(stuck)), 0);

    r.session(fine, pending(fine));
    fs::create_directories(r.root / "outside");
    write_file(r.root / "outside" / "keep", "k");
    // Deletion that followed this link would empty the folder it points to.
    fs::create_directory_symlink(r.root / "outside", r.root / fine / "link");
    EXPECT_TRUE(_remove_session(r.root / fine));
    EXPECT_FALSE(fs::exists(r.root / fine));
    // The renamed folder must be gone too, otherwise it would block a later removal under the same
    // name.
    EXPECT_FALSE(fs::exists(r.root / (".del-" + fine)));
    EXPECT_TRUE(fs::exists(r.root / "outside" / "keep"));  // a link inside is removed as a link
}

}  // namespace
}  // namespace tarvo::core::online_service
