#include "resources.h"

#include "interfonts.h"

#include <QApplication>
#include <QFont>
#include <QtGlobal>

void initQuorlinResources()
{
    Q_INIT_RESOURCE(quorlin);
    initInterFonts();
}

void applyFormFont()
{
#ifdef Q_OS_LINUX
    // The forms' labels have fixed heights (14 px for 9 pt text) that the
    // desktop's usual default, DejaVu Sans, overfills: descenders of g, j, p
    // are cut off. Carlito has Calibri's metrics, whose ascent and descent fit
    // these boxes; the package depends on it.
    QApplication::setFont(QFont(QStringLiteral("Carlito"), 9));
#endif
}
