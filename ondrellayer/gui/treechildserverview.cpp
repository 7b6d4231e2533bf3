/*
 * Builds one gateway row: ipName as the label, and the selected dot when the record's ip_id equals
 * the stored active id. The dot is decided only here, so ServerView rebuilds its rows to move it.
 */
#include "treechildserverview.h"
#include "ui_treechildserverview.h"

#include "formfonts.h"
#include "settingsstore.h"

TreeChildServerView::TreeChildServerView(const QJsonObject &record, QWidget *parent)
    : QWidget(parent)
    , ui(new Ui::TreeChildServerView)
    , record(record)
{
    ui->setupUi(this);
    fitFormFonts(this);
    ui->lblServerName->setText(record.value(QLatin1String("ipName")).toString());
    // A missing ip_id reads as 0.
    const bool active = record.value(QLatin1String("ip_id")).toInt() == SettingsStore::getActiveServerID();
    ui->lblServerSelected->setPixmap(QPixmap(active ? QStringLiteral(":/img/images/icon_selected.png")
                                                    : QStringLiteral(":/img/images/icon_not_selected.png")));
}

TreeChildServerView::~TreeChildServerView()
{
    delete ui;
}
