#pragma once

#include <QJsonObject>
#include <QWidget>

namespace Ui {
class TreeChildView;
}

// Server row of the server tree: favourite star, flag, name and selection mark.
// The star toggles the favourite by itself and never counts as a row click.
class TreeChildView : public QWidget
{
    Q_OBJECT

public:
    TreeChildView(const QJsonObject &server, QWidget *parent = nullptr);
    ~TreeChildView() override;

    QJsonObject serverRecord() const;

signals:
    void refreshServerList();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    void toggleFavourite();

    Ui::TreeChildView *ui;
    QJsonObject server;
};
