#include "startup.h"

#include "messagebox.h"
#include "serviceopenvpnprocess.h"
#include "singleinstance.h"
#include "vpnconnection.h"

#include <QFile>
#include <QWidget>

namespace {
// Set by us, not by the user: taken out of the environment once the first
// window exists, so the browser or mail program we start draws as it would.
bool g_openGlTurnedOff = false;
} // namespace

void prepareApplication(const QString &name, const QString &version)
{
    // The windows are drawn without OpenGL. Unless told otherwise, Qt's X11 plugin
    // loads and probes the OpenGL driver when the first window is made: with Mesa
    // that was a third of the time to the first window and 10 MB of memory.
    if (!qEnvironmentVariableIsSet("QT_XCB_GL_INTEGRATION")) {
        qputenv("QT_XCB_GL_INTEGRATION", "none");
        g_openGlTurnedOff = true;
    }
    QCoreApplication::setAttribute(Qt::AA_EnableHighDpiScaling, true);
    QCoreApplication::setAttribute(Qt::AA_UseHighDpiPixmaps, true);
    QCoreApplication::setApplicationName(name);
    QCoreApplication::setApplicationVersion(version);
    stampLogLines();
}

void stampLogLines()
{
    // What users send to support is read against the time they saw something
    // go wrong: local time with its zone, to the millisecond. QT_MESSAGE_PATTERN,
    // when set, still wins.
    qSetMessagePattern(QStringLiteral("%{time yyyy-MM-dd HH:mm:ss.zzz t} %{if-debug}debug%{endif}"
                                      "%{if-info}info%{endif}%{if-warning}warning%{endif}"
                                      "%{if-critical}critical%{endif}%{if-fatal}fatal%{endif}: "
                                      "%{if-category}%{category}: %{endif}%{message}"));
}

void forgetOpenGlChoice()
{
    // The X11 plugin has read the variable by the time the first window exists.
    if (g_openGlTurnedOff)
        qunsetenv("QT_XCB_GL_INTEGRATION");
    g_openGlTurnedOff = false;
}

void applyStyleSheet(QApplication &app, const QString &resource)
{
    QFile file(resource);
    if (!file.open(QIODevice::ReadOnly))
        return;
    const QByteArray bytes = file.readAll();
    app.setStyleSheet(QString::fromUtf8(bytes.constData())); // stops at the first NUL
    file.close();
}

void startTunnelsAsUser(QObject *context)
{
    ServiceOpenVpnProcess::useWhenUnprivileged();
    // Queued: the box waits until the engine's handler has returned.
    QObject::connect(VPNConnection::instance().get(), &VPNConnection::tunnelRefused, context,
                     [](const QString &message) { showMessage(message); }, Qt::QueuedConnection);
}

void explainEndedAttempts(QObject *context, const AttemptEndTexts &texts)
{
    // Queued as the pages take the status, so the box follows Disconnected.
    QObject::connect(VPNConnection::instance().get(), &VPNConnection::attemptTimedOut, context,
                     [texts](FailureReason reason) {
                         showMessage(texts.value(reason, texts.value(FailureReason::Unknown)));
                     },
                     Qt::QueuedConnection);
}

int runWindow(QtSingleApplication &app, QWidget &window)
{
    startTunnelsAsUser(&window);
    app.setActivationWindow(&window, true);
    // The text does not matter: any message brings the window back, also from the tray.
    QObject::connect(&app, &QtSingleApplication::messageReceived, &window, [&window] { window.show(); });
    window.show();
    forgetOpenGlChoice();
    return app.exec();
}
