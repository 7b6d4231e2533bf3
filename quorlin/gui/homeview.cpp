#include "homeview.h"
#include "ui_homeview.h"

#include "picture.h"
#include "serverview.h"
#include "settingsview.h"

#include <QDebug>
#include <QIcon>
#include <QTimer>

namespace {
const char *const kTabSelected = "QPushButton{background:#4BE5B3; border-radius: 5px; color:#131313;}";
const char *const kTabUnselected = "QPushButton{background:transparent;}";
}

HomeView::HomeView(QWidget *parent)
    : QWidget(parent)
    , ui(new Ui::HomeView)
{
    ui->setupUi(this);
    selectTab(0);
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
    QTimer::singleShot(0, this, &HomeView::refreshActiveServer);
}

void HomeView::onStatusChanged(int state)
{
    switch (state) {
    case 1:
        status = 1;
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
}

void HomeView::refreshActiveServer()
{
}

void HomeView::showProtectedIp()
{
}

void HomeView::showUnprotectedIp()
{
}

void HomeView::onServerChosen()
{
    refreshActiveServer();
}
