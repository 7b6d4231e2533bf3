/*
 * Shows the server list as a tree rebuilt from ServerCatalogue::arrange for the current tab and
 * search text. Every rebuild clears the tree and stores each row's kind and JSON record in item
 * data roles. Row widgets are made lazily by showVisibleRows when rows enter the viewport, on
 * scrolling, expanding, collapsing or resizing. Each show refetches the list after the page paints
 * and rebuilds around the fetch. Clicking a server row stores it as the active server, rebuilds
 * and asks for a connection; clicking a group row toggles it.
 */
#include "serverview.h"
#include "ui_serverview.h"

#include "backendclient.h"
#include "servercatalogue.h"
#include "settingsstore.h"
#include "treechildview.h"
#include "treeparentview.h"

#include <QDebug>
#include <QJsonArray>
#include <QJsonObject>
#include <QScrollBar>
#include <QTimer>

namespace {
// Item data roles: the kind is 1 for a server row and 0 for a group row; the record role holds the
// row's JSON object, from which its widget is made.
const int kRowKindRole = Qt::UserRole + 1;
const int kRowRecordRole = Qt::UserRole + 2;
const char *const kTabSelected = "QPushButton{background:#5C5C5C;border-radius: 5px;color:#FFFFFF;}";
const char *const kTabUnselected = "QPushButton{background:transparent;border-radius: 5px;color:#5C5C5C;}";
}

ServerView::ServerView(QWidget *parent)
    : QWidget(parent)
    , ui(new Ui::ServerView)
{
    ui->setupUi(this);
    ui->editSearch->setAttribute(Qt::WA_MacShowFocusRect, false);
    ui->treeWidget->viewport()->setCursor(Qt::PointingHandCursor);
    connect(ui->editSearch, &QLineEdit::textChanged, this, &ServerView::searchQueryUpdated);
    connect(ui->treeWidget, &QTreeWidget::clicked, this, &ServerView::onTreeWidgetClicked);
    // Rows that scroll or unfold into view get their widgets then.
    connect(ui->treeWidget->verticalScrollBar(), &QScrollBar::valueChanged, this, &ServerView::showVisibleRows);
    connect(ui->treeWidget, &QTreeWidget::itemExpanded, this, &ServerView::showVisibleRows);
    connect(ui->treeWidget, &QTreeWidget::itemCollapsed, this, &ServerView::showVisibleRows);
    // Viewport resizes can bring more rows into view; eventFilter catches them.
    ui->treeWidget->viewport()->installEventFilter(this);
}

ServerView::~ServerView()
{
    delete ui;
}

void ServerView::searchQueryUpdated()
{
    rebuildTree();
}

void ServerView::on_btnAll_clicked()
{
    currentTab = QStringLiteral("ALL");
    applyTab();
}

void ServerView::on_btnFav_clicked()
{
    currentTab = QStringLiteral("FAVORITES");
    applyTab();
}

void ServerView::on_btnGroup_clicked()
{
    currentTab = QStringLiteral("GROUP");
    applyTab();
}

bool ServerView::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == ui->treeWidget->viewport() && event->type() == QEvent::Resize)
        showVisibleRows();
    return QWidget::eventFilter(watched, event);
}

void ServerView::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // Deferred to the event loop so the page paints before the fetch in refreshFromServer runs.
    QTimer::singleShot(0, this, &ServerView::refreshFromServer);
}

void ServerView::applyTab()
{
    // Any tab other than the two named here is styled as All.
    const bool favourites = currentTab == QLatin1String("FAVORITES");
    const bool groups = currentTab == QLatin1String("GROUP");
    ui->btnFav->setStyleSheet(favourites ? kTabSelected : kTabUnselected);
    ui->btnGroup->setStyleSheet(groups ? kTabSelected : kTabUnselected);
    ui->btnAll->setStyleSheet(!favourites && !groups ? kTabSelected : kTabUnselected);
    rebuildTree();
}

