// The reference for the start-up benchmark: the least a Qt widget program with
// our window size and a tray icon does before its window shows.
#include <QApplication>
#include <QPixmap>
#include <QSystemTrayIcon>
#include <QWidget>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    app.setQuitOnLastWindowClosed(false);

    QWidget window;
    window.setFixedSize(800, 500);
    window.setWindowTitle(QStringLiteral("Bare"));

    QPixmap picture(64, 64);
    picture.fill(Qt::darkCyan);
    QSystemTrayIcon tray(QIcon(picture), &window);
    tray.show();

    window.show();
    return app.exec();
}
