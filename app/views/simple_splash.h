#pragma once
// The console's start-up splash: a 500x300 frameless picture with the logo
// and the product name, and a status line that follows a worker thread
// warming the console's code in five fixed steps. It closes itself half a
// second after the worker is done; the start sequence usually closes it
// earlier and never waits for the worker.
#include <QPixmap>
#include <QSplashScreen>
#include <QString>
#include <QThread>
#include <optional>

class QTimer;

namespace tarvo::views {

class SimpleLoadingWorker : public QThread {
    Q_OBJECT
public:
    SimpleLoadingWorker();

signals:
    void progress_updated(int progress, const QString& message);
    // Emitted as the last act of run(); QThread's own finished() is the end
    // of the thread and is not what the splash listens to.
    void steps_finished();

protected:
    void run() override;
    // Warming of one group of the console's code each. They run on the
    // worker thread, create no widgets and absorb their own failures.
    virtual void load_core();
    virtual void load_ui();
    virtual void load_main_console();
};

class SimpleSplashScreen : public QSplashScreen {
    Q_OBJECT
public:
    SimpleSplashScreen();
    ~SimpleSplashScreen() override;

    void start_loading();
    void update_status(int progress, const QString& message);
    void loading_finished();

    SimpleLoadingWorker* worker = nullptr;
    QTimer* close_timer = nullptr;
};

// The splash picture: the logo at `logo_path` fitted into 80x80 with the
// name under it, or the name alone when the file is missing or unreadable.
QPixmap simple_splash_picture(const QString& logo_path);
// "Pelsa.png" in the application package's assets folder.
QString simple_splash_logo_path();
// Test support: another logo file (none: the shipped one).
void set_simple_splash_logo_for_tests(const std::optional<QString>& path);

// The Qt environment and an application object from the process's
// arguments, when there is none yet.
void ensure_splash_application();

// Creates the application object when there is none, then shows the splash
// and starts its worker. The caller keeps the splash.
SimpleSplashScreen* show_simple_splash();

}  // namespace tarvo::views
