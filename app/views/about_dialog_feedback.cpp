// The feedback form: a description, a snapshot of the machine taken when
// the form opens, and one signed or plain Feishu "post" message sent off the
// interface thread.
#include <QApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QHBoxLayout>
#include <QLabel>
#include <QLoggingCategory>
#include <QMessageBox>
#include <QPointer>
#include <QRegularExpression>
#include <QScreen>
#include <QSet>
#include <QSysInfo>
#include <QThread>
#include <QVBoxLayout>
#include <mutex>
#include <thread>

#if defined(__linux__)
#include <pthread.h>
#include <unistd.h>
#endif

#include "app/i18n/i18n.h"
#include "app/ui/native/widgets.h"
#include "app/ui/text_setters.h"
#include "app/version/version.h"
#include "app/views/about_dialog.h"

Q_LOGGING_CATEGORY(lcAboutFeedback, "app.views.about_dialog")

namespace tarvo::views {

using utils::Json;

namespace {

// Guards the two overrides below. A send reads the settings from its own thread, so readers copy
// the value out under the lock and work on the copy afterwards.
std::mutex g_settings_mutex;
std::optional<utils::WebhookSettings> g_settings_override;
std::optional<SystemFactsProbe> g_probe_override;

QString now_text() { return QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")); }

// Counts code points instead of UTF-16 units and steps over a surrogate pair as one, so a cut
// cannot split a character. With "a", an emoji and "b" and a limit of 2, the loop reaches index 3
// with the count at 2 and returns the first three units: the "a" and the whole emoji. A lone
// surrogate counts as one, and text within the limit comes back whole.
QString cut_code_points(const QString& text, qsizetype limit) {
    qsizetype count = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (count == limit) return text.left(i);
        if (text[i].isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate()) ++i;
        ++count;
    }
    return text;
}

qsizetype code_points(const QString& text) { return static_cast<qsizetype>(text.toUcs4().size()); }

// A variable that is set wins over the table even when its value is empty, so an empty variable
// switches a stored value off. Trimming makes a value of blanks count as empty too.
QString setting(const char* variable, const char* key) {
    const std::map<QString, QString> table = _feedback_feishu_config();
    const auto it = table.find(QString::fromLatin1(key));
    const QString fallback = it == table.end() ? QString() : it->second;
    const QString value = qEnvironmentVariableIsSet(variable) ? qEnvironmentVariable(variable) : fallback;
    return value.trimmed();
}

// Gives "product (kernel version)", or the kernel part alone when Qt has no product name.
QString os_description() {
    QString pretty = QSysInfo::prettyProductName();
    const QString kernel = QSysInfo::kernelType() + QLatin1Char(' ') + QSysInfo::kernelVersion();
    if (pretty.isEmpty()) return kernel.trimmed();
    return pretty + QStringLiteral(" (") + kernel.trimmed() + QLatin1Char(')');
}

QString processor_name() {
#if defined(__linux__)
    QFile cpuinfo(QStringLiteral("/proc/cpuinfo"));
    if (cpuinfo.open(QIODevice::ReadOnly | QIODevice::Text)) {
        // Small and local: read line by line until the first model name.
        while (!cpuinfo.atEnd()) {
            const QString line = QString::fromUtf8(cpuinfo.readLine(4096));
            if (line.startsWith(QLatin1String("model name"))) {
                const qsizetype colon = line.indexOf(QLatin1Char(':'));
                if (colon >= 0) return line.mid(colon + 1).trimmed();
            }
        }
    }
#endif
    // The architecture stands in when no model name was obtained.
    return QSysInfo::currentCpuArchitecture();
}

// The process and system information facility of this platform.
SystemFacts platform_facts() {
    SystemFacts facts;
#if defined(__linux__)
    // Logical processors that share a physical core report the same package and core numbers, so a
    // set of "package:core" pairs counts physical cores: cpu0 and cpu4 that both read "0:0" add
    // one entry. The package part is needed because core numbers repeat between packages.
    QSet<QString> cores;
    const QDir cpus(QStringLiteral("/sys/devices/system/cpu"));
    for (const QString& name : cpus.entryList({QStringLiteral("cpu[0-9]*")}, QDir::Dirs)) {
        QFile package(cpus.filePath(name + QStringLiteral("/topology/physical_package_id")));
        QFile core(cpus.filePath(name + QStringLiteral("/topology/core_id")));
        if (package.open(QIODevice::ReadOnly) && core.open(QIODevice::ReadOnly))
            cores.insert(QString::fromLatin1(package.readAll().trimmed() + ':' + core.readAll().trimmed()));
    }
    // An empty set means the topology could not be read; the field stays unset and is shown as
    // unknown, not as zero.
    if (!cores.isEmpty()) facts.physical_cores = static_cast<int>(cores.size());
    // sysconf answers -1 when it cannot tell, hence the checks for positive values.
    const long online = sysconf(_SC_NPROCESSORS_ONLN);
    if (online > 0) facts.logical_cores = static_cast<int>(online);
    const long pages = sysconf(_SC_PHYS_PAGES);
    const long page_size = sysconf(_SC_PAGE_SIZE);
    // Widening comes before the multiplication, so the product does not overflow where long has 32
    // bits: 4194304 pages of 4096 bytes make 17179869184.
    if (pages > 0 && page_size > 0) facts.total_memory = static_cast<qint64>(pages) * page_size;
#endif
    return facts;
}

// Returns a copy taken under the lock, so the probe itself runs with the mutex free and may call
// the setters without a deadlock.
std::optional<SystemFactsProbe> system_facts_probe() {
    {
        std::lock_guard lock(g_settings_mutex);
        if (g_probe_override) return *g_probe_override;
    }
#if defined(__linux__)
    return SystemFactsProbe(&platform_facts);
#else
    return std::nullopt;
#endif
}

// Zero is treated like a missing count. TextValue is the common return type for the translated
// word and the plain number.
i18n::TextValue count_or_unknown(const std::optional<int>& count) {
    if (!count || *count == 0) return i18n::tr("未知");
    return QString::number(*count);
}

// One row of a Feishu post: an array holding a single text element. Json::array is spelled out
// because nlohmann would otherwise choose between array and object from the shape of the braces.
Json text_row(const QString& text) { return Json::array({Json{{"tag", "text"}, {"text", utils::to_utf8(text)}}}); }

// Makes a reply field readable in an error message. A missing key and a null both give "None", a
// string comes without its quotes, and other values appear as JSON, so the number 7 reads "7". The
// contains test has to come first, since operator[] on a const object requires the key to exist.
QString reply_field(const Json& reply, const char* key) {
    if (!reply.contains(key)) return QStringLiteral("None");
    const Json& value = reply[key];
    if (value.is_string()) return QString::fromStdString(value.get<std::string>());
    if (value.is_null()) return QStringLiteral("None");
    return QString::fromStdString(value.dump());
}

void name_this_thread() {
#if defined(__linux__)
    // This name is exactly 15 characters long. A longer one would be refused with ERANGE, not
    // shortened, and the thread would keep its old name.
    pthread_setname_np(pthread_self(), "TarvoFeedbackWe");  // the kernel keeps 15 characters
#endif
}

}  // namespace

utils::WebhookSettings about_webhook_settings() {
    {
        std::lock_guard lock(g_settings_mutex);
        if (g_settings_override) return *g_settings_override;
    }
    // The program's one webhook table (empty values unless a deployment
    // stores its own), shared with the error reporter.
    return utils::webhook_settings();
}

void set_about_webhook_settings_for_tests(std::optional<utils::WebhookSettings> settings) {
    std::lock_guard lock(g_settings_mutex);
    g_settings_override = std::move(settings);
}

void set_system_facts_probe_for_tests(std::optional<SystemFactsProbe> probe) {
    std::lock_guard lock(g_settings_mutex);
    g_probe_override = std::move(probe);
}

// A missing group or channel gives an empty map, which setting() reads as empty values, so the
// environment variables can still supply the channel on their own.
std::map<QString, QString> _feedback_feishu_config() {
    // The local copy has to live until the return, because both iterators below point into it.
    const utils::WebhookSettings settings = about_webhook_settings();
    const auto group = settings.find(QStringLiteral("feedback"));
    if (group == settings.end()) return {};
    const auto channel = group->second.find(QStringLiteral("feishu"));
    if (channel == group->second.end()) return {};
    return channel->second;
}

QString _feedback_webhook_url() { return setting("PELSA_WEBHOOK_FEISHU_FEEDBACK", "url"); }
QString _feedback_webhook_keyword() { return setting("PELSA_WEBHOOK_FEISHU_FEEDBACK_KEYWORD", "keyword"); }
QString _feedback_webhook_secret() { return setting("PELSA_WEBHOOK_FEISHU_FEEDBACK_SECRET", "sign_secret"); }

// Divides by 2^30 and keeps one decimal: 17179869184 bytes read "16.0 GiB". An unset, zero or
// negative amount gives the word for unknown.
QString _format_bytes_gib(std::optional<qint64> raw_bytes) {
    if (!raw_bytes || *raw_bytes <= 0) return i18n::tr("未知");
    return QString::number(static_cast<double>(*raw_bytes) / 1073741824.0, 'f', 1) + QStringLiteral(" GiB");
}

QString _collect_feedback_system_info() {
    i18n::TextValue screen = i18n::tr("未知");
    try {
        // Screens are asked for only when the running application is a QApplication; under another
        // kind, or with none, the value stays at unknown.
        if (qobject_cast<QApplication*>(QCoreApplication::instance())) {
            if (QScreen* primary = QGuiApplication::primaryScreen()) {
                const QRect area = primary->availableGeometry();
                screen = QStringLiteral("%1x%2").arg(area.width()).arg(area.height());
            }
        }
    } catch (...) {
        screen = i18n::tr("未知");
    }
    SystemFacts facts;
    // Qt's own thread count is the starting value; the probe replaces it only with a count that is
    // set and not zero.
    facts.logical_cores = QThread::idealThreadCount();
    if (const std::optional<SystemFactsProbe> probe = system_facts_probe()) {
        try {
            // The answer lands in a local first, so a probe that throws leaves facts untouched:
            // Qt's logical count survives, while physical cores and memory read as unknown. An
            // empty std::function ends up here as well, since calling it throws bad_function_call.
            const SystemFacts asked = (*probe)();
            facts.physical_cores = asked.physical_cores;
            if (asked.logical_cores && *asked.logical_cores != 0) facts.logical_cores = asked.logical_cores;
            facts.total_memory = asked.total_memory;
        } catch (...) {
        }
    }
    QString host = QSysInfo::machineHostName();
    i18n::TextValue host_value = host;
    // An empty host name falls back to COMPUTERNAME and then to the word for unknown.
    if (host.isEmpty()) {
        if (qEnvironmentVariableIsSet("COMPUTERNAME"))
            host_value = qEnvironmentVariable("COMPUTERNAME");
        else
            host_value = i18n::tr("未知");
    }
    const QString arch = QSysInfo::currentCpuArchitecture();
    const QString cpu = processor_name();
    // Order matters when the text is long: the payload builder cuts from the end, so the last
    // lines are lost first. The Qt line shows the version loaded at run time and the Widgets line
    // the one compiled against, so the two can differ.
    std::vector<i18n::TextValue> lines{
        i18n::tr("采集时间：{v0}", {{"v0", now_text()}}),
        i18n::tr("应用版本：{v0} {v1}", {{"v0", version::get_app_name()}, {"v1", version::get_app_version()}}),
        i18n::tr("操作系统：{v0}", {{"v0", os_description()}}),
        i18n::tr("设备名称：{v0}", {{"v0", host_value}}),
        i18n::tr("系统架构：{v0}", {{"v0", arch.isEmpty() ? i18n::TextValue(i18n::tr("未知")) : arch}}),
        i18n::tr("处理器：{v0}", {{"v0", cpu.isEmpty() ? i18n::TextValue(i18n::tr("未知")) : cpu}}),
        i18n::tr("CPU 核心：物理 {v0} / 逻辑 {v1}",
                 {{"v0", count_or_unknown(facts.physical_cores)}, {"v1", count_or_unknown(facts.logical_cores)}}),
        i18n::tr("物理内存：{v0}", {{"v0", _format_bytes_gib(facts.total_memory)}}),
        QStringLiteral("运行环境：C++20 / Qt %1").arg(QString::fromLatin1(qVersion())),
        QStringLiteral("界面库：Qt Widgets %1").arg(QStringLiteral(QT_VERSION_STR)),
        i18n::tr("屏幕分辨率：{v0}", {{"v0", screen}}),
        i18n::tr("启动目录：{v0}", {{"v0", QDir::currentPath()}}),
    };
    return i18n::join_text(QStringLiteral("\n"), lines);
}

// Builds the whole message from the current settings, without sending it. The keyword goes into
// the title because a Feishu bot set to require one turns away messages that lack it; with the
// keyword "Ops" the title carries " [Ops]" directly before the time, and without one no brackets
// appear.
Json _build_feedback_feishu_payload(const QString& feedback_text, const QString& system_info) {
    const QString keyword = _feedback_webhook_keyword();
    const QString secret = _feedback_webhook_secret();
    const QString keyword_part = keyword.isEmpty() ? QString() : QStringLiteral(" [") + keyword + QLatin1Char(']');
    const QString title = QStringLiteral("【Tarvo 问题反馈】") + keyword_part + now_text();
    // Trimming comes before cutting, so blanks around the text do not use up the limit.
    const QString feedback = cut_code_points(feedback_text.trimmed(), FeedbackDialog::FEEDBACK_TEXT_LIMIT);
    const QString info = cut_code_points(system_info.trimmed(), FeedbackDialog::SYSTEM_INFO_LIMIT);
    Json rows = Json::array();
    rows.push_back(text_row(QStringLiteral("来源：About 页面反馈")));
    rows.push_back(text_row(QStringLiteral("应用：") + version::get_app_name() + QLatin1Char(' ') +
                            version::get_app_version()));
    rows.push_back(text_row(QStringLiteral("平台：") + os_description()));
    rows.push_back(text_row(QStringLiteral("---")));
    rows.push_back(text_row(QStringLiteral("用户反馈：")));
    rows.push_back(text_row(feedback.isEmpty() ? QStringLiteral("(空白反馈)") : feedback));
    rows.push_back(text_row(QStringLiteral("---")));
    rows.push_back(text_row(QStringLiteral("系统信息：")));
    rows.push_back(text_row(info));
    Json zh_cn = Json::object();
    zh_cn["title"] = utils::to_utf8(title);
    zh_cn["content"] = std::move(rows);
    Json message = Json::object();
    message["msg_type"] = "post";
    message["content"] = Json{{"post", Json{{"zh_cn", std::move(zh_cn)}}}};
    // The service recomputes the signature from the timestamp it receives, so both fields must
    // come from the same reading of the clock. Without a secret neither field is added and the
    // message goes out unsigned.
    if (!secret.isEmpty()) {
        const qint64 timestamp = QDateTime::currentSecsSinceEpoch();
        message["timestamp"] = std::to_string(timestamp);
        message["sign"] = utils::to_utf8(utils::feishu_gen_sign(timestamp, secret));
    }
    return message;
}

QString _feedback_failure_text(const QString& description, const QString& url) {
    QString text = description;
    // The empty check matters: QString::replace with an empty search text matches between
    // characters and would scatter the marker through the whole description.
    if (!url.isEmpty()) text.replace(url, QStringLiteral("<webhook>"));
    // A client may quote the address in another form (without the query,
    // percent-encoded): any remaining https address is cut down to its host.
    static const QRegularExpression address(QStringLiteral(R"((https?://[^/\s?#]+)[^\s]*)"));
    // Scheme and host stay, and the rest up to the next white space becomes "/…". The "<webhook>"
    // marker from the step above has no scheme, so this pass leaves it alone.
    text.replace(address, QStringLiteral("\\1/…"));
    return text;
}

std::pair<bool, QString> _feedback_submit_outcome(const QString& feedback_text, const QString& system_info,
                                                  const utils::JsonPoster& poster) {
    // Declared outside the try block so that the handler can mask it. It is still empty if
    // building the message throws, and the masking then relies on the general address pattern.
    QString url;
    try {
        const Json message = _build_feedback_feishu_payload(feedback_text, system_info);
        url = _feedback_webhook_url();
        const utils::PostResult result = poster(url, message);
        // Failures of the transfer, of the reply's shape and of the service are all thrown, so
        // that one handler masks the address, writes the log line and words the result.
        if (!result.ok) throw std::runtime_error(utils::to_utf8(result.error));
        if (!result.reply.is_object()) throw std::runtime_error("reply is not a JSON object");
        const Json& reply = result.reply;
        // Success needs an integer code equal to 0. The type test precedes get, which would throw
        // on a value such as an object. A reply with the string "0" therefore counts as a failure,
        // as does one with no code at all.
        const bool code_zero = reply.contains("code") && reply["code"].is_number_integer() &&
                               reply["code"].get<long long>() == 0;
        if (!code_zero) {
            // The two-argument form of arg fills both places in one pass, so a "%2" inside the
            // service's reply is not mistaken for a place marker.
            throw std::runtime_error(utils::to_utf8(QStringLiteral("飞书返回错误: code=%1, msg=%2")
                                                        .arg(reply_field(reply, "code"), reply_field(reply, "msg"))));
        }
        return {true, i18n::tr("反馈已发送，感谢你的反馈。")};
    } catch (const std::exception& error) {
        const QString description = _feedback_failure_text(QString::fromUtf8(error.what()), url);
        qCWarning(lcAboutFeedback).noquote() << QStringLiteral("问题反馈发送失败: %1").arg(description);
        return {false, i18n::tr("发送失败：{v0}", {{"v0", description}})};
    }
}

FeedbackDialog::FeedbackDialog(QWidget* parent) : FluentFramelessDialogBase(parent) {
    // Has to run before _build_ui, which copies the text into the read-only field. The same string
    // is later sent, so the user sees the snapshot that goes out, subject to the length limit.
    _system_info_text = _collect_feedback_system_info();
    _send_button = nullptr;
    _feedback_edit = nullptr;
    ui::set_window_title(this, i18n::tr("问题反馈"));
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);
    setWindowFlag(Qt::WindowMaximizeButtonHint, false);
    setWindowFlag(Qt::MSWindowsFixedSizeDialogHint, true);
    setFixedSize(560, 580);
    try {
        setResizeEnabled(false);
    } catch (...) {
    }
    notify = [](QWidget* owner, bool warning, const QString& title, const QString& text) {
        if (warning)
            QMessageBox::warning(owner, title, text);
        else
            QMessageBox::information(owner, title, text);
    };
    // Nobody joins the detached thread, so the work passed in has to own whatever it touches and
    // may still be running after the form has closed.
    run_in_background = [](std::function<void()> work) {
        std::thread([work = std::move(work)] {
            name_this_thread();
            work();
        }).detach();
    };
    // Both ways of sending, _start_submit and _submit_feedback, end in this signal, so the outcome
    // is handled in one place.
    connect(this, &FeedbackDialog::submitFinished, this, &FeedbackDialog::_on_submit_finished);
    _build_ui();
}

