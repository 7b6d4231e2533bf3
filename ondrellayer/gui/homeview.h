#pragma once

#include <QMessageBox>
#include <QPointer>
#include <QWidget>

#include <memory>

namespace Ui {
class HomeView;
}

class PublicAddressLabel;

// The logged-in page: panel stack on the left, status, public IP and the
// connect button on the right.
class HomeView : public QWidget
{
    Q_OBJECT

public:
    explicit HomeView(QWidget *parent = nullptr);
    ~HomeView() override;

signals:
    void openLoginView();

public slots:
    void goToServerView();
    void goToOptionView();
    void goToAccountView();
    void goToDeviceView();
    void goToChangePassView();
    void goToSupportView();
    void goToPolicyView();
    void goToLoginView();

protected:
    void showEvent(QShowEvent *event) override;

private slots:
    void on_btnConnect_clicked();
    void onStatusChanged(int state);

private:
    void showPanel(int index);
    void toggleConnection();
    // During an attempt: shows the in-progress box and returns true.
    bool refusedDuringAttempt();
    void showStatus(const QString &status, const QString &statusPicture, const QString &connectText,
                    const QString &connectPicture);
    void refreshPublicIP();
    void onGatewayChosen();

    Ui::HomeView *ui;
    std::unique_ptr<PublicAddressLabel> publicAddress;
    int status = 0;
    bool reconnectPending = false;
    bool publicIPShown = false;
    QPointer<QMessageBox> inProgressBox; // open while it tells of the running attempt
};
