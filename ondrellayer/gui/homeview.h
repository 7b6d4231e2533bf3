#pragma once

#include <QWidget>

namespace Ui {
class HomeView;
}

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
    void showStatus(const QString &status, const QString &statusPicture, const QString &connectText,
                    const QString &connectPicture);
    void refreshPublicIP();
    void onGatewayChosen();

    Ui::HomeView *ui;
    int status = 0;
    bool reconnectPending = false;
    bool publicIPShown = false;
};
