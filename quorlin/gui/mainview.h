#pragma once

#include <QWidget>

namespace Ui {
class MainView;
}

class ConnectionTray;

// Quorlin's only window: the splash, login and home pages in one stack, and the
// tray icon.
class MainView : public QWidget
{
    Q_OBJECT

public:
    explicit MainView(QWidget *parent = nullptr);
    ~MainView() override;

public slots:
    void goToSplashPage();
    void goToLoginPage();
    void goToHomePage();

private slots:
    void onStatusChanged(int state);

private:
    Ui::MainView *ui;
    ConnectionTray *tray;
};
