#pragma once

#include <QByteArray>
#include <QPair>
#include <QString>

// (brand, model) of this computer, sent with the login to register the device.
using DeviceInfo = QPair<QString, QString>;

// Runs "wmic" on Windows; elsewhere reads the DMI folder. ("Unknown", "Unknown") when nothing is known.
DeviceInfo readDeviceInfo();

// Reads the two-column table "wmic computersystem get manufacturer,model" prints.
DeviceInfo parseDeviceInfo(const QByteArray &output);

// The same table built from the DMI files "sys_vendor" and "product_name" of `folder`;
// empty when the folder holds neither.
QByteArray dmiDeviceTable(const QString &folder);

// Where readDeviceInfo looks for DMI data on Linux; tests point it at a fixture.
QString deviceInfoFolder();
void setDeviceInfoFolder(const QString &folder);
