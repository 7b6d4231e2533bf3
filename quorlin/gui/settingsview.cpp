#include "settingsview.h"
#include "ui_settingsview.h"

#include <QMovie>
#include <QTimer>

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
    QTimer::singleShot(0, this, &SettingsView::refreshAccount);
}

void SettingsView::refreshAccount()
{
    rebuildTree();
}

void SettingsView::rebuildTree()
{
    ui->treeWidget->clear();
}

void SettingsView::onSettingsItemClicked(QModelIndex index)
{
    Q_UNUSED(index)
}
