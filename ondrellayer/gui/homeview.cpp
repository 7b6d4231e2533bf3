/*
 * Runs the logged-in page. It builds six panels on a stack and turns their navigation signals into
 * index switches. It also drives the status and connect buttons from the connection's status,
 * which reaches onStatusChanged through a queued connection. The status field keeps the last state
 * seen and gates every connect or disconnect. Choosing a gateway while connected sets
 * reconnectPending: the disconnect runs first, and the Disconnected status that follows starts a
 * new connection. The public IP is refreshed after the first show and one second after each
 * connect or disconnect.
 */
#include "homeview.h"
#include "ui_homeview.h"

#include "accountview.h"
#include "changepassview.h"
#include "connectguard.h"
#include "deviceview.h"
#include "gatewayconnection.h"
#include "links.h"
#include "messagebox.h"
#include "optionview.h"
#include "pagestack.h"
#include "publicaddresslabel.h"
#include "serverview.h"
#include "settingsstore.h"
#include "startup.h"
#include "status.h"
#include "supportview.h"
#include "vpnconnection.h"

#include <QTimer>

namespace {
// Values must follow the order of the addPage calls in the constructor, because addPage gives
// indexes in call order.
enum Panel { ServerPanel, OptionPanel, AccountPanel, DevicePanel, ChangePassPanel, SupportPanel };

// Messages for each failure reason of an ended attempt, handed to explainEndedAttempts in the
// constructor.
const AttemptEndTexts kAttemptEndTexts{
    {FailureReason::Certificate, QStringLiteral("The gateway's certificate was not accepted. Log out and log in "
                                                "again to refresh your gateways")},
    {FailureReason::Authentication, QStringLiteral("The gateway did not accept your login. Log out and log in "
                                                   "again, or contact support")},
    {FailureReason::Unreachable, QStringLiteral("The gateway could not be reached. Check your internet connection "
                                                "or try another gateway")},
    {FailureReason::NoInternet, QStringLiteral("This computer is not connected to the internet. Check your internet "
                                               "connection and try again")},
    {FailureReason::Handshake, QStringLiteral("A secure connection to the gateway could not be made. Try another "
                                              "gateway or contact support")},
    {FailureReason::Unknown, QStringLiteral("The gateway did not answer in time. Try another gateway or contact "
                                            "support")},
};
} // namespace

HomeView::HomeView(QWidget *parent)
    : QWidget(parent)
    , ui(new Ui::HomeView)
{
    ui->setupUi(this);
    // Wraps the form's IP label; as a unique_ptr member it is destroyed with the view.
    publicAddress = std::make_unique<PublicAddressLabel>(ui->lblPublicIP);

    QStackedWidget *panels = ui->stackedWidget;
    // The call order fixes the indexes that Panel names. The name "server" is what onStatusChanged
    // looks up with findChild.
    auto *server = addPage<ServerView>(panels, "server");
    auto *option = addPage<OptionView>(panels, "option");
    auto *account = addPage<AccountView>(panels, "account");
    auto *device = addPage<DeviceView>(panels, "device");
    auto *changePass = addPage<ChangePassView>(panels, "changePass");
    auto *support = addPage<SupportView>(panels, "support");

    goToServerView();

    connect(server, &ServerView::openOptionView, this, &HomeView::goToOptionView);
    // ServerView asks this before storing a clicked gateway; during an attempt the answer is false
    // and the in-progress box is shown.
    server->setChoiceCheck([this] { return !refusedDuringAttempt(); });
    connect(server, &ServerView::connectVPNFromServerPage, this, &HomeView::onGatewayChosen);
    connect(option, &OptionView::openServerView, this, &HomeView::goToServerView);
    connect(option, &OptionView::openAccountView, this, &HomeView::goToAccountView);
    connect(option, &OptionView::openDeviceView, this, &HomeView::goToDeviceView);
    connect(option, &OptionView::openChangePassView, this, &HomeView::goToChangePassView);
    connect(option, &OptionView::openSupportView, this, &HomeView::goToSupportView);
    connect(option, &OptionView::openPolicyView, this, &HomeView::goToPolicyView);
    connect(option, &OptionView::openLoginView, this, &HomeView::goToLoginView);
    connect(account, &AccountView::openOptionView, this, &HomeView::goToOptionView);
    connect(device, &DeviceView::openOptionView, this, &HomeView::goToOptionView);
    connect(changePass, &ChangePassView::openOptionView, this, &HomeView::goToOptionView);
    connect(support, &SupportView::openOptionView, this, &HomeView::goToOptionView);
    // Queued, so a status change is handled on a later pass of this object's event loop, not
    // inside the emitter's call.
    connect(VPNConnection::instance().get(), &VPNConnection::statusChanged, this, &HomeView::onStatusChanged,
            Qt::QueuedConnection);
    explainEndedAttempts(this, kAttemptEndTexts);
}

