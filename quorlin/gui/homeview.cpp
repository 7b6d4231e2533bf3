/*
 * Drives the home page from the connection's status signal. onStatusChanged records the state and
 * updates the label, the button icon and the indicator, then refreshes the public address a second
 * later. Connect presses go through toggleConnection, guarded by ConnectGuard. Choosing a server
 * while connected disconnects with reconnectPending set, and showUnprotectedIp connects again once
 * the tunnel is down.
 */
#include "homeview.h"
#include "ui_homeview.h"

#include "picture.h"
#include "serverview.h"
#include "settingsview.h"

#include "apiresult.h"
#include "backendclient.h"
#include "connectguard.h"
#include "countrydata.h"
#include "publicaddresslabel.h"
#include "serverconnect.h"
#include "settingsstore.h"
#include "startup.h"
#include "vpnconnection.h"

#include <QDebug>
#include <QJsonObject>
#include <QIcon>
#include <QTimer>

namespace {
const char *const kTabSelected = "QPushButton{background:#4BE5B3; border-radius: 5px; color:#131313;}";
const char *const kTabUnselected = "QPushButton{background:transparent;}";

// One text shown to the user for each FailureReason, passed to explainEndedAttempts.
const AttemptEndTexts kAttemptEndTexts{
    {FailureReason::Certificate, QStringLiteral("Server Certificate Not Accepted. Please Login Again To Refresh The "
                                                "Server List")},
    {FailureReason::Authentication, QStringLiteral("Login Not Accepted By Server. Please Login Again Or Contact "
                                                   "Support")},
    {FailureReason::Unreachable, QStringLiteral("Server Could Not Be Reached. Please Try Another Server")},
    {FailureReason::NoInternet, QStringLiteral("No Internet Connection. Please Check Your Internet Connection And "
                                               "Try Again")},
    {FailureReason::Handshake, QStringLiteral("Secure Connection To Server Failed. Please Try Another Server")},
    {FailureReason::Unknown, QStringLiteral("Server Did Not Respond In Time. Please Try Another Server")},
};
}

HomeView::HomeView(QWidget *parent)
    : QWidget(parent)
    , ui(new Ui::HomeView)
{
    ui->setupUi(this);
    publicAddress = std::make_unique<PublicAddressLabel>(ui->lblPublicIP);
    // Opens on the server list, with its tab highlighted.
    selectTab(0);
    // Queued, so the slot runs from this object's event loop even when the signal is emitted on
    // another thread.
    connect(VPNConnection::instance().get(), &VPNConnection::statusChanged, this, &HomeView::onStatusChanged,
            Qt::QueuedConnection);
    explainEndedAttempts(this, kAttemptEndTexts);
    connect(ui->server, &ServerView::connectVPNFromServerPage, this, &HomeView::onServerChosen);
    connect(ui->settings, &SettingsView::openLoginPage, this, &HomeView::goToLoginPage);
}

HomeView::~HomeView()
{
    delete ui;
}

void HomeView::goToLoginPage()
{
    emit openLoginPage();
}

void HomeView::goToServerPage()
{
    ui->stackedWidget->setCurrentIndex(0);
}

void HomeView::goToSettingsPage()
{
    ui->stackedWidget->setCurrentIndex(1);
}

void HomeView::selectTab(int page)
{
    ui->stackedWidget->setCurrentIndex(page);
    ui->btnServerList->setStyleSheet(page == 0 ? kTabSelected : kTabUnselected);
    ui->btnSettings->setStyleSheet(page == 1 ? kTabSelected : kTabUnselected);
}

void HomeView::on_btnServerList_clicked()
{
    selectTab(0);
}

void HomeView::on_btnSettings_clicked()
{
    selectTab(1);
}

void HomeView::on_btnConnect_clicked()
{
    toggleConnection();
}

