#pragma once

#include "pressguard.h"

#include <QWidget>

class QMovie;

namespace Ui {
class LoginView;
}

// E-mail and password login; registers this computer as one of the user's devices.
class LoginView : public QWidget
{
    Q_OBJECT

public:
    explicit LoginView(QWidget *parent = nullptr);
    ~LoginView() override;

signals:
    void openHomeView();
    void openResetView();

private slots:
    void on_btnLogin_clicked();
    void on_btnForget_clicked();
    void on_btnWebsite_clicked();
    void on_btnShowHide_clicked();

private:
    void logIn();

    Ui::LoginView *ui;
    PressGuard loginPress;
    QMovie *spinner;
    bool passwordVisible = false;
};