void ServerView::rebuildTree()
{
    QTreeWidget *tree = ui->treeWidget;
    tree->clear();
    const QJsonArray rows = ServerCatalogue::arrange(currentTab, ui->editSearch->text());
    // ALL and FAVORITES give flat lists of server records; any other tab gives group records with
    // their servers nested under "servers".
    const bool flat = currentTab == QLatin1String("ALL") || currentTab == QLatin1String("FAVORITES");
    // Rows keep what they show; their widgets are made when they come into view
    // (see showVisibleRows), so a keystroke over thousands of servers stays cheap.
    // Items are filled before they join the tree and join it in one insertion:
    // one added to a live tree makes the view lay out and place its row widgets.
    QList<QTreeWidgetItem *> items;
    // Groups whose record says isExpanded; they are opened only after insertion.
    QList<QTreeWidgetItem *> opened;
    items.reserve(rows.size());
    for (const QJsonValue &row : rows) {
        const QJsonObject record = row.toObject();
        auto *item = new QTreeWidgetItem;
        item->setData(0, kRowRecordRole, record);
        items.append(item);
        if (flat) {
            item->setData(0, kRowKindRole, 1);
            continue;
        }
        item->setData(0, kRowKindRole, 0);
        if (record.value("isExpanded").toBool())
            opened.append(item);
        const QJsonArray servers = record.value("servers").toArray();
        QList<QTreeWidgetItem *> children;
        children.reserve(servers.size());
        for (const QJsonValue &server : servers) {
            auto *child = new QTreeWidgetItem;
            child->setData(0, kRowKindRole, 1);
            child->setData(0, kRowRecordRole, server.toObject());
            children.append(child);
        }
        item->addChildren(children);
    }
    tree->addTopLevelItems(items);
    // An item outside a tree has no expanded state.
    for (QTreeWidgetItem *item : qAsConst(opened))
        item->setExpanded(true);
    // Widgets only for the rows now on screen; the rest wait until they scroll or unfold into
    // view.
    showVisibleRows();
}

QWidget *ServerView::rowWidget(QTreeWidgetItem *item)
{
    QTreeWidget *tree = ui->treeWidget;
    // A row's widget is made once; later calls return the same widget.
    if (QWidget *widget = tree->itemWidget(item, 0))
        return widget;
    const QJsonObject record = item->data(0, kRowRecordRole).toJsonObject();
    // Kind 1 gets a server row widget, any other kind a group row widget.
    QWidget *widget = item->data(0, kRowKindRole).toInt() == 1
        ? static_cast<QWidget *>(new TreeChildView(record, tree))
        : static_cast<QWidget *>(new TreeParentView(record, tree));
    tree->setItemWidget(item, 0, widget);
    return widget;
}

void ServerView::showVisibleRows()
{
    QTreeWidget *tree = ui->treeWidget;
    const int bottom = tree->viewport()->height();
    // Walks visible rows top down in display order and stops at the first whose top is at or below
    // the viewport's bottom; e.g. a 300 px viewport with 30 px rows makes widgets for ten rows. An
    // empty tree gives no item and the loop does not run.
    for (QTreeWidgetItem *item = tree->itemAt(0, 0); item; item = tree->itemBelow(item)) {
        if (tree->visualItemRect(item).top() >= bottom)
            break;
        rowWidget(item);
    }
}

void ServerView::onTreeWidgetClicked(QModelIndex index)
{
    QTreeWidget *tree = ui->treeWidget;
    QTreeWidgetItem *item = tree->currentItem();
    if (!item)
        return;
    // rowWidget is used rather than itemWidget because the clicked row may not have its widget
    // yet.
    if (index.data(kRowKindRole).toInt() == 1) {
        qDebug() << "Row Clicked";
        auto *row = qobject_cast<TreeChildView *>(rowWidget(item));
        if (!row)
            return;
        SettingsStore::setActiveServerID(row->serverRecord().value("id").toInt());
        // The rebuild redraws the selection marks, which each server row reads from the stored
        // active id when its widget is made.
        rebuildTree();
        emit connectVPNFromServerPage();
        return;
    }

    qDebug() << "Section Clicked";
    auto *group = qobject_cast<TreeParentView *>(rowWidget(item));
    // The arrow follows the expanded state: down when open, up when closed.
    if (item->isExpanded()) {
        if (group)
            group->setExpandedArrow(false);
        item->setExpanded(false);
    } else {
        item->setExpanded(true);
        if (group)
            group->setExpandedArrow(true);
    }
}

void ServerView::refreshFromServer()
{
    // The first pass shows the list already stored before the fetch; the second shows the list
    // after getServerList returns.
    applyTab();
    getServerList();
    applyTab();
}
