#pragma once

#include <QWidget>

#include <memory>

namespace Ui {
class HomeView;
}

class PublicAddressLabel;
class ServerView;
class SettingsView;

// The logged-in page: side panels (server list, settings) on the left, the
// connect button, status, public address and chosen server on the right.
class HomeView : public QWidget
{
    Q_OBJECT

public:
    explicit HomeView(QWidget *parent = nullptr);
    ~HomeView() override;

signals:
    void openLoginPage();

public slots:
    void goToLoginPage();
    void goToServerPage();
    void goToSettingsPage();

private slots:
    void onStatusChanged(int state);
    void on_btnServerList_clicked();
    void on_btnSettings_clicked();
    void on_btnConnect_clicked();

protected:
    void showEvent(QShowEvent *event) override;

private:
    void toggleConnection();
    void refreshActiveServer();
    void showProtectedIp();
    void showUnprotectedIp();
    void showAddress(const QString &prefix);
    void onServerChosen();
    void selectTab(int page);

    Ui::HomeView *ui;
    std::unique_ptr<PublicAddressLabel> publicAddress;
    int status = 0;
    bool reconnectPending = false;
    bool addressShown = false;
};
