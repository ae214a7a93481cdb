/*
 * Shows a start-up picture while a worker thread runs a few warm-up steps and reports its
 * progress. show_simple_splash makes sure an application object exists, shows the splash and only
 * then starts the worker. The worker's signals are queued to the GUI thread, where one slot
 * repaints the status text and another starts the timer that closes the splash. The picture is
 * painted once, before the window exists, with the logo or with the name alone.
 */
#include "app/views/simple_splash.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QPainter>
#include <QTimer>
#include <exception>
#include <functional>
#include <vector>

#include "app/data/script_schema_runtime.h"
#include "app/i18n/i18n.h"
#include "app/utils/packaged_runtime.h"
#include "app/version/version.h"

Q_LOGGING_CATEGORY(lcSimpleSplash, "app.views.simple_splash")

namespace tarvo::views {

namespace {

constexpr int WIDTH = 500;
constexpr int HEIGHT = 300;
// The logo is fitted into an 80 by 80 box whose top is at y = 60, so it ends at y = 140 at the
// lowest, above the picture's centre line at y = 150 where the name is drawn.
constexpr int LOGO_BOX = 80;
constexpr int LOGO_TOP = 60;
constexpr int NAME_POINTS_WITH_LOGO = 24;
constexpr int NAME_POINTS_ALONE = 36;
// Applied to steps without an action; the two in the list add about 200 ms in all.
constexpr int PAUSE_MS = 100;
constexpr int CLOSE_DELAY_MS = 500;
constexpr auto STATUS_ALIGNMENT = Qt::AlignBottom | Qt::AlignCenter;

// Holds the path set by set_simple_splash_logo_for_tests; while it is unset, the packaged logo is
// used.
std::optional<QString>& logo_override() {
    static std::optional<QString> path;
    return path;
}

// Shared by both fallbacks, a missing logo file and one that cannot be decoded. The painter ends
// with this function, before the caller returns the picture.
void paint_name_alone(QPixmap& picture) {
    QPainter painter(&picture);
    QFont font(QStringLiteral("Arial"), NAME_POINTS_ALONE);
    font.setBold(true);
    painter.setFont(font);
    painter.setPen(QColor(QStringLiteral("white")));
    painter.drawText(QRect(0, 0, WIDTH, HEIGHT), Qt::AlignCenter, QStringLiteral("TARVO"));
}

const char* true_false(bool value) { return value ? "True" : "False"; }

// The process's arguments for an application object made here; they must
// outlive it.
struct ProcessArguments {
    // Owns the bytes that pointers refers to, so it must not change once pointers is filled.
    std::vector<QByteArray> storage;
    std::vector<char*> pointers;
    int count = 0;
    ProcessArguments() {
        // On Linux this file holds the arguments separated by zero bytes: "tarvo\0-x\0" splits
        // into "tarvo", "-x" and an empty tail, which is skipped. Where it cannot be opened, the
        // single fallback name below is used.
        QFile cmdline(QStringLiteral("/proc/self/cmdline"));
        if (cmdline.open(QIODevice::ReadOnly))
            for (const QByteArray& part : cmdline.readAll().split('\0'))
                if (!part.isEmpty()) storage.push_back(part);
        if (storage.empty()) storage.push_back(QByteArrayLiteral("Tarvo"));
        // data() detaches, so each pointer leads to a writable buffer of its own, as argv
        // requires.
        for (QByteArray& part : storage) pointers.push_back(part.data());
        // argv ends with a null pointer that count leaves out: two arguments give three pointers
        // and a count of 2.
        pointers.push_back(nullptr);
        count = static_cast<int>(storage.size());
    }
};

}  // namespace

QString simple_splash_logo_path() {
    if (logo_override()) return *logo_override();
    return QDir(utils::application_package_dir()).filePath(QStringLiteral("assets/Pelsa.png"));
}

void set_simple_splash_logo_for_tests(const std::optional<QString>& path) { logo_override() = path; }

// Needs an application object, as QPixmap does. It returns a usable picture in every case; the
// logo only decides which one.
QPixmap simple_splash_picture(const QString& logo_path) {
    QPixmap picture(WIDTH, HEIGHT);
    picture.fill(QColor(QStringLiteral("#2b2b2b")));
    qCDebug(lcSimpleSplash).noquote() << QStringLiteral("尝试加载logo: ") + logo_path;
    const bool exists = QFileInfo::exists(logo_path);
    qCDebug(lcSimpleSplash).noquote() << QStringLiteral("Logo文件存在: ") + QLatin1String(true_false(exists));
    if (!exists) {
        qCWarning(lcSimpleSplash).noquote() << QStringLiteral("Logo文件不存在，使用默认文字");
        paint_name_alone(picture);
        return picture;
    }
    const QPixmap logo(logo_path);
    qCDebug(lcSimpleSplash).noquote() << QStringLiteral("Logo加载成功: ") + QLatin1String(true_false(!logo.isNull()));
    // The file can exist and still not be a readable image; QPixmap is then null.
    if (logo.isNull()) {
        qCWarning(lcSimpleSplash).noquote() << QStringLiteral("Logo加载失败，使用默认文字");
        paint_name_alone(picture);
        return picture;
    }
    QPainter painter(&picture);
    painter.setRenderHint(QPainter::Antialiasing);
    // Keeps the proportions: a 200 by 100 logo becomes 80 by 40 and is drawn at x = (500 - 80) / 2
    // = 210.
    const QPixmap scaled = logo.scaled(LOGO_BOX, LOGO_BOX, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    painter.drawPixmap((WIDTH - scaled.width()) / 2, LOGO_TOP, scaled);
    QFont font(QStringLiteral("Arial"), NAME_POINTS_WITH_LOGO);
    font.setBold(true);
    painter.setFont(font);
    painter.setPen(QColor(QStringLiteral("white")));
    painter.drawText(QRect(0, 0, WIDTH, HEIGHT), Qt::AlignCenter, QStringLiteral("TARVO"));
    return picture;
}

// ---- worker ----------------------------------------------------------------------

SimpleLoadingWorker::SimpleLoadingWorker() : QThread(nullptr) {}

// Runs on the worker thread and must not touch widgets; it reaches the splash only through its
// signals.
void SimpleLoadingWorker::run() {
    struct Step {
        int progress;
        QString message;
        void (SimpleLoadingWorker::*action)();
    };
    const std::vector<Step> steps{
        {15, i18n::tr("初始化核心模块..."), &SimpleLoadingWorker::load_core},
        {40, i18n::tr("加载UI组件..."), &SimpleLoadingWorker::load_ui},
        {70, i18n::tr("准备主界面..."), &SimpleLoadingWorker::load_main_console},
        {90, i18n::tr("初始化完成..."), nullptr},
        {100, i18n::tr("启动完成!"), nullptr},
    };
    for (const Step& step : steps) {
        // Sent before the action, so the text names the step now running.
        emit progress_updated(step.progress, step.message);
        // A step with no work would pass too quickly to be read, hence the pause.
        if (!step.action) {
            msleep(PAUSE_MS);
            continue;
        }
        // An exception must not leave run(), as that would end the program. A failed step is
        // logged and the next one follows.
        try {
            (this->*step.action)();
        } catch (const std::exception& error) {
            qCWarning(lcSimpleSplash).noquote() << QStringLiteral("预加载警告: ") + QString::fromUtf8(error.what());
        } catch (...) {
            qCWarning(lcSimpleSplash).noquote() << QStringLiteral("预加载警告: unknown error");
        }
    }
    // Reached even after failed steps, so the splash still gets its signal to close.
    emit steps_finished();
}

// The console's code is linked into the program, so warming means running
// the one-time set-ups that are safe off the interface thread.
void SimpleLoadingWorker::load_core() {
    // A failure is dropped here and run() goes on with the next step; warming up is optional.
    try {
        // Reads and caches the script file schema (guarded by its own lock).
        const data::ScriptSchemaRuntime schema;
        (void)schema;
    } catch (...) {
    }
}

// The translated text is thrown away; the call is made only for the loading it causes.
void SimpleLoadingWorker::load_ui() {
    try {
        // The catalogue behind the console's generated layout texts.
        (void)i18n::tr("剧本");
    } catch (...) {
    }
}

// Still listed as an action, so run() does not pause here and goes from 70 straight on to 90.
void SimpleLoadingWorker::load_main_console() {
    // Nothing of the main console can be set up without creating widgets.
}

// ---- splash ----------------------------------------------------------------------

SimpleSplashScreen::SimpleSplashScreen() : QSplashScreen(simple_splash_picture(simple_splash_logo_path())) {
    setWindowFlags(Qt::WindowStaysOnTopHint | Qt::FramelessWindowHint | Qt::SplashScreen);
    showMessage(i18n::tr("正在启动..."), STATUS_ALIGNMENT, QColor(QStringLiteral("white")));
    // The thread object belongs to the GUI thread, but run() emits from the worker thread, so Qt
    // queues both signals to the splash.
    worker = new SimpleLoadingWorker();
    connect(worker, &SimpleLoadingWorker::progress_updated, this, &SimpleSplashScreen::update_status);
    connect(worker, &SimpleLoadingWorker::steps_finished, this, &SimpleSplashScreen::loading_finished);
    close_timer = new QTimer();
    connect(close_timer, &QTimer::timeout, this, &QWidget::close);
}

SimpleSplashScreen::~SimpleSplashScreen() {
    // Neither has a parent; the worker's steps are short, so wait for them.
    worker->wait();
    // Deleting a QThread that is still running aborts the program, so this must come after wait(),
    // which returns at once if the thread was never started.
    delete worker;
    delete close_timer;
}

// Kept apart from the constructor so the splash can be on screen before progress arrives.
void SimpleSplashScreen::start_loading() { worker->start(); }

void SimpleSplashScreen::update_status(int progress, const QString& message) {
    showMessage(message + QStringLiteral(" (") + QString::number(progress) + QStringLiteral("%)"), STATUS_ALIGNMENT,
                QColor(QStringLiteral("white")));
    // Painted at once instead of at the next event loop pass, so the text shows even if the GUI
    // thread is busy afterwards.
    repaint();
    // This can run other queued slots, including a further update_status, before it returns.
    QApplication::processEvents();
}

// Leaves the last message readable for half a second.
void SimpleSplashScreen::loading_finished() { close_timer->start(CLOSE_DELAY_MS); }

void ensure_splash_application() {
    if (QCoreApplication::instance()) return;
    // Must come before the QApplication, because Qt reads its environment while that object is
    // built.
    version::prepare_qt_environment();
    // It stays the process's application object, so it is never freed.
    static ProcessArguments* arguments = new ProcessArguments();
    // QApplication takes the count by reference and keeps using it, so a local variable would not
    // do.
    new QApplication(arguments->count, arguments->pointers.data());
}

// The application object comes first because the splash paints a pixmap in its constructor. The
// splash has no parent and is not set to delete itself on closing, so the caller owns it.
SimpleSplashScreen* show_simple_splash() {
    ensure_splash_application();
    auto* splash = new SimpleSplashScreen();
    splash->show();
    // Lets the window appear before the worker starts sending updates.
    QApplication::processEvents();
    splash->start_loading();
    return splash;
}

}  // namespace tarvo::views
