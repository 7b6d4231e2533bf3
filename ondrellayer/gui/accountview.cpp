/*
 * Shows the stored username as the account's e-mail address.
 */
#include "accountview.h"
#include "ui_accountview.h"

#include "settingsstore.h"

AccountView::AccountView(QWidget *parent)
    : QWidget(parent)
    , ui(new Ui::AccountView)
{
    ui->setupUi(this);
    ui->lblEmail->setText(SettingsStore::getUsername());
}

AccountView::~AccountView()
{
    delete ui;
}

// The address is read again at every show, so a later login appears without rebuilding the view.
void AccountView::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    ui->lblEmail->setText(SettingsStore::getUsername());
}

void AccountView::on_btnBack_clicked()
{
    emit openOptionView();
}
