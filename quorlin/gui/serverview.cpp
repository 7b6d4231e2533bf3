#include "serverview.h"
#include "ui_serverview.h"

#include <QTimer>

ServerView::ServerView(QWidget *parent)
    : QWidget(parent)
    , ui(new Ui::ServerView)
{
    ui->setupUi(this);
    ui->editSearch->setAttribute(Qt::WA_MacShowFocusRect, false);
    ui->treeWidget->viewport()->setCursor(Qt::PointingHandCursor);
    connect(ui->editSearch, &QLineEdit::textChanged, this, &ServerView::searchQueryUpdated);
    connect(ui->treeWidget, &QTreeWidget::clicked, this, &ServerView::onTreeWidgetClicked);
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

void ServerView::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    QTimer::singleShot(0, this, &ServerView::refreshFromServer);
}

void ServerView::applyTab()
{
    rebuildTree();
}

void ServerView::rebuildTree()
{
    ui->treeWidget->clear();
}

void ServerView::onTreeWidgetClicked(QModelIndex index)
{
    Q_UNUSED(index)
}

void ServerView::refreshFromServer()
{
    applyTab();
}