void FeedbackDialog::_build_ui() {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, 18, 24, 20);
    layout->setSpacing(6);
    layout->addWidget(make_role_label(i18n::tr("反馈问题"), QString(), "headline", this));
    layout->addWidget(make_role_label(
        i18n::tr("请输入问题描述。面板打开时已自动采集当前设备的基础硬件/软件信息，并会随反馈一起发送。"), QString(),
        "hint", this, true));
    layout->addSpacing(10);
    layout->addWidget(make_role_label(i18n::tr("问题描述"), QString(), "section", this));
    _feedback_edit = new ::PlainTextEdit(this);
    ui::set_placeholder_text(_feedback_edit, i18n::tr("请描述你遇到的问题、复现步骤，以及你期望的结果。"));
    _feedback_edit->setMinimumHeight(140);
    layout->addWidget(_feedback_edit, 1);
    layout->addSpacing(10);
    layout->addWidget(make_role_label(i18n::tr("已采集的系统信息"), QString(), "section", this));
    auto* info = new ::PlainTextEdit(this);
    // The style rule at the end of this method selects the field by this object name, so the two
    // must change together; the editable field keeps the normal look.
    info->setObjectName(QStringLiteral("feedbackSystemInfo"));
    info->setReadOnly(true);
    info->setPlainText(_system_info_text);
    info->setMinimumHeight(140);
    layout->addWidget(info, 1);
    layout->addSpacing(12);
    auto* row = new QHBoxLayout();
    row->setSpacing(8);
    row->addStretch(1);
    auto* cancel = new ui::native::PushButton(QString(), this);
    ui::set_text(cancel, i18n::tr("取消"));
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    row->addWidget(cancel);
    _send_button = new ui::native::PrimaryPushButton(QString(), this);
    ui::set_text(_send_button, i18n::tr("发送反馈"));
    _send_button->setDefault(true);
    connect(_send_button, &QPushButton::clicked, this, [this] { _start_submit(); });
    row->addWidget(_send_button);
    layout->addLayout(row);
    append_dialog_style(
        QStringLiteral("QPlainTextEdit#feedbackSystemInfo { background-color: $surface_alt; color: $text_secondary; }"));
}

