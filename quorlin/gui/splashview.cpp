#include "splashview.h"
#include "ui_splashview.h"

#include "backendclient.h"
#include "densepicture.h"
#include "messagebox.h"
#include "settingsstore.h"

#include <QDebug>
#include <QMovie>
#include <QTimer>

SplashView::SplashView(QWidget *parent)
    : QWidget(parent)
    , ui(new Ui::SplashView)
    , spinner(new QMovie(QStringLiteral(":/img/images/spinner.gif")))
{
    ui->setupUi(this);
    useLargePictureOnDenseScreens(ui->lblIntroImage, QStringLiteral(":/img/images/img_splash_background@2x.png"));
    ui->lblSpinner->setMovie(spinner);
    ui->lblSpinner->hide();
}

SplashView::~SplashView()
{
    delete ui;
    delete spinner;
}

void SplashView::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // Paint the page first; the fetch waits in a nested event loop.
    QTimer::singleShot(0, this, &SplashView::runBootstrap);
}

void SplashView::runBootstrap()
{
    // The window can be hidden and shown again while a run waits (for the
    // network or in the Retry box): that show must not start a second run.
    if (running)
        return;
    running = true;
    for (;;) {
        ui->lblSpinner->show();
        spinner->start();
        const QString text = fetchRemoteConfig();
        spinner->stop();
        ui->lblSpinner->hide();

        if (text == QLatin1String("Success")) {
            running = false;
            if (SettingsStore::getIsLoggedIn())
                emit openHomePage();
            else
                emit openLoginPage();
            return;
        }
        if (!showRetryBox(text))
            break;
    }
    running = false;
}

bool SplashView::showRetryBox(const QString &text)
{
    if (showMessage(text, QMessageBox::Retry) != QMessageBox::Retry)
        return false;
    qDebug("Retry Pressed");
    return true;
}
