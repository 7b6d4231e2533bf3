/*
 * Runs the login page. Its fields are filled from the stored username and password. A Login click
 * runs logIn through loginPress. logIn calls login() directly, with the spinner shown around the
 * call. A first result entry of "1" opens the home page; any other result shows its second entry.
 */
#include "loginview.h"
#include "ui_loginview.h"

#include "backendclient.h"
#include "densepicture.h"
#include "links.h"
#include "messagebox.h"
#include "passwordreveal.h"
#include "settingsstore.h"

#include <QDebug>
#include <QMovie>
#include <QUrl>

LoginView::LoginView(QWidget *parent)
    : QWidget(parent)
    , ui(new Ui::LoginView)
{
    ui->setupUi(this);
    useLargePictureOnDenseScreens(ui->label, QStringLiteral(":/img/images/logo_with_text@4x.png"));
    spinner = new QMovie(QStringLiteral(":/img/images/spinner.gif"), QByteArray(), this);
    ui->lblSpinner->setMovie(spinner);
    ui->lblSpinner->hide();
    ui->leEmail->setAttribute(Qt::WA_MacShowFocusRect, false);
    ui->lePass->setAttribute(Qt::WA_MacShowFocusRect, false);
    ui->leEmail->setText(SettingsStore::getUsername());
    ui->lePass->setText(SettingsStore::getPassword());
    setPasswordVisible(ui->lePass, ui->btnShowHide, passwordVisible);
    // The button shows only the host part of the website URL.
    ui->btnWebsite->setText(QUrl(QStringLiteral(ONDRELLAYER_WEBSITE_URL)).host());
}

LoginView::~LoginView()
{
    delete ui;
}

void LoginView::on_btnLogin_clicked()
{
    loginPress.run([this] { logIn(); });
}

void LoginView::logIn()
{
    const QString email = ui->leEmail->text();
    const QString password = ui->lePass->text();
    // Nothing is sent when credentialsEntered rejects the input.
    if (!credentialsEntered(email, password))
        return;

    ui->lblSpinner->show();
    spinner->start();
    const ApiResult result = login(email, password);
    qDebug() << result;
    spinner->stop();
    ui->lblSpinner->hide();

    // value() returns an empty string for a missing entry, so a short result shows an empty
    // message.
    if (result.value(0) == QLatin1String("1"))
        emit openHomeView();
    else
        showMessage(result.value(1));
}

void LoginView::on_btnForget_clicked()
{
    emit openResetView();
}

void LoginView::on_btnWebsite_clicked()
{
    openLink(QStringLiteral(ONDRELLAYER_WEBSITE_URL));
}

void LoginView::on_btnShowHide_clicked()
{
    passwordVisible = !passwordVisible;
    setPasswordVisible(ui->lePass, ui->btnShowHide, passwordVisible);
}
