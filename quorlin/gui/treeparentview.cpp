/*
 * Shows a country group row: its group_name and an arrow that starts in the record's isExpanded
 * state and is switched by ServerView on clicks.
 */
#include "treeparentview.h"
#include "ui_treeparentview.h"

#include "picture.h"

TreeParentView::TreeParentView(const QJsonObject &node, QWidget *parent)
    : QWidget(parent)
    , ui(new Ui::TreeParentView)
{
    ui->setupUi(this);
    ui->lblParentName->setText(node.value("group_name").toString());
    setExpandedArrow(node.value("isExpanded").toBool());
}

TreeParentView::~TreeParentView()
{
    delete ui;
}

void TreeParentView::setExpandedArrow(bool open)
{
    // Down means open, up means closed.
    showPicture(ui->lblParentArrow, open ? QStringLiteral(":/img/images/icon_arrow_down.png")
                                         : QStringLiteral(":/img/images/icon_arrow_up.png"));
}