HomeView::~HomeView()
{
    delete ui;
}

// The panel background is set again on every switch, before the index changes.
void HomeView::showPanel(int index)
{
    ui->stackedWidget->setStyleSheet(QStringLiteral("QStackedWidget{background:#F2F2F2;}"));
    ui->stackedWidget->setCurrentIndex(index);
}

void HomeView::goToServerView()
{
    showPanel(ServerPanel);
}

void HomeView::goToOptionView()
{
    showPanel(OptionPanel);
}

void HomeView::goToAccountView()
{
    showPanel(AccountPanel);
}

void HomeView::goToDeviceView()
{
    showPanel(DevicePanel);
}

void HomeView::goToChangePassView()
{
    showPanel(ChangePassPanel);
}

void HomeView::goToSupportView()
{
    showPanel(SupportPanel);
}

// The policy opens as an external link; no panel changes.
void HomeView::goToPolicyView()
{
    openLink(SettingsStore::getPolicyURL());
}

void HomeView::goToLoginView()
{
    emit openLoginView();
}

void HomeView::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // The form carries a sample address; put the real one there once the page is painted.
    if (!publicIPShown) {
        // The flag is set before scheduling, so later shows never query again; a zero-delay timer
        // runs after this event has returned.
        publicIPShown = true;
        QTimer::singleShot(0, this, &HomeView::refreshPublicIP);
    }
}

void HomeView::on_btnConnect_clicked()
{
    toggleConnection();
}

void HomeView::toggleConnection()
{
    // Connected means disconnect, telling the connection whether a reconnect will follow.
    // Otherwise a new attempt starts through ConnectGuard, unless one is already running.
    if (status == Connected)
        VPNConnection::instance()->disconnect(reconnectPending);
    else if (!refusedDuringAttempt())
        ConnectGuard::instance().run([] { startGatewayConnection(); });
}

bool HomeView::refusedDuringAttempt()
{
    if (status != Connecting)
        return false;
    // The box is handed over through inProgressBox so onStatusChanged can close it when the
    // attempt ends.
    showMessage(QStringLiteral("VPN connection is in progress"), &inProgressBox);
    return true;
}

void HomeView::onGatewayChosen()
{
    // Example: connected to gateway A, the user picks B. The flag is set and toggleConnection
    // disconnects; the Disconnected case clears the flag and connects again, now to B, which
    // ServerView stored before signalling.
    if (status == Connected)
        reconnectPending = true;
    toggleConnection();
}

void HomeView::showStatus(const QString &statusText, const QString &statusPicture,
                          const QString &connectText, const QString &connectPicture)
{
    ui->btnStatus->setText(statusText);
    ui->btnStatus->setIcon(QIcon(statusPicture));
    ui->btnStatus->setIconSize(QSize(24, 24));
    // An empty connect text leaves the connect button as it was; the Connecting case relies on
    // this.
    if (connectText.isEmpty())
        return;
    ui->btnConnect->setText(connectText);
    ui->btnConnect->setIcon(QIcon(connectPicture));
    ui->btnConnect->setIconSize(QSize(24, 24));
}

void HomeView::onStatusChanged(int state)
{
    // The box speaks of the attempt: once it has ended, the box would tell the user something untrue.
    if ((state == Connected || state == Disconnected) && inProgressBox)
        inProgressBox->close();
    switch (state) {
    case Connecting:
        status = Connecting;
        // A connect without a chosen gateway has just chosen one.
        ui->stackedWidget->findChild<ServerView *>(QStringLiteral("server"))->redraw();
        showStatus(QStringLiteral("Connecting"), QStringLiteral(":/img/images/img_disconnected.png"), QString(),
                   QString());
        break;
    case Connected:
        status = Connected;
        showStatus(QStringLiteral("Connected"), QStringLiteral(":/img/images/img_connected.png"),
                   QStringLiteral("Disonnect"), QStringLiteral(":/img/images/icon_connected.png"));
        // The IP is read again one second after the state change.
        QTimer::singleShot(1000, this, &HomeView::refreshPublicIP);
        break;
    case Disconnected:
        status = Disconnected;
        showStatus(QStringLiteral("Not Connected"), QStringLiteral(":/img/images/img_disconnected.png"),
                   QStringLiteral("Connect"), QStringLiteral(":/img/images/icon_disconnected.png"));
        QTimer::singleShot(1000, this, &HomeView::refreshPublicIP);
        // The flag is cleared before toggleConnection, so this status can start at most one new
        // attempt.
        if (reconnectPending) {
            reconnectPending = false;
            toggleConnection();
        }
        break;
    default:
        break;
    }
}

void HomeView::refreshPublicIP()
{
    publicAddress->refresh(QStringLiteral("Public IP : "));
}
