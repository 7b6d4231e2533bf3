/*
 * Shows the company and shared gateway lists, built from two JSON bundles in SettingsStore. The
 * lists are rebuilt on construction, on every show, on redraw and after a choice. Each row is a
 * TreeChildServerView that keeps its record. A click goes to chooseRowOf: it takes the current
 * row, asks choiceCheck, stores the row's ip_id, rebuilds the lists so the dot moves, then emits
 * connectVPNFromServerPage.
 */
#include "serverview.h"
#include "ui_serverview.h"

#include "jsonlist.h"
#include "settingsstore.h"
#include "treechildserverview.h"

#include <QJsonObject>

namespace {
// clear() deletes the old items with their row widgets. Each record gets one item, and a value
// that is not an object becomes an empty record.
void fillList(QTreeWidget *list, const QJsonArray &records)
{
    list->clear();
    for (const QJsonValue &value : records) {
        auto *item = new QTreeWidgetItem(list);
        list->setItemWidget(item, 0, new TreeChildServerView(value.toObject(), list));
    }
}
} // namespace

ServerView::ServerView(QWidget *parent)
    : QWidget(parent)
    , ui(new Ui::ServerView)
{
    ui->setupUi(this);
    ui->lblCompanyName->setText(SettingsStore::getCompanyName());
    rebuildLists();
    // The handlers read currentItem, not the clicked index.
    connect(ui->twCompany, &QTreeWidget::clicked, this, &ServerView::onCompanyItemClicked);
    connect(ui->twShared, &QTreeWidget::clicked, this, &ServerView::onSharedItemClicked);
}

ServerView::~ServerView()
{
    delete ui;
}

void ServerView::setChoiceCheck(std::function<bool()> check)
{
    choiceCheck = std::move(check);
}

void ServerView::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // Runs on every show, so the name and lists follow the stored settings.
    ui->lblCompanyName->setText(SettingsStore::getCompanyName());
    rebuildLists();
}

void ServerView::on_btnMenu_clicked()
{
    emit openOptionView();
}

void ServerView::onCompanyItemClicked(const QModelIndex &)
{
    chooseRowOf(ui->twCompany);
}

void ServerView::onSharedItemClicked(const QModelIndex &)
{
    chooseRowOf(ui->twShared);
}

void ServerView::redraw()
{
    rebuildLists();
}

void ServerView::rebuildLists()
{
    fillList(ui->twCompany, jsonArrayFromText(SettingsStore::getCompanyBundle()));
    fillList(ui->twShared, jsonArrayFromText(SettingsStore::getSharedBundle()));
}

void ServerView::chooseRowOf(QTreeWidget *list)
{
    QTreeWidgetItem *item = list->currentItem();
    auto *row = item ? qobject_cast<TreeChildServerView *>(list->itemWidget(item, 0)) : nullptr;
    // With no current row, or a check that returns false, nothing is stored and no signal is sent;
    // with no check set, every choice passes.
    if (!row || (choiceCheck && !choiceCheck()))
        return;
    // Read the id before the rebuild destroys the row.
    SettingsStore::setActiveServerID(row->gatewayRecord().value(QLatin1String("ip_id")).toInt());
    // The rebuild comes before the signal, so the dot already marks the new gateway when the
    // connection starts.
    rebuildLists();
    emit connectVPNFromServerPage();
}
