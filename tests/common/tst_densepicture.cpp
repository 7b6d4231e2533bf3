/*
 * Tests useLargePictureOnDenseScreens: a label showing a 25x10 picture switches to the 100x40 file
 * only when the device pixel ratio is above 1. The expected case is read from QT_SCALE_FACTOR, and
 * the test first checks that the real ratio agrees, so a run in the wrong setting fails rather
 * than quietly testing the other case.
 */
#include "densepicture.h"

#include <QApplication>
#include <QLabel>
#include <QTemporaryDir>
#include <QtTest>

// Run twice by ctest: at the screen's own ratio and with QT_SCALE_FACTOR=2.
class TestDensePicture : public QObject
{
    Q_OBJECT

private slots:
    void labelKeepsTheFormPictureUnlessTheScreenIsDense()
    {
        QTemporaryDir dir;
        const QString small = dir.filePath(QStringLiteral("logo.png"));
        const QString large = dir.filePath(QStringLiteral("logo@4x.png"));
        QVERIFY(QImage(25, 10, QImage::Format_ARGB32).save(small));
        QVERIFY(QImage(100, 40, QImage::Format_ARGB32).save(large));

        QLabel label;
        label.setPixmap(QPixmap(small));
        useLargePictureOnDenseScreens(&label, large);

        const bool dense = qgetenv("QT_SCALE_FACTOR") == "2";
        QCOMPARE(qApp->devicePixelRatio() > 1, dense);
        QCOMPARE(label.pixmap(Qt::ReturnByValue).size(), dense ? QSize(100, 40) : QSize(25, 10));
    }
};

QTEST_MAIN(TestDensePicture)
#include "tst_densepicture.moc"
