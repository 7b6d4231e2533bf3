/*
 * The splash page steps the progress bar by calling startProgress again every 50 ms until counter
 * passes 99. It then calls fetchRemoteConfig. On failure it shows the outcome and starts a new
 * fill from zero. On success it opens the home or login page, according to the stored logged-in
 * flag.
 */
#include "splashview.h"
#include "ui_splashview.h"

#include "backendclient.h"
#include "densepicture.h"
#include "messagebox.h"
#include "settingsstore.h"

#include <QTimer>

SplashView::SplashView(QWidget *parent)
    : QWidget(parent)
    , ui(new Ui::SplashView)
{
    ui->setupUi(this);
    useLargePictureOnDenseScreens(ui->lblLogo, QStringLiteral(":/img/images/logo_white@4x.png"));
    counter = 0;
    startProgress();
}

SplashView::~SplashView()
{
    delete ui;
}

void SplashView::startProgress()
{
    ui->progressBar->setValue(counter);
    // Counter values 0 to 100 are shown, with 100 waits of 50 ms between them, about five seconds,
    // before the fetch.
    if (counter <= 99) {
        ++counter;
        QTimer::singleShot(50, this, &SplashView::startProgress);
        return;
    }

    const QString outcome = fetchRemoteConfig();
    if (outcome != QLatin1String("Success")) {
        showMessage(outcome);
        counter = 0;
        // Each failure costs another full fill before the next fetch.
        startProgress();
        return;
    }
    if (SettingsStore::getIsLoggedIn())
        emit openHomeView();
    else
        emit openLoginView();
}
