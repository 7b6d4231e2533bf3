/*
 * The login page. logIn runs through loginPress and first checks the fields. It then calls login()
 * and getServerList() synchronously while a spinner shows, and emits openHomePage only when both
 * succeed. The fields are prefilled from the stored credentials.
 */
#include "loginview.h"
#include "ui_loginview.h"

#include "backendclient.h"
#include "messagebox.h"
#include "settingsstore.h"

#include <QDebug>
#include <QMovie>

LoginView::LoginView(QWidget *parent)
    : QWidget(parent)
    , ui(new Ui::LoginView)
    , spinner(new QMovie(QStringLiteral(":/img/images/spinner.gif")))
{
    ui->setupUi(this);
    ui->lblSpinner->setMovie(spinner);
    ui->lblSpinner->hide();
    ui->editEmail->setAttribute(Qt::WA_MacShowFocusRect, false);
    ui->editPass->setAttribute(Qt::WA_MacShowFocusRect, false);
    resetCredentials();
    applyPasswordVisibility();
}

LoginView::~LoginView()
{
    delete ui;
    delete spinner;
}

void LoginView::resetCredentials()
{
    ui->editEmail->setText(SettingsStore::getUsername());
    ui->editPass->setText(SettingsStore::getPassword());
}

void LoginView::on_btnLogin_clicked()
{
    loginPress.run([this] { logIn(); });
}

void LoginView::logIn()
{
    const QString username = ui->editEmail->text();
    const QString password = ui->editPass->text();
    if (!credentialsEntered(username, password))
        return;

    ui->lblSpinner->show();
    spinner->start();
    const ApiResult account = login(username, password);
    qDebug() << account;
    // value() gives an empty string for a missing element, so a short result counts as a failure
    // instead of an out-of-range access.
    if (account.value(0) != QLatin1String("success")) {
        stopSpinner();
        showMessage(account.value(1));
        return;
    }

    // If this fails, the user stays on this page with its message, even though login() has already
    // stored the logged-in state and the credentials.
    const ApiResult servers = getServerList();
    qDebug() << servers;
    stopSpinner();
    if (servers.value(0) == QLatin1String("success"))
        emit openHomePage();
    else
        showMessage(servers.value(1));
}

void LoginView::on_btnShowHide_clicked()
{
    passwordVisible = !passwordVisible;
    applyPasswordVisibility();
}

// The icon names what the next click does: "show" while hidden, "hide" while shown.
void LoginView::applyPasswordVisibility()
{
    ui->btnShowHide->setIcon(QIcon(passwordVisible ? QStringLiteral(":/img/images/icon_hide.png")
                                                   : QStringLiteral(":/img/images/icon_show.png")));
    ui->editPass->setEchoMode(passwordVisible ? QLineEdit::Normal : QLineEdit::Password);
    ui->btnShowHide->setIconSize(QSize(16, 16));
}

void LoginView::stopSpinner()
{
    spinner->stop();
    ui->lblSpinner->hide();
}
