/*
 * Runs the only window's stack of five full-window pages, indexed in Page order. Page signals lead
 * to showPage, which sets a teal background for the splash page and white for every other page.
 * fitFormFonts runs once over the whole tree after all pages exist. Connection status changes are
 * passed on to the tray.
 */
#include "mainview.h"
#include "ui_mainview.h"

#include "connectiontray.h"
#include "emailconfirmview.h"
#include "formfonts.h"
#include "gatewayconnection.h"
#include "homeview.h"
#include "loginview.h"
#include "pagestack.h"
#include "resetpassview.h"
#include "splashview.h"
#include "status.h"
#include "vpnconnection.h"

namespace {
// Must follow the order of the addPage calls below.
enum Page { SplashPage, LoginPage, HomePage, ResetPage, EmailConfirmPage };
const char teal[] = "QStackedWidget{background:#058BAA;}";
const char white[] = "QStackedWidget{background:#FFFFFF;}";
} // namespace

MainView::MainView(QWidget *parent)
    : QWidget(parent)
    , ui(new Ui::MainView)
{
    ui->setupUi(this);

    QStackedWidget *pages = ui->stackedWidget;
    // Opens on the splash page. Its background is set while the stack is empty:
    // set later, it would restyle every widget of every page once more.
    goToSplashView();
    // The call order gives each page the index that Page names.
    auto *splash = addPage<SplashView>(pages, "splash");
    auto *login = addPage<LoginView>(pages, "login");
    auto *home = addPage<HomeView>(pages, "home"); // first use of the connection controller
    auto *reset = addPage<ResetPassView>(pages, "reset");
    auto *emailConfirm = addPage<EmailConfirmView>(pages, "emailConfirm");

    // Runs after every page is added, so each page's form is fitted in this one pass.
    fitFormFonts(this);

    // The tray's Connect starts the stored gateway; no backend call is involved.
    tray = new ConnectionTray(this, [] { startGatewayConnection(); });

    connect(splash, &SplashView::openLoginView, this, &MainView::goToLoginView);
    connect(splash, &SplashView::openHomeView, this, &MainView::goToHomeView);
    connect(login, &LoginView::openHomeView, this, &MainView::goToHomeView);
    connect(home, &HomeView::openLoginView, this, &MainView::goToLoginView);
    connect(login, &LoginView::openResetView, this, &MainView::goToResetView);
    connect(reset, &ResetPassView::openLoginView, this, &MainView::goToLoginView);
    connect(reset, &ResetPassView::openEmailConfirmView, this, &MainView::goToEmailConfirmView);
    connect(emailConfirm, &EmailConfirmView::openLoginView, this, &MainView::goToLoginView);
    // Queued like HomeView's connection, so the tray sees the same status sequence on a later
    // event-loop pass.
    connect(VPNConnection::instance().get(), &VPNConnection::statusChanged, this, &MainView::onStatusChanged,
            Qt::QueuedConnection);
}

MainView::~MainView()
{
    delete ui;
}

void MainView::showPage(int index, const char *background)
{
    // The background is set before the index changes.
    ui->stackedWidget->setStyleSheet(QString::fromLatin1(background));
    ui->stackedWidget->setCurrentIndex(index);
}

void MainView::goToSplashView()
{
    showPage(SplashPage, teal);
}

void MainView::goToLoginView()
{
    showPage(LoginPage, white);
}

void MainView::goToHomeView()
{
    showPage(HomePage, white);
}

void MainView::goToResetView()
{
    showPage(ResetPage, white);
}

void MainView::goToEmailConfirmView()
{
    showPage(EmailConfirmPage, white);
}

void MainView::onStatusChanged(int state)
{
    tray->onStatusChanged(state);
}
