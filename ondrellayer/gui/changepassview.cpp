/*
 * Checks that both password fields are filled, then opens the service's change-password page. Each
 * eye button toggles the visibility of its own field independently of the other.
 */
#include "changepassview.h"
#include "ui_changepassview.h"

#include "links.h"
#include "messagebox.h"
#include "passwordreveal.h"
#include "settingsstore.h"

ChangePassView::ChangePassView(QWidget *parent)
    : QWidget(parent)
    , ui(new Ui::ChangePassView)
{
    ui->setupUi(this);
    ui->lePass->setAttribute(Qt::WA_MacShowFocusRect, false);
    ui->leConfirmPass->setAttribute(Qt::WA_MacShowFocusRect, false);
    // Brings both fields and their buttons in line with the hidden state the flags start in.
    setPasswordVisible(ui->lePass, ui->btnShowHide, passVisible);
    setPasswordVisible(ui->leConfirmPass, ui->btnConfirmShowHide, confirmPassVisible);
}

ChangePassView::~ChangePassView()
{
    delete ui;
}

void ChangePassView::on_btnBack_clicked()
{
    emit openOptionView();
}

void ChangePassView::on_btnShowHide_clicked()
{
    passVisible = !passVisible;
    setPasswordVisible(ui->lePass, ui->btnShowHide, passVisible);
}

void ChangePassView::on_btnConfirmShowHide_clicked()
{
    confirmPassVisible = !confirmPassVisible;
    setPasswordVisible(ui->leConfirmPass, ui->btnConfirmShowHide, confirmPassVisible);
}

void ChangePassView::on_btnChangePass_clicked()
{
    // The checks run in order, and only the first empty field is reported.
    if (ui->lePass->text().isEmpty()) {
        showMessage(QStringLiteral("Old Password Cannot Be Empty"));
        return;
    }
    if (ui->leConfirmPass->text().isEmpty()) {
        showMessage(QStringLiteral("New Password Cannot Be Empty"));
        return;
    }
    // No request changes the password; the service's own page does, when it gave us one.
    if (!openLink(SettingsStore::getChangePassURL())) {
        showMessage(QStringLiteral("Password change is not available"));
        return;
    }
    // The fields are cleared only after the page has opened.
    ui->lePass->clear();
    ui->leConfirmPass->clear();
}
