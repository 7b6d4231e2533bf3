/*
 * Builds one device row from a record copied into the widget. It fits its own form fonts, shows
 * brand and model and then OS name and version, and the delete button emits the record's udid.
 */
#include "treechilddeviceview.h"
#include "ui_treechilddeviceview.h"

#include "formfonts.h"

namespace {
QString field(const QJsonObject &record, const char *key)
{
    // A missing or non-string key gives an empty string, so a label can show just the space
    // between two fields.
    return record.value(QLatin1String(key)).toString();
}
} // namespace

TreeChildDeviceView::TreeChildDeviceView(const QJsonObject &record, QWidget *parent)
    : QWidget(parent)
    , ui(new Ui::TreeChildDeviceView)
    , record(record)
{
    ui->setupUi(this);
    fitFormFonts(this);
    ui->lblDeviceName->setText(field(record, "brand") + QLatin1Char(' ') + field(record, "model"));
    ui->lblAppVersion->setText(field(record, "os_name") + QLatin1Char(' ') + field(record, "os_version"));
}

TreeChildDeviceView::~TreeChildDeviceView()
{
    delete ui;
}

void TreeChildDeviceView::on_btnDelete_clicked()
{
    // Emits the udid from the stored record.
    emit deleteDeviceWithID(field(record, "udid"));
}
