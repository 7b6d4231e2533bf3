#pragma once

#include <QProcessEnvironment>
#include <QString>
#include <QtTest>

#include <sys/types.h>

// A private X display with a system tray, for tests that need the tray path users
// get: Xvfb (it picks a free display number itself, -displayfd) and the trayer
// panel as tray host. Start it before the QApplication (the xcb platform connects
// when the application is built) and wait for the tray after. The display and the
// panel end with the object, and with the test process if it dies.
//
// Run such tests with QT_QPA_PLATFORM=xcb (add_unit_test ... ENV QT_QPA_PLATFORM=xcb);
// DISPLAY_SESSION_TEST_MAIN(TestClass) does the rest.
class DisplaySession
{
public:
    DisplaySession() = default;
    ~DisplaySession();
    DisplaySession(const DisplaySession &) = delete;
    DisplaySession &operator=(const DisplaySession &) = delete;

    // Starts Xvfb and trayer and sets DISPLAY for this process.
    bool start(int timeoutMs = 30000);
    // Needs the QApplication: waits until QSystemTrayIcon sees a tray.
    bool waitForTray(int timeoutMs = 30000);

    QString display() const { return m_display; }
    // This process's environment with DISPLAY set, for child programs.
    QProcessEnvironment environment() const;
    QString errorString() const { return m_error; }

private:
    void stop(pid_t &pid);

    pid_t m_xvfb = 0;
    pid_t m_trayer = 0;
    QString m_display;
    QString m_error;
};

#define DISPLAY_SESSION_TEST_MAIN(TestObject)                                                      \
    int main(int argc, char *argv[])                                                               \
    {                                                                                              \
        DisplaySession display;                                                                    \
        if (!display.start()) {                                                                    \
            qCritical("%s", qPrintable(display.errorString()));                                    \
            return 1;                                                                              \
        }                                                                                          \
        QApplication app(argc, argv);                                                              \
        if (!display.waitForTray()) {                                                              \
            qCritical("%s", qPrintable(display.errorString()));                                    \
            return 1;                                                                              \
        }                                                                                          \
        TestObject test;                                                                           \
        QTEST_SET_MAIN_SOURCE_PATH                                                                 \
        return QTest::qExec(&test, argc, argv);                                                    \
    }
