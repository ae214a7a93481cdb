/*
 * Appends signature events to a log, one JSON value per line, from a background thread, and reads
 * them back. record_signature_event builds the event on the caller's thread, makes sure the writer
 * runs and queues the event; writer_loop turns it into a line and appends it. Both sides share one
 * queue, whose count of unfinished events is what flush_shadow_events waits on. Reading flushes
 * first, then undoes the bare NaN and Infinity tokens that the writer can emit.
 */
#include "app/persistence/signature_shadow.h"

#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QThread>

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <deque>
#include <fstream>
#include <memory>
#include <mutex>
#include <thread>

#include <pthread.h>

#include "app/persistence/storage_paths.h"

Q_LOGGING_CATEGORY(lcSignatureShadow, "app.persistence.signature_shadow")

namespace tarvo::persistence {

using utils::Json;

namespace {

// lock guards both events and unfinished. The count rises on a push and falls after the write
// attempt, so it can be 1 while events is already empty.
struct ShadowQueue {
    std::mutex lock;
    std::condition_variable not_empty;
    std::condition_variable all_done;
    std::deque<Json> events;
    long unfinished = 0;
};

struct ShadowWriter {
    std::mutex lock;
    std::shared_ptr<std::atomic<bool>> running;
};

// Leaked on purpose: the writer is detached and may outlive static destruction.
ShadowQueue& shadow_queue() {
    static ShadowQueue* q = new ShadowQueue();
    return *q;
}
ShadowWriter& shadow_writer() {
    static ShadowWriter* w = new ShadowWriter();
    return *w;
}

QString utc_stamp(std::int64_t micros) {
    // 1500000 splits into 1 s and 500000 µs and gives "1970-01-01T00:00:01.500000+00:00".
    const std::time_t secs = static_cast<std::time_t>(micros / 1000000);
    const int frac = static_cast<int>(micros % 1000000);
    std::tm tm{};
    ::gmtime_r(&secs, &tm);
    char buf[40];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                  tm.tm_hour, tm.tm_min, tm.tm_sec);
    QString text = QString::fromLatin1(buf);
    // Whole seconds get no fraction at all; otherwise it is padded to six digits, so 42 becomes
    // ".000042".
    if (frac != 0) text += QStringLiteral(".%1").arg(frac, 6, 10, QLatin1Char('0'));
    return text + QStringLiteral("+00:00");
}

// Walks the value itself because the compact dump() puts no space after commas and colons. Scalars
// and keys still go through dump() for their escaping.
void write_value(std::string& out, const Json& v) {
    if (v.is_object()) {
        out += '{';
        bool first = true;
        for (auto it = v.begin(); it != v.end(); ++it) {
            if (!first) out += ", ";
            first = false;
            out += Json(it.key()).dump(-1, ' ', false);
            out += ": ";
            write_value(out, it.value());
        }
        out += '}';
    } else if (v.is_array()) {
        out += '[';
        for (std::size_t i = 0; i < v.size(); ++i) {
            if (i) out += ", ";
            write_value(out, v[i]);
        }
        out += ']';
    } else if (v.is_number_float() && !std::isfinite(v.get<double>())) {
        // dump() would write null for these and lose the value. The bare tokens are not JSON, so
        // reading needs mark_special_numbers.
        const double d = v.get<double>();
        out += std::isnan(d) ? "NaN" : (d > 0 ? "Infinity" : "-Infinity");
    } else {
        out += v.dump(-1, ' ', false);
    }
}

void write_event_to_disk(const Json& event) {
    const QString path = shadow_log_path();
    ensure_directory(QFileInfo(path).path());
    // Text and newline form one buffer and go out in one write call. The file is opened anew for
    // each event and created when missing.
    const std::string line = detail::shadow_event_line(event) + "\n";
    QFile f(path);
    if (!f.open(QIODevice::Append))
        throw std::runtime_error("cannot open " + path.toStdString() + ": " + f.errorString().toStdString());
    if (f.write(line.data(), static_cast<qint64>(line.size())) != static_cast<qint64>(line.size()))
        throw std::runtime_error("cannot write " + path.toStdString() + ": " + f.errorString().toStdString());
    f.close();
}

void writer_loop(std::shared_ptr<std::atomic<bool>> running) {
    pthread_setname_np(pthread_self(), "signature-shado");  // the kernel keeps 15 characters
    QThread::currentThread()->setObjectName(QStringLiteral("signature-shadow-writer"));  // the runtime log's name
    ShadowQueue& q = shadow_queue();
    for (;;) {
        Json event;
        {
            // The lock covers just the taking of the event. Disk work runs without it, so
            // recording threads do not wait for the file.
            std::unique_lock<std::mutex> lk(q.lock);
            q.not_empty.wait(lk, [&] { return !q.events.empty(); });
            event = std::move(q.events.front());
            q.events.pop_front();
        }
        // A failed event is logged and dropped, not retried. The count below falls all the same,
        // or a flush would wait for it until its timeout.
        try {
            write_event_to_disk(event);
        } catch (const std::exception& e) {
            qCWarning(lcSignatureShadow).noquote() << QStringLiteral("signature_shadow: 事件落盘失败: %1").arg(e.what());
        }
        std::lock_guard<std::mutex> lk(q.lock);
        if (--q.unfinished == 0) q.all_done.notify_all();
    }
    running->store(false);
}

void ensure_writer() {
    ShadowWriter& w = shadow_writer();
    // Makes the check and the start one step, so two threads recording their first events together
    // cannot start two writers.
    std::lock_guard<std::mutex> guard(w.lock);
    if (w.running && w.running->load()) return;
    auto running = std::make_shared<std::atomic<bool>>(true);
    std::thread(writer_loop, running).detach();
    // Set after the thread has started: if std::thread throws, the next event tries again.
    w.running = running;
}

// NaN and the infinities are outside JSON: swap them for marked strings
// before parsing and back afterwards.
const std::string MARK = std::string("\x01") + "shadow-number:";

std::string mark_special_numbers(const std::string& line) {
    std::string out;
    bool in_string = false;
    for (std::size_t i = 0; i < line.size(); ++i) {
        const char c = line[i];
        if (in_string) {
            out += c;
            // The character after a backslash is copied along with it, so an escaped quote does
            // not end the string.
            if (c == '\\' && i + 1 < line.size()) out += line[++i];
            else if (c == '"') in_string = false;
            continue;
        }
        if (c == '"') {
            in_string = true;
            out += c;
            continue;
        }
        bool replaced = false;
        for (const char* token : {"-Infinity", "Infinity", "NaN"}) {
            const std::size_t n = std::strlen(token);
            if (line.compare(i, n, token) == 0) {
                // Written as an escape because JSON forbids raw control characters in strings; the
                // parser turns it into the byte that MARK begins with.
                out += "\"\\u0001shadow-number:" + std::string(token) + "\"";
                // The loop's own ++i takes the last step: for NaN, n is 3, so i moves by 2 here
                // and by 1 there.
                i += n - 1;
                replaced = true;
                break;
            }
        }
        if (!replaced) out += c;
    }
    return out;
}

void unmark(Json& v) {
    if (v.is_string()) {
        const std::string& s = v.get_ref<const std::string&>();
        if (s.rfind(MARK, 0) == 0) {
            // A copy, since s refers to the string inside v, which the next assignment replaces.
            const std::string token = s.substr(MARK.size());
            v = token == "NaN" ? std::nan("") : (token == "Infinity" ? HUGE_VAL : -HUGE_VAL);
        }
    } else if (v.is_structured()) {
        // Visits array elements and object values; object keys are not examined.
        for (auto& child : v) unmark(child);
    }
}

}  // namespace

