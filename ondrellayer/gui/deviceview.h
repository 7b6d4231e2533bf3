#pragma once

#include <QWidget>

class QMovie;

namespace Ui {
class DeviceView;
}

// The devices registered to the account, fetched afresh at every show.
class DeviceView : public QWidget
{
    Q_OBJECT

public:
    explicit DeviceView(QWidget *parent = nullptr);
    ~DeviceView() override;

signals:
    void openOptionView();

protected:
    void showEvent(QShowEvent *event) override;

private slots:
    void on_btnBack_clicked();
    void removeDeviceWithID(const QString &udid);

private:
    void refresh();

    Ui::DeviceView *ui;
    QMovie *spinner;
};
