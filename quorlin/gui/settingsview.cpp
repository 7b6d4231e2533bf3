/*
 * Shows the settings panel as a tree of four section headers, each with the detail rows
 * TreeItemView defines for it. Each show refreshes the account details from the backend behind a
 * spinner and then rebuilds the tree, so the detail rows read freshly stored values. Clicks toggle
 * a section, send the logout section to the login page, or open one of the support links.
 */
#include "settingsview.h"
#include "ui_settingsview.h"

#include "backendclient.h"
#include "links.h"
#include "settingsstore.h"
#include "treeitemview.h"
#include "treesettingsview.h"

#include <QDebug>
#include <QMovie>
#include <QTimer>

namespace {
const int kRowKindRole = Qt::UserRole + 1;
// Number of headers; sections 0 to 3 index TreeSettingsView's table, and section 3 is the logout
// header.
const int kSectionCount = 4;
const int kLogoutSection = 3;


// Links come from the bootstrap document: only web links open; a link never
// stored stays a silent no-op.
void openStoredLink(const QString &text)
{
    // A link never stored is empty and does nothing.
    if (!text.isEmpty())
        openLink(text);
}
}

SettingsView::SettingsView(QWidget *parent)
    : QWidget(parent)
    , ui(new Ui::SettingsView)
{
    ui->setupUi(this);
    ui->treeWidget->viewport()->setCursor(Qt::PointingHandCursor);
    spinner = new QMovie(QStringLiteral(":/img/images/spinner.gif"));
    ui->lblSpinner->setMovie(spinner);
    connect(ui->treeWidget, &QTreeWidget::clicked, this, &SettingsView::onSettingsItemClicked);
}

SettingsView::~SettingsView()
{
    delete ui;
    delete spinner;
}

void SettingsView::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // Deferred so the panel paints before the account fetch.
    QTimer::singleShot(0, this, &SettingsView::refreshAccount);
}

void SettingsView::refreshAccount()
{
    ui->lblSpinner->show();
    spinner->start();
    getAccountInfo();
    spinner->stop();
    ui->lblSpinner->hide();
    rebuildTree();
}

void SettingsView::rebuildTree()
{
    QTreeWidget *tree = ui->treeWidget;
    tree->clear();
    for (int section = 0; section < kSectionCount; ++section) {
        auto *header = new QTreeWidgetItem(tree);
        header->setData(0, kRowKindRole, 0);
        // Every rebuild starts with all sections closed.
        header->setExpanded(false);
        tree->setItemWidget(header, 0, new TreeSettingsView(section, tree));
        // The row count comes from TreeItemView's table, so the logout section gets no rows.
        for (int row = 0; row < TreeItemView::rowCount(section); ++row) {
            auto *detail = new QTreeWidgetItem(header);
            detail->setData(0, kRowKindRole, 1);
            tree->setItemWidget(detail, 0, new TreeItemView(section, row, tree));
        }
    }
}

void SettingsView::onSettingsItemClicked(QModelIndex index)
{
    QTreeWidget *tree = ui->treeWidget;
    QTreeWidgetItem *item = tree->currentItem();
    if (index.data(kRowKindRole).toInt() != 1) {
        qDebug() << "Section Clicked";
        auto *header = item ? qobject_cast<TreeSettingsView *>(tree->itemWidget(item, 0)) : nullptr;
        if (!header)
            return;
        // The logout header has no rows to open; it asks for the login page instead of toggling.
        if (header->section() >= kLogoutSection) {
            emit openLoginPage();
        } else if (item->isExpanded()) {
            header->setExpandedArrow(false);
            item->setExpanded(false);
        } else {
            header->setExpandedArrow(true);
            item->setExpanded(true);
        }
        return;
    }

    qDebug() << "Row Clicked";
    auto *detail = item ? qobject_cast<TreeItemView *>(tree->itemWidget(item, 0)) : nullptr;
    // Only rows of the About section (2) act on a click; its rows 0 to 2 follow TreeItemView's
    // order: Website, WhatsApp, Telegram.
    if (!detail || detail->section() != 2)
        return;
    switch (detail->row()) {
    case 0:
        openStoredLink(SettingsStore::getWebsiteURL());
        break;
    case 1:
        openStoredLink(SettingsStore::getWhatsAppURL());
        break;
    case 2:
        openStoredLink(SettingsStore::getTelegramURL());
        break;
    default:
        break;
    }
}