QString shadow_log_path() { return get_script_store_root() + QLatin1Char('/') + SHADOW_LOG_NAME; }

namespace detail {

double round_elapsed_ms(double value) {
    // NaN and the infinities pass through and reach the log as tokens. A finite 12.34567 is
    // printed as "12.346" and read back as 12.346.
    if (!std::isfinite(value)) return value;
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.3f", value);  // correctly rounded from the exact binary value
    return std::strtod(buf, nullptr);
}

// Absent facts are stored as null, so the keys up to "cue_count" exist in every event; "extra"
// appears just for a non-empty object. The time is an argument, so the result depends on the
// inputs alone.
Json build_shadow_event(const QString& kind, const QString& reason, const std::optional<QString>& signature,
                        double elapsed_ms, SignatureEventFacts facts, std::int64_t utc_micros) {
    auto opt = [](const std::optional<QString>& v) { return v ? Json(utils::to_utf8(*v)) : Json(nullptr); };
    Json e = Json::object();
    e["ts"] = utils::to_utf8(utc_stamp(utc_micros));
    e["kind"] = utils::to_utf8(kind);
    e["reason"] = utils::to_utf8(reason);
    e["signature"] = opt(signature);
    e["elapsed_ms"] = round_elapsed_ms(elapsed_ms);
    e["doc_uuid"] = opt(facts.doc_uuid);
    e["online_script_id"] = opt(facts.online_script_id);
    e["path"] = opt(facts.path);
    e["cue_count"] = facts.cue_count ? Json(*facts.cue_count) : Json(nullptr);
    if (facts.extra.is_object() && !facts.extra.empty()) e["extra"] = std::move(facts.extra);
    return e;
}

std::string shadow_event_line(const Json& event) {
    std::string out;
    write_value(out, event);
    return out;
}

}  // namespace detail

