#pragma once

#include "pressguard.h"

#include <QWidget>

namespace Ui {
class LoginView;
}

class QMovie;

// User name and password form: logs in, fetches the server list, then asks for
// the home page.
class LoginView : public QWidget
{
    Q_OBJECT

public:
    explicit LoginView(QWidget *parent = nullptr);
    ~LoginView() override;

signals:
    void openHomePage();

public slots:
    void resetCredentials();

private slots:
    void on_btnLogin_clicked();
    void on_btnShowHide_clicked();

private:
    void logIn();

    void applyPasswordVisibility();
    void stopSpinner();

    Ui::LoginView *ui;
    PressGuard loginPress;
    QMovie *spinner;
    bool passwordVisible = false;
};
