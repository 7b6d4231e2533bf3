/*
 * Declares the reset page. MainView connects openLoginView to the login page and
 * openEmailConfirmView to the confirmation page.
 */
#pragma once

#include "pressguard.h"

#include <QWidget>

namespace Ui {
class ResetPassView;
}

// Asks the service to mail a password-reset link.
class ResetPassView : public QWidget
{
    Q_OBJECT

public:
    explicit ResetPassView(QWidget *parent = nullptr);
    ~ResetPassView() override;

signals:
    void openLoginView();
    void openEmailConfirmView();

private slots:
    void on_btnSend_clicked();
    void on_btnBack_clicked();

private:
    void sendResetMail();

    Ui::ResetPassView *ui;
    // Wraps each Send click.
    PressGuard sendPress;
};
