/*
 * Sets up an offscreen application and renders each listed page to a PNG in the output folder, in
 * list order. The command line gives the folder and a scale factor. Settings are redirected to a
 * temporary folder before the seed runs, so seeded values reach every page built afterwards. Each
 * page is built, polished, drawn onto a white pixmap at the scale, saved and deleted before the
 * next one.
 */
#include "pageshots.h"
#include "transparentbuttonstyle.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QDir>
#include <QPixmap>
#include <QSettings>
#include <QTemporaryDir>
#include <QWidget>

#include <cstdio>
#include <memory>

int renderPages(int argc, char *argv[], const QVector<PageShot> &pages, const std::function<void()> &seed)
{
    // An existing QT_QPA_PLATFORM is kept, so a visible platform can still be chosen; the variable
    // must be set before QApplication is constructed.
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QApplication::setStyle(new TransparentButtonStyle);

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Renders every page to PNG."));
    parser.addHelpOption();
    parser.addPositionalArgument(QStringLiteral("output"), QStringLiteral("folder for the PNG files"));
    QCommandLineOption scale(QStringLiteral("scale"), QStringLiteral("pixels per point (default 1)"),
                             QStringLiteral("factor"), QStringLiteral("1"));
    parser.addOption(scale);
    parser.process(app);
    if (parser.positionalArguments().size() != 1)
        parser.showHelp(2);
    const QDir output(parser.positionalArguments().first());
    if (!QDir().mkpath(output.path()))
        return 1;

    QTemporaryDir settings;
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, settings.path());
    if (seed)
        seed();

    // A scale that does not parse or is not positive falls back to 1. For example, --scale 2 turns
    // an 800x600 widget into a 1600x1200 picture.
    const qreal ratio = parser.value(scale).toDouble() > 0 ? parser.value(scale).toDouble() : 1.0;
    for (const PageShot &page : pages) {
        std::unique_ptr<QWidget> widget(page.make());
        widget->ensurePolished();
        QPixmap picture(widget->size() * ratio);
        picture.setDevicePixelRatio(ratio);
        picture.fill(Qt::white);
        widget->render(&picture);
        const QString file = output.filePath(page.file);
        // The first file that fails to save ends the run with exit code 1; files already written
        // stay in the folder.
        if (!picture.save(file)) {
            std::fprintf(stderr, "cannot write %s\n", qPrintable(file));
            return 1;
        }
        std::printf("%s\n", qPrintable(file));
    }
    return 0;
}
