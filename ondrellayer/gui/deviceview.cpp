/*
 * Lists the devices registered to the account, fetching them again each time the view is shown.
 * Every row is a TreeChildDeviceView whose delete request comes back to removeDeviceWithID.
 */
#include "deviceview.h"
#include "ui_deviceview.h"

#include "backendclient.h"
#include "jsonlist.h"
#include "messagebox.h"
#include "settingsstore.h"
#include "treechilddeviceview.h"

#include <QDebug>
#include <QJsonObject>
#include <QMovie>
#include <QTimer>

DeviceView::DeviceView(QWidget *parent)
    : QWidget(parent)
    , ui(new Ui::DeviceView)
{
    ui->setupUi(this);
    spinner = new QMovie(QStringLiteral(":/img/images/spinner.gif"), QByteArray(), this);
    ui->lblSpinner->setMovie(spinner);
    ui->lblSpinner->hide();
}

DeviceView::~DeviceView()
{
    delete ui;
}

void DeviceView::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // A zero timer defers the fetch, so the view is shown before the blocking call starts.
    QTimer::singleShot(0, this, &DeviceView::refresh);
}

void DeviceView::refresh()
{
    ui->lblSpinner->show();
    spinner->start();
    // Waits for the reply while the spinner is visible.
    const ApiResult result = getDevices();
    qDebug() << result;
    spinner->stop();
    ui->lblSpinner->hide();

    // On failure the earlier rows stay and the service's message is shown.
    if (result.value(0) != QLatin1String("1")) {
        showMessage(result.value(1));
        return;
    }

    ui->twDevice->clear();
    // The rows come from the DeviceData that getDevices just stored, not from the result pair.
    const QJsonArray devices = jsonArrayFromText(SettingsStore::getDeviceData());
    for (const QJsonValue &device : devices) {
        auto *item = new QTreeWidgetItem(ui->twDevice);
        auto *row = new TreeChildDeviceView(device.toObject(), ui->twDevice);
        connect(row, &TreeChildDeviceView::deleteDeviceWithID, this, &DeviceView::removeDeviceWithID);
        ui->twDevice->setItemWidget(item, 0, row);
    }
    ui->lblConnectedDevice->setText(QStringLiteral("Connected Device - ") + QString::number(devices.size()));
}

void DeviceView::on_btnBack_clicked()
{
    emit openOptionView();
}

void DeviceView::removeDeviceWithID(const QString &udid)
{
    // The service offers no removal request; the box names the device.
    showMessage(udid);
}
