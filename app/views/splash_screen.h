#pragma once
// The branded splash family: a 600x400 splash with the title, a status line
// and a progress bar over a dimmed picture, driven by a worker that reports
// a fixed script of steps with fixed pauses; a logo variant; and the entry
// that shows the logo splash with one of the two workers.
#include <QPixmap>
#include <QSplashScreen>
#include <QString>
#include <QThread>
#include <optional>
#include <utility>
#include <vector>

class QLabel;
class QProgressBar;
class QTimer;

namespace tarvo::views {

class LoadingWorker : public QThread {
    Q_OBJECT
public:
    LoadingWorker();

    // (progress, message) of the ten steps, translated at construction.
    std::vector<std::pair<int, QString>> loading_steps;

signals:
    void progress_updated(int progress, const QString& message);
    // The worker's own completion, emitted last in run() (not QThread's end).
    void steps_finished();

protected:
    void run() override;
    // Called after each step's signal; sleeps for its pause. Tests make it
    // fail to see the rest of the run.
    virtual void pause_after(int step, int milliseconds);
};

class QuickLoadingWorker : public QThread {
    Q_OBJECT
public:
    QuickLoadingWorker();

signals:
    void progress_updated(int progress, const QString& message);
    void steps_finished();

protected:
    void run() override;
};

class SplashScreen : public QSplashScreen {
    Q_OBJECT
public:
    // No picture: a 600x400 "#2b2b2b" one; a picture given is used as it is.
    explicit SplashScreen(const std::optional<QPixmap>& pixmap = std::nullopt);
    ~SplashScreen() override;

    void setup_widgets();
    void start_loading();
    void update_progress(int value, const QString& message);
    void loading_finished();

    QProgressBar* progress_bar = nullptr;
    QLabel* status_label = nullptr;
    // The worker that drives this splash; the splash owns it.
    QThread* loading_worker = nullptr;
    QTimer* auto_close_timer = nullptr;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
};

class PelsaSplashScreen : public SplashScreen {
    Q_OBJECT
public:
    PelsaSplashScreen();
};

// The logo picture of PelsaSplashScreen, or none when the logo cannot be used.
std::optional<QPixmap> pelsa_splash_picture(const QString& logo_path);

// Creates the application object when there is none, shows the logo splash
// and starts a LoadingWorker (a QuickLoadingWorker when `use_real_loading`).
SplashScreen* show_splash_screen(bool use_real_loading = false);

}  // namespace tarvo::views
