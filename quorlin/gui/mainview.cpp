/*
 * Builds the single window: the splash, login and home pages go into one stacked widget, a tray
 * icon is created, and each page's navigation signals are wired to the slots that switch pages.
 * Switching to login or home also records the logged-in flag in the settings store, which the
 * splash page reads to choose its next page. Tunnel status changes from the connection controller
 * arrive queued and are passed on to the tray.
 */
#include "mainview.h"
#include "ui_mainview.h"

#include "connectguard.h"
#include "connectiontray.h"
#include "homeview.h"
#include "loginview.h"
#include "pagestack.h"
#include "serverconnect.h"
#include "settingsstore.h"
#include "splashview.h"
#include "vpnconnection.h"

MainView::MainView(QWidget *parent)
    : QWidget(parent)
    , ui(new Ui::MainView)
{
    ui->setupUi(this);

    // The go-to slots select pages by index 0, 1 and 2, so these three pages must be added in this
    // order.
    auto *splash = addPage<SplashView>(ui->stackedWidget, "splash");
    auto *login = addPage<LoginView>(ui->stackedWidget, "login");
    auto *home = addPage<HomeView>(ui->stackedWidget, "home"); // first use of the connection controller

    // The tray's Connect action calls connectChosenServer directly.
    tray = new ConnectionTray(this, [] { connectChosenServer(); }, QStringLiteral("System Doesn't Support Tray"));

    connect(splash, &SplashView::openHomePage, this, &MainView::goToHomePage);
    connect(splash, &SplashView::openLoginPage, this, &MainView::goToLoginPage);
    connect(login, &LoginView::openHomePage, this, &MainView::goToHomePage);
    connect(home, &HomeView::openLoginPage, this, &MainView::goToLoginPage);
    // Queued, so the tray is updated from this thread's event loop whichever thread emits the
    // status.
    connect(VPNConnection::instance().get(), &VPNConnection::statusChanged, this, &MainView::onStatusChanged,
            Qt::QueuedConnection);

    // Showing the splash page starts its bootstrap fetch, which then asks for the home or login
    // page.
    goToSplashPage();
}

MainView::~MainView()
{
    delete ui;
}

void MainView::goToSplashPage()
{
    ui->stackedWidget->setCurrentIndex(0);
}

void MainView::goToLoginPage()
{
    SettingsStore::setIsLoggedIn(false);
    ui->stackedWidget->setCurrentIndex(1);
}

void MainView::goToHomePage()
{
    SettingsStore::setIsLoggedIn(true);
    ui->stackedWidget->setCurrentIndex(2);
}

void MainView::onStatusChanged(int state)
{
    tray->onStatusChanged(state);
}