void record_signature_event(const QString& kind, const QString& reason, const std::optional<QString>& signature,
                            double elapsed_ms, SignatureEventFacts facts) {
    try {
        // The stamp is the time of this call, not of the later write.
        const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(
                                std::chrono::system_clock::now().time_since_epoch())
                                .count();
        Json event = detail::build_shadow_event(kind, reason, signature, elapsed_ms, std::move(facts), micros);
        // Comes before the push: if the thread cannot start, the exception skips both the push and
        // the count, and no flush waits for that event.
        ensure_writer();
        ShadowQueue& q = shadow_queue();
        std::lock_guard<std::mutex> lk(q.lock);
        q.events.push_back(std::move(event));
        ++q.unfinished;
        q.not_empty.notify_one();
    } catch (const std::exception& e) {
        qCWarning(lcSignatureShadow).noquote() << QStringLiteral("signature_shadow: 事件入队失败: %1").arg(e.what());
    }
}

bool flush_shadow_events(double timeout_s) {
    try {
        ShadowQueue& q = shadow_queue();
        std::unique_lock<std::mutex> lk(q.lock);
        // Zero or less asks for the current state without waiting.
        if (timeout_s <= 0) return q.unfinished == 0;
        return q.all_done.wait_for(lk, std::chrono::duration<double>(timeout_s), [&] { return q.unfinished == 0; });
    } catch (const std::exception& e) {
        qCWarning(lcSignatureShadow).noquote() << QStringLiteral("signature_shadow: flush 失败: %1").arg(e.what());
        return false;
    }
}

std::vector<Json> read_signature_events(const std::optional<QString>& log_path) {
    // Lets the events recorded so far reach the log. The result is not checked, so after 5 s the
    // file is read as it stands.
    flush_shadow_events(5.0);
    const QString path = log_path.value_or(shadow_log_path());
    std::vector<Json> events;
    if (!QFileInfo::exists(path)) return events;
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        throw std::runtime_error("cannot open " + path.toStdString() + ": " + f.errorString().toStdString());
    const QByteArray bytes = f.readAll();
    const std::string raw(bytes.constData(), static_cast<std::size_t>(bytes.size()));
    if (!utils::is_valid_utf8(raw)) throw std::runtime_error(path.toStdString() + " is not valid UTF-8");
    QString text = QString::fromUtf8(bytes);
    // Pairs go first, so a CRLF becomes one line break and not two.
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n")).replace(QLatin1Char('\r'), QLatin1Char('\n'));
    for (const QString& raw_line : text.split(QLatin1Char('\n'))) {
        const QString line = raw_line.trimmed();
        if (line.isEmpty()) continue;
        // With exceptions turned off, a damaged line comes back as discarded; it is logged by its
        // first 80 characters and the lines after it are still read.
        Json value = Json::parse(mark_special_numbers(utils::to_utf8(line)), nullptr, false);
        if (value.is_discarded()) {
            qCWarning(lcSignatureShadow).noquote() << QStringLiteral("signature_shadow: 跳过损坏行: %1").arg(line.left(80));
            continue;
        }
        unmark(value);
        events.push_back(std::move(value));
    }
    return events;
}

}  // namespace tarvo::persistence
