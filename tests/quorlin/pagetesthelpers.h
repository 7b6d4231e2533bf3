#pragma once

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QPixmap>
#include <QTest>
#include <QTreeWidget>

// Small helpers shared by the home, server and settings page tests.

inline QJsonObject serverRecord(int id, const QString &name, const QString &group, const QString &code,
                                const QString &ovpn = QString())
{
    return {{"id", id}, {"name", name}, {"group_name", group}, {"country_code", code}, {"ovpn", ovpn}};
}

inline QString bundleText(const QJsonArray &servers)
{
    return QString::fromUtf8(QJsonDocument(servers).toJson());
}

// True when the label shows exactly the picture at path (not merely some picture).
inline bool showsPicture(const QLabel *label, const QString &path)
{
    const QPixmap shown = label->pixmap(Qt::ReturnByValue);
    const QPixmap expected(path);
    return !shown.isNull() && !expected.isNull() && shown.toImage() == expected.toImage();
}

inline bool showsNoPicture(const QLabel *label)
{
    return label->pixmap(Qt::ReturnByValue).isNull();
}

// Rows in display order (visible or not), depth first.
inline QList<QTreeWidgetItem *> allRows(QTreeWidget *tree)
{
    QList<QTreeWidgetItem *> rows;
    for (int i = 0; i < tree->topLevelItemCount(); ++i) {
        QTreeWidgetItem *top = tree->topLevelItem(i);
        rows << top;
        for (int j = 0; j < top->childCount(); ++j)
            rows << top->child(j);
    }
    return rows;
}

// A user's click on a row: on the row's widget, whose unhandled press and
// release travel up to the tree as they do on screen.
inline void clickRow(QTreeWidget *tree, QTreeWidgetItem *item)
{
    tree->scrollToItem(item);
    QWidget *widget = tree->itemWidget(item, 0);
    QVERIFY2(widget, "row has no widget although it is in view");
    QTest::mouseClick(widget, Qt::LeftButton, {}, QPoint(widget->width() / 2, widget->height() / 2));
}