void HomeView::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // Re-read on every show, after the show event has returned.
    QTimer::singleShot(0, this, &HomeView::refreshActiveServer);
    if (!addressShown) {
        // The form carries no address of its own: look it up once the page is first on screen.
        addressShown = true;
        QTimer::singleShot(0, this, [this] {
            // Uses the state at the moment the lookup runs; 2 is the connected state set by
            // onStatusChanged.
            showAddress(status == 2 ? tr("Protected IP : ") : tr("Unprotected IP : "));
        });
    }
}

void HomeView::onStatusChanged(int state)
{
    // Any state other than 0, 1 and 2 is ignored and leaves status unchanged.
    switch (state) {
    case 1:
        status = 1;
        // A new attempt (from here or the tray) supersedes a reconnect still waiting.
        reconnectPending = false;
        ui->lblConnect->setText(tr("Connecting"));
        break;
    case 2:
        status = 2;
        ui->lblConnect->setText(tr("VPN Connected"));
        ui->btnConnect->setIcon(QIcon(QStringLiteral(":/img/images/img_connected.png")));
        showPicture(ui->lblStatus, QStringLiteral(":/img/images/icon_radio_selected.png"));
        QTimer::singleShot(1000, Qt::PreciseTimer, this, &HomeView::showProtectedIp);
        break;
    case 0:
        status = 0;
        ui->lblConnect->setText(tr("VPN Disconnected"));
        ui->btnConnect->setIcon(QIcon(QStringLiteral(":/img/images/img_disconnected.png")));
        showPicture(ui->lblStatus, QStringLiteral(":/img/images/icon_radio_unselected.png"));
        QTimer::singleShot(1000, Qt::PreciseTimer, this, &HomeView::showUnprotectedIp);
        break;
    default:
        break;
    }
}

void HomeView::toggleConnection()
{
    qDebug() << "Connect Button Pressed";
    // While connected, the button disconnects; while connecting (status 1), a press does nothing.
    if (status == 2) {
        VPNConnection::instance()->disconnect();
        return;
    }
    if (status != 0)
        return;
    // A press cancels any pending reconnect, so a later showUnprotectedIp will not connect again.
    reconnectPending = false;

    // Shared with the tray: a press while a server check waits, or while an attempt
    // exists, never reaches VPNConnection::connect a second time.
    ConnectGuard::instance().run([this] {
        ui->lblConnect->setText(tr("Checking Server"));
        // When this returns false, the label is set back to the disconnected text.
        if (!connectChosenServer())
            ui->lblConnect->setText(tr("VPN Disconnected"));
    });
}

void HomeView::refreshActiveServer()
{
    const int stored = SettingsStore::getActiveServerID();
    // Reading the id before and after chosenServer shows whether that call replaced it; if so, the
    // list view is refreshed to mark the new server.
    const QJsonObject record = chosenServer();
    // The box shows a server nobody picked: the list marks it too.
    if (SettingsStore::getActiveServerID() != stored)
        ui->server->searchQueryUpdated();
    // The country code is parsed as an integer for flagPath; a code that is not numeric gives 0.
    showPicture(ui->lblFlag, flagPath(record.value("country_code").toString().toInt()));
    ui->lblCountry->setText(record.value("group_name").toString());
    ui->lblCity->setText(record.value("name").toString());
}

void HomeView::showAddress(const QString &prefix)
{
    publicAddress->refresh(prefix);
}

void HomeView::showProtectedIp()
{
    showAddress(tr("Protected IP : "));
}

void HomeView::showUnprotectedIp()
{
    showAddress(tr("Unprotected IP : "));
    // Only while still down: a connect made meanwhile has already cleared it, and
    // must not be taken down by a reconnect meant for an older tunnel.
    if (reconnectPending && status == 0)
        toggleConnection();
    // Cleared in every case, so a pending reconnect covers one disconnect only.
    reconnectPending = false;
}

void HomeView::onServerChosen()
{
    refreshActiveServer();
    if (status == 2) {
        // Set before disconnect(true), so the flag is already in place when the queued status 0
        // arrives. In other states, choosing a server only updates the box.
        reconnectPending = true;
        VPNConnection::instance()->disconnect(true);
    }
}
