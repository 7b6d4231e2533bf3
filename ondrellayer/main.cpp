#include "interfont.h"
#include "mainview.h"
#include "resources.h"
#include "singleinstance.h"
#include "status.h"
#include "transparentbuttonstyle.h"

#include <QFile>

int main(int argc, char *argv[])
{
    QCoreApplication::setAttribute(Qt::AA_EnableHighDpiScaling, true);
    QCoreApplication::setAttribute(Qt::AA_UseHighDpiPixmaps, true);
    QCoreApplication::setApplicationName(QStringLiteral("Ondrel Layer"));
    QCoreApplication::setApplicationVersion(QStringLiteral("1.0.0"));
    initOndrelLayerResources();

    QtSingleApplication app(argc, argv);
    if (app.isRunning()) {
        app.sendMessage(QStringLiteral("Wake up!"), 5000);
        return 0;
    }
    app.setQuitOnLastWindowClosed(false);
    qRegisterMetaType<Status>("Status");

    installInterFont();
    app.setStyle(new TransparentButtonStyle);

    QFile style(QStringLiteral(":/style/style.qss"));
    if (style.open(QIODevice::ReadOnly)) {
        const QByteArray bytes = style.readAll();
        app.setStyleSheet(QString::fromUtf8(bytes.constData())); // up to the first NUL byte
        style.close();
    }

    MainView window;
    app.setActivationWindow(&window, true);
    QObject::connect(&app, &QtSingleApplication::messageReceived, &window, [&window] { window.show(); });
    window.show();
    return app.exec();
}
