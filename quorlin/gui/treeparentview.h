#pragma once

#include <QJsonObject>
#include <QWidget>

namespace Ui {
class TreeParentView;
}

// Country group row of the server tree: the group's name and an open/closed arrow.
class TreeParentView : public QWidget
{
    Q_OBJECT

public:
    TreeParentView(const QJsonObject &node, QWidget *parent = nullptr);
    ~TreeParentView() override;

    void setExpandedArrow(bool open);

private:
    Ui::TreeParentView *ui;
};
