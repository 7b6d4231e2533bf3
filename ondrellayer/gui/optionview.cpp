/*
 * Runs the menu panel: each button emits one navigation signal. Only logout changes state,
 * clearing the stored logged-in flag before signalling.
 */
#include "optionview.h"
#include "ui_optionview.h"

#include "settingsstore.h"

OptionView::OptionView(QWidget *parent)
    : QWidget(parent)
    , ui(new Ui::OptionView)
{
    ui->setupUi(this);
}

OptionView::~OptionView()
{
    delete ui;
}

void OptionView::on_btnClose_clicked()
{
    // Close returns to the gateway list.
    emit openServerView();
}

void OptionView::on_btnAccount_clicked()
{
    emit openAccountView();
}

void OptionView::on_btnDevice_clicked()
{
    emit openDeviceView();
}

void OptionView::on_btnChangePass_clicked()
{
    emit openChangePassView();
}

void OptionView::on_btnSupport_clicked()
{
    emit openSupportView();
}

void OptionView::on_btnPolicy_clicked()
{
    emit openPolicyView();
}

void OptionView::on_btnLogout_clicked()
{
    // Credentials, gateways and a running tunnel stay as they are.
    SettingsStore::setIsLoggedIn(false);
    emit openLoginView();
}
