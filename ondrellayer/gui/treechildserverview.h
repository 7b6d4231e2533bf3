#pragma once

#include <QJsonObject>
#include <QWidget>

namespace Ui {
class TreeChildServerView;
}

// One gateway row: server picture, name and the dot marking the active gateway.
class TreeChildServerView : public QWidget
{
    Q_OBJECT

public:
    TreeChildServerView(const QJsonObject &record, QWidget *parent);
    ~TreeChildServerView() override;

    QJsonObject gatewayRecord() const { return record; }

private:
    Ui::TreeChildServerView *ui;
    QJsonObject record;
};
