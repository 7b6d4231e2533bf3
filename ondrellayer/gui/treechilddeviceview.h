#pragma once

#include <QJsonObject>
#include <QWidget>

namespace Ui {
class TreeChildDeviceView;
}

// One registered device: make and model, operating system, delete button.
class TreeChildDeviceView : public QWidget
{
    Q_OBJECT

public:
    TreeChildDeviceView(const QJsonObject &record, QWidget *parent);
    ~TreeChildDeviceView() override;

signals:
    void deleteDeviceWithID(const QString &udid);

private slots:
    void on_btnDelete_clicked();

private:
    Ui::TreeChildDeviceView *ui;
    QJsonObject record;
};
