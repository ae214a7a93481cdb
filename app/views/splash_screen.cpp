/*
 * Shows a branded splash whose progress comes from a scripted worker thread. A worker emits a
 * step, sleeps, and ends with steps_finished; the worker object lives in the thread that created
 * it, but run() emits from the new thread, so Qt queues the signals and the splash changes its
 * widgets in the GUI thread. The last signal starts a timer that closes the window. Connections
 * must be in place before start_loading(), and the splash may be destroyed only through its
 * destructor, which joins the thread first.
 */
#include "app/views/splash_screen.h"

#include <QApplication>
#include <QFileInfo>
#include <QLabel>
#include <QLoggingCategory>
#include <QPainter>
#include <QProgressBar>
#include <QTimer>
#include <QVBoxLayout>
#include <exception>

#include "app/i18n/i18n.h"
#include "app/views/simple_splash.h"

Q_LOGGING_CATEGORY(lcSplashScreen, "app.views.splash_screen")

namespace tarvo::views {

namespace {

// Both pictures are drawn at this size, and the window takes its size from the picture.
constexpr int WIDTH = 600;
constexpr int HEIGHT = 400;
constexpr int LOGO_BOX = 240;
constexpr int LOGO_TOP = 80;
constexpr int QUICK_PAUSE_MS = 200;
constexpr int CLOSE_DELAY_MS = 500;

// `message` is the untranslated text handed to i18n::tr() at the time of use; `pause_ms` is slept
// after the step is shown.
struct Step {
    int progress;
    const char* message;
    int pause_ms;
};

// The pauses add up to 2600 ms, the shortest time a full LoadingWorker run can take.
constexpr Step LOADING_STEPS[] = {
    {10, "初始化系统环境...", 200}, {20, "加载配置文件...", 200},   {30, "初始化音频引擎...", 300},
    {40, "加载语音识别模型...", 400}, {50, "初始化对齐引擎...", 300}, {60, "加载G2P引擎...", 300},
    {70, "初始化界面组件...", 200}, {80, "加载用户设置...", 200},   {90, "准备主界面...", 200},
    {100, "启动完成!", 300},
};

// Each step is followed by QUICK_PAUSE_MS, so six steps take at least 1200 ms.
constexpr std::pair<int, const char*> QUICK_STEPS[] = {
    {15, "初始化系统..."}, {30, "加载模块..."}, {50, "初始化引擎..."},
    {70, "准备界面..."},   {85, "加载配置..."}, {100, "启动完成!"},
};

// A new QPixmap has undefined content, so it is filled before use.
QPixmap plain_picture() {
    QPixmap picture(WIDTH, HEIGHT);
    picture.fill(QColor(QStringLiteral("#2b2b2b")));
    return picture;
}

}  // namespace

// ---- workers ----------------------------------------------------------------------

LoadingWorker::LoadingWorker() : QThread(nullptr) {
    // run() walks LOADING_STEPS itself, so changing this vector does not change what the splash
    // shows.
    for (const Step& step : LOADING_STEPS) loading_steps.emplace_back(step.progress, i18n::tr(step.message));
}

void LoadingWorker::pause_after(int, int milliseconds) { msleep(static_cast<unsigned long>(milliseconds)); }

// A failure in the middle skips the remaining steps but still reports 100, and steps_finished is
// emitted on both paths. Without that the close timer would not be started and the splash would
// stay up.
void LoadingWorker::run() {
    try {
        int index = 0;
        for (const Step& step : LOADING_STEPS) {
            emit progress_updated(step.progress, i18n::tr(step.message));
            // The step number passed on starts at 1.
            pause_after(++index, step.pause_ms);
        }
    } catch (const std::exception& error) {
        qCCritical(lcSplashScreen).noquote() << QStringLiteral("加载过程出错: ") + QString::fromUtf8(error.what());
        emit progress_updated(100, i18n::tr("启动完成!"));
    }
    emit steps_finished();
}

QuickLoadingWorker::QuickLoadingWorker() : QThread(nullptr) {}

void QuickLoadingWorker::run() {
    std::vector<std::pair<int, QString>> steps;
    // The messages are translated before the first step is emitted, so the loop below only reports
    // and sleeps.
    for (const auto& [progress, message] : QUICK_STEPS) steps.emplace_back(progress, i18n::tr(message));
    try {
        for (const auto& [progress, message] : steps) {
            emit progress_updated(progress, message);
            msleep(QUICK_PAUSE_MS);
        }
    } catch (const std::exception& error) {
        qCCritical(lcSplashScreen).noquote() << QStringLiteral("快速加载过程出错: ") + QString::fromUtf8(error.what());
        emit progress_updated(100, i18n::tr("启动完成!"));
    }
    emit steps_finished();
}

// ---- splash ----------------------------------------------------------------------

SplashScreen::SplashScreen(const std::optional<QPixmap>& pixmap) : QSplashScreen(pixmap ? *pixmap : plain_picture()) {
    setWindowFlags(Qt::WindowStaysOnTopHint | Qt::FramelessWindowHint | Qt::SplashScreen);
    setup_widgets();
    // The timer has no parent, so the destructor deletes it.
    auto_close_timer = new QTimer();
    connect(auto_close_timer, &QTimer::timeout, this, &QWidget::close);
}

// Destroying a QThread that is still running aborts the program, so the destructor waits for run()
// to return. Deleting the splash early can therefore block for the rest of the script's pauses.
SplashScreen::~SplashScreen() {
    if (loading_worker) {
        loading_worker->wait();
        delete loading_worker;
    }
    delete auto_close_timer;
}

void SplashScreen::setup_widgets() {
    auto* content = new QWidget(this);
    content->setStyleSheet(QStringLiteral("background: transparent;"));
    auto* layout = new QVBoxLayout(content);
    layout->setContentsMargins(50, 50, 50, 50);
    auto* title = new QLabel(QStringLiteral("Tarvo"), content);
    title->setAlignment(Qt::AlignCenter);
    title->setStyleSheet(QStringLiteral("QLabel { color: white; font-size: 32px; font-weight: bold; "
                                        "margin-bottom: 20px; background: transparent; }"));
    layout->addWidget(title);
    layout->addStretch();
    status_label = new QLabel(i18n::tr("正在启动..."), content);
    status_label->setAlignment(Qt::AlignCenter);
    status_label->setStyleSheet(QStringLiteral(
        "QLabel { color: white; font-size: 14px; margin-bottom: 10px; background: transparent; }"));
    layout->addWidget(status_label);
    progress_bar = new QProgressBar(content);
    progress_bar->setRange(0, 100);
    progress_bar->setValue(0);
    progress_bar->setStyleSheet(QStringLiteral(
        "QProgressBar { border: 2px solid #555; border-radius: 10px; background-color: #333; text-align: center; "
        "color: white; font-size: 12px; height: 20px; } "
        "QProgressBar::chunk { background: qlineargradient(x1:0, y1:0, x2:1, y2:0, "
        "stop:0 #4CAF50, stop:1 #45a049); border-radius: 8px; }"));
    layout->addWidget(progress_bar);
    // `content` is not in a layout of the splash, so its size is set by hand here and again in
    // resizeEvent().
    content->setGeometry(0, 0, width(), height());
}

void SplashScreen::start_loading() {
    if (loading_worker) loading_worker->start();
}

// Repaints at once instead of waiting for the event loop, which may be held up by start-up work.
// processEvents() can run other pending handlers, including the next progress step, before it
// returns, so it stays the last call.
void SplashScreen::update_progress(int value, const QString& message) {
    if (progress_bar) progress_bar->setValue(value);
    if (status_label) status_label->setText(message);
    repaint();
    QApplication::processEvents();
}

void SplashScreen::loading_finished() { auto_close_timer->start(CLOSE_DELAY_MS); }

void SplashScreen::paintEvent(QPaintEvent* event) {
    QSplashScreen::paintEvent(event);
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // Black at alpha 128 halves the brightness of the picture: a grey of 43 (#2b) becomes about
    // 21. Child widgets paint after their parent, so the text and the bar are not dimmed.
    painter.fillRect(rect(), QColor(0, 0, 0, 128));
}

void SplashScreen::resizeEvent(QResizeEvent* event) {
    QSplashScreen::resizeEvent(event);
    if (!progress_bar) return;
    // findChildren() also returns nested widgets. Only direct children are stretched; the labels
    // and the bar are placed by the layout of `content`.
    for (QWidget* child : findChildren<QWidget*>())
        if (child->parentWidget() == this) child->setGeometry(0, 0, width(), height());
}

std::optional<QPixmap> pelsa_splash_picture(const QString& logo_path) {
    if (!QFileInfo::exists(logo_path)) {
        qCWarning(lcSplashScreen).noquote() << QStringLiteral("logo文件不存在: ") + logo_path;
        return std::nullopt;
    }
    try {
        const QPixmap logo(logo_path);
        // The file can exist and still not decode; QPixmap then comes back null rather than
        // throwing.
        if (logo.isNull()) {
            qCWarning(lcSplashScreen).noquote() << QStringLiteral("logo文件无效: ") + logo_path;
            return std::nullopt;
        }
        QPixmap picture(WIDTH, HEIGHT);
        picture.fill(QColor(QStringLiteral("#1a1a1a")));
        QPainter painter(&picture);
        painter.setRenderHint(QPainter::Antialiasing);
        // Keeps the proportions and also enlarges small logos. A 480x240 logo becomes 240x120 and
        // is drawn at x = (600 - 240) / 2 = 180.
        const QPixmap scaled = logo.scaled(LOGO_BOX, LOGO_BOX, Qt::KeepAspectRatio, Qt::SmoothTransformation);
        painter.drawPixmap((WIDTH - scaled.width()) / 2, LOGO_TOP, scaled);
        // The painter must let go of the pixmap before it is copied into the return value.
        painter.end();
        qCInfo(lcSplashScreen).noquote() << QStringLiteral("成功加载logo: ") + logo_path;
        return picture;
    } catch (const std::exception& error) {
        qCWarning(lcSplashScreen).noquote() << QStringLiteral("加载logo失败: ") + QString::fromUtf8(error.what());
        return std::nullopt;
    }
}

// When the logo cannot be used the base class gets no picture and falls back to the plain one.
PelsaSplashScreen::PelsaSplashScreen() : SplashScreen(pelsa_splash_picture(simple_splash_logo_path())) {}

SplashScreen* show_splash_screen(bool use_real_loading) {
    ensure_splash_application();
    auto* splash = new PelsaSplashScreen();
    splash->show();
    // Lets the window appear before the worker is created.
    QApplication::processEvents();
    if (use_real_loading) {
        auto* worker = new QuickLoadingWorker();
        // The signals belong to the concrete worker class, so they are connected before the
        // pointer is stored as a plain QThread.
        QObject::connect(worker, &QuickLoadingWorker::progress_updated, splash, &SplashScreen::update_progress);
        QObject::connect(worker, &QuickLoadingWorker::steps_finished, splash, &SplashScreen::loading_finished);
        splash->loading_worker = worker;
    } else {
        auto* worker = new LoadingWorker();
        QObject::connect(worker, &LoadingWorker::progress_updated, splash, &SplashScreen::update_progress);
        QObject::connect(worker, &LoadingWorker::steps_finished, splash, &SplashScreen::loading_finished);
        splash->loading_worker = worker;
    }
    splash->start_loading();
    return splash;
}

}  // namespace tarvo::views
