// The server list's rows drawn with the program's font: every name is drawn
// whole inside its fixed-height label, descenders (g, j, p, y) included.

#include "resources.h"
#include "treechildview.h"
#include "treeparentview.h"

#include <QApplication>
#include <QFontInfo>
#include <QJsonObject>
#include <QLabel>
#include <QPainter>
#include <QtTest>

#include <memory>

namespace {

// Rows (top, bottom) holding dark pixels of the text colour, or (-1, -1).
QPair<int, int> inkRows(const QImage &image)
{
    int top = -1, bottom = -1;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            if (qGray(image.pixel(x, y)) < 128) {
                if (top < 0)
                    top = y;
                bottom = y;
                break;
            }
        }
    }
    return {top, bottom};
}

// The text's ink height drawn with nothing to cut it.
int freeInkHeight(const QString &text, const QFont &font)
{
    QImage image(400, 100, QImage::Format_RGB32);
    image.fill(Qt::white);
    QPainter painter(&image);
    painter.setFont(font);
    painter.setPen(Qt::black);
    painter.drawText(QPoint(10, 50), text);
    painter.end();
    const QPair<int, int> ink = inkRows(image);
    return ink.second - ink.first + 1;
}

} // namespace

class TestQuorlinFormFont : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void rowNameDrawnWhole_data();
    void rowNameDrawnWhole();
};

void TestQuorlinFormFont::initTestCase()
{
    initQuorlinResources();
    applyFormFont();
#ifdef Q_OS_LINUX
    // The family the package depends on (fonts-crosextra-carlito), not a fallback.
    QCOMPARE(QFontInfo(QApplication::font()).family(), QStringLiteral("Carlito"));
#endif
}

void TestQuorlinFormFont::rowNameDrawnWhole_data()
{
    QTest::addColumn<bool>("group");
    QTest::addColumn<QString>("name");
    for (const char *country : {"Bangladesh", "Japan", "Singapore", "Germany"})
        QTest::newRow(country) << true << QString::fromLatin1(country);
    for (const char *city : {"Chittagong", "Sydney", "Tokyo"})
        QTest::newRow(city) << false << QString::fromLatin1(city);
}

void TestQuorlinFormFont::rowNameDrawnWhole()
{
    QFETCH(bool, group);
    QFETCH(QString, name);
    std::unique_ptr<QWidget> row;
    if (group)
        row.reset(new TreeParentView(QJsonObject{{"group_name", name}}));
    else
        row.reset(new TreeChildView(QJsonObject{{"id", 1}, {"name", name}, {"group_name", "X"}, {"country_code", "392"}}));
    auto *label = row->findChild<QLabel *>(group ? "lblParentName" : "lblChildName");
    QVERIFY(label);
    QCOMPARE(label->text(), name);

    // The row as the screen shows it, cut to the label's box.
    const QImage shot = row->grab().toImage().copy(label->geometry());
    const QPair<int, int> ink = inkRows(shot);
    QVERIFY2(ink.first >= 0, "no text drawn");
    const int expected = freeInkHeight(name, label->font());
    QVERIFY2(ink.second - ink.first + 1 == expected,
             qPrintable(QStringLiteral("%1 in %2: ink rows %3..%4 of a %5 px label, %6 px when drawn freely")
                            .arg(name, QFontInfo(label->font()).family())
                            .arg(ink.first)
                            .arg(ink.second)
                            .arg(shot.height())
                            .arg(expected)));
}

QTEST_MAIN(TestQuorlinFormFont)
#include "tst_quorlin_formfont.moc"
