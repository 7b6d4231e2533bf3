#pragma once

#include <QWidget>

class ConnectionTray;

namespace Ui {
class MainView;
}

// The only window: the stack of full-window pages and the tray icon.
class MainView : public QWidget
{
    Q_OBJECT

public:
    explicit MainView(QWidget *parent = nullptr);
    ~MainView() override;

public slots:
    void goToSplashView();
    void goToLoginView();
    void goToHomeView();
    void goToResetView();
    void goToEmailConfirmView();

private slots:
    void onStatusChanged(int state);

private:
    void showPage(int index, const char *background);

    Ui::MainView *ui;
    ConnectionTray *tray;
};
