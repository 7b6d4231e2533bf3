/*
 * Builds one server row from its JSON record: name, a flag chosen by the numeric country code, a
 * favourite star, and a selection mark set when the id equals the stored active server id. The
 * star is handled by an event filter on its label, which toggles the favourite in the settings
 * store, swaps the picture and emits refreshServerList. The selection mark is read only at
 * construction, so it changes only when the row is made again.
 */
#include "treechildview.h"
#include "ui_treechildview.h"

#include "countrydata.h"
#include "picture.h"
#include "settingsstore.h"

#include <QEvent>
#include <QPainter>
#include <QStyleOption>

namespace {
const QString kFavouriteFill = QStringLiteral(":/img/images/icon_favourite_fill.png");
const QString kFavouriteOutline = QStringLiteral(":/img/images/icon_favourite_outline.png");
}

TreeChildView::TreeChildView(const QJsonObject &record, QWidget *parent)
    : QWidget(parent)
    , ui(new Ui::TreeChildView)
    , server(record)
{
    ui->setupUi(this);
    const int id = server.value("id").toInt();
    ui->lblChildName->setText(server.value("name").toString());
    // The country code is converted from string to int; a non-numeric code gives 0.
    showPicture(ui->lblFlag, flagPath(server.value("country_code").toString().toInt()));
    showPicture(ui->lblFavButton, SettingsStore::isFavourite(id) ? kFavouriteFill : kFavouriteOutline);
    showPicture(ui->lblSelectButton, id == SettingsStore::getActiveServerID()
                                         ? QStringLiteral(":/img/images/icon_radio_selected.png")
                                         : QStringLiteral(":/img/images/icon_radio_unselected.png"));
    ui->lblFavButton->installEventFilter(this);
}

TreeChildView::~TreeChildView()
{
    delete ui;
}

QJsonObject TreeChildView::serverRecord() const
{
    return server;
}

bool TreeChildView::eventFilter(QObject *watched, QEvent *event)
{
    // Both halves of a click on the star stay here, so the tree never sees a row click.
    if (event->type() == QEvent::MouseButtonRelease && watched == ui->lblFavButton) {
        toggleFavourite();
        return true;
    }
    if (event->type() == QEvent::MouseButtonPress)
        return watched == ui->lblFavButton;
    return false;
}

void TreeChildView::paintEvent(QPaintEvent *event)
{
    // Lets a style sheet paint the row's background.
    QStyleOption option;
    option.initFrom(this);
    QPainter painter(this);
    style()->drawPrimitive(QStyle::PE_Widget, &option, &painter, this);
    QWidget::paintEvent(event);
}

void TreeChildView::toggleFavourite()
{
    const int id = server.value("id").toInt();
    // The stored state, not the picture shown, decides which way the toggle goes.
    if (SettingsStore::isFavourite(id)) {
        SettingsStore::removeFavourite(id);
        showPicture(ui->lblFavButton, kFavouriteOutline);
    } else {
        SettingsStore::addFavourite(id);
        showPicture(ui->lblFavButton, kFavouriteFill);
    }
    emit refreshServerList();
}
