// Console entry. The start sequence grows here; for now the application
// starts and leaves cleanly.
#include <QApplication>
#include <QTimer>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QCoreApplication::setOrganizationName("Pelsa");
    QCoreApplication::setApplicationName("Tarvo");
    QCoreApplication::setApplicationVersion(TARVO_VERSION);
    QTimer::singleShot(0, &app, &QCoreApplication::quit);
    return app.exec();
}