// Checks the text, then the channel, and starts the send only if both pass. A refusal leaves the
// form as it was.
void FeedbackDialog::_start_submit() {
    if (!_feedback_edit || !_send_button) return;
    const QString text = _feedback_edit->toPlainText().trimmed();
    // The length is measured after trimming and in code points: two emoji take four UTF-16 units
    // but count as 2 and are refused, while four of them pass.
    if (code_points(text) < MIN_FEEDBACK_CHARS) {
        notify(this, true, i18n::tr("反馈内容过短"), i18n::tr("请至少填写几句问题描述后再发送。"));
        return;
    }
    if (_feedback_webhook_url().isEmpty()) {
        notify(this, true, i18n::tr("未配置反馈通道"), i18n::tr("当前未配置问题反馈 Webhook。"));
        return;
    }
    // Disabled until _on_submit_finished runs, which keeps a second click from sending the message
    // twice.
    _send_button->setEnabled(false);
    ui::set_text(_send_button, i18n::tr("发送中..."));
    // The worker holds copies only; its result reaches the form on the
    // interface thread, and is dropped when the form has gone.
    QPointer<FeedbackDialog> guard(this);
    const QString info = _system_info_text;
    const utils::JsonPoster post = poster;
    // The application object receives the result because the form may be deleted while the worker
    // runs, and invoking a method on a deleted form would be invalid.
    QObject* receiver = QCoreApplication::instance();
    run_in_background([guard, text, info, post, receiver] {
        const auto [success, message] = _feedback_submit_outcome(text, info, post);
        // The queued call runs on the application object's thread, the one that also deletes the
        // form, so the guard cannot turn null between the test and the emit. The result is
        // captured by value because the worker's frame has usually gone by then.
        QMetaObject::invokeMethod(
            receiver,
            [guard, success = success, message = message] {
                if (guard) emit guard->submitFinished(success, message);
            },
            Qt::QueuedConnection);
    });
}

// Sends on the calling thread and returns after the outcome has been emitted, so the caller is
// blocked for as long as the poster takes.
void FeedbackDialog::_submit_feedback(const QString& feedback_text) {
    const auto [success, message] = _feedback_submit_outcome(feedback_text, _system_info_text, poster);
    emit submitFinished(success, message);
}

void FeedbackDialog::_on_submit_finished(bool success, const QString& message) {
    // The button is restored before the message appears, so after a failure the form stays open
    // with its text in place and can be sent again. After a success the form closes once notify
    // returns, which for the default message box means once the user has dismissed it.
    if (_send_button) {
        _send_button->setEnabled(true);
        ui::set_text(_send_button, i18n::tr("发送反馈"));
    }
    if (success) {
        notify(this, false, i18n::tr("反馈已发送"), message);
        accept();
    } else {
        notify(this, true, i18n::tr("发送失败"), message);
    }
}

}  // namespace tarvo::views
