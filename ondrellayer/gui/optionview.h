/*
 * Declares the option menu panel. HomeView connects each signal: the open-view signals switch
 * panels, openPolicyView opens the policy link, and openLoginView is passed on as HomeView's own
 * signal.
 */
#pragma once

#include <QWidget>

namespace Ui {
class OptionView;
}

// The option menu: account, devices, password change, support, policy, logout.
class OptionView : public QWidget
{
    Q_OBJECT

public:
    explicit OptionView(QWidget *parent = nullptr);
    ~OptionView() override;

signals:
    // Emitted by the close button.
    void openServerView();
    void openAccountView();
    void openDeviceView();
    void openChangePassView();
    void openSupportView();
    void openPolicyView();
    // Emitted after the stored logged-in flag is cleared.
    void openLoginView();

private slots:
    void on_btnClose_clicked();
    void on_btnAccount_clicked();
    void on_btnDevice_clicked();
    void on_btnChangePass_clicked();
    void on_btnSupport_clicked();
    void on_btnPolicy_clicked();
    void on_btnLogout_clicked();

private:
    Ui::OptionView *ui;
};
