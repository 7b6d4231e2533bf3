// A program started by tst_singleinstance: "first" keeps a hidden or minimised
// window and reports every message it gets; "second" does what a second start does.
#include "singleinstance.h"

#include <QTimer>
#include <QWidget>
#include <cstdio>

int main(int argc, char **argv)
{
    // Expects an application name, a mode and a timeout in that order; fewer arguments exit with
    // 2.
    if (argc < 4)
        return 2;
    const QString mode = QString::fromLocal8Bit(argv[2]);
    const int timeout = QString::fromLocal8Bit(argv[3]).toInt();
    QCoreApplication::setApplicationName(QString::fromLocal8Bit(argv[1]));
    QtSingleApplication app(argc, argv);

    // Exit codes: 3 when no first instance is running, and 0 once the line telling whether the
    // message was delivered has been printed.
    if (mode == QLatin1String("second")) {
        if (!app.isRunning()) {
            std::printf("alone\n");
            return 3;
        }
        std::printf("sent %d\n", app.sendMessage(QStringLiteral("Wake up!"), timeout) ? 1 : 0);
        return 0;
    }

    // A non-second mode that finds another instance prints "taken" and exits with 4.
    if (app.isRunning()) {
        std::printf("taken\n");
        std::fflush(stdout);
        return 4;
    }
    QWidget window;
    window.resize(200, 100);
    // Only "minimised" shows the window; in any other mode it stays hidden.
    if (mode == QLatin1String("minimised"))
        window.showMinimized();
    app.setActivationWindow(&window);
    QObject::connect(&app, &QtSingleApplication::messageReceived, &window, [&](const QString &message) {
        // Deferred to the next event loop turn, so the printed state is read after the rest of
        // this message's handling has run.
        QTimer::singleShot(0, &window, [&window, message] {
            std::printf("message %s visible=%d minimised=%d\n", qPrintable(message), window.isVisible() ? 1 : 0,
                        window.isMinimized() ? 1 : 0);
            std::fflush(stdout);
        });
    });
    // Tells the test that this instance is up and can receive messages.
    std::printf("ready\n");
    std::fflush(stdout);
    return app.exec();
}
