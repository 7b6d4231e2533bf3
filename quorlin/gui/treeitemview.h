#pragma once

#include <QWidget>

namespace Ui {
class TreeItemView;
}

// Detail row of the settings tree: a caption and stored value, or a link name with its icon.
class TreeItemView : public QWidget
{
    Q_OBJECT

public:
    TreeItemView(int section, int row, QWidget *parent = nullptr);
    ~TreeItemView() override;

    int section() const;
    int row() const;

    // How many detail rows a settings section has.
    static int rowCount(int section);

private:
    Ui::TreeItemView *ui;
    int sectionNumber;
    int rowNumber;
};
