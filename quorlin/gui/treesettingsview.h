#pragma once

#include <QWidget>

namespace Ui {
class TreeSettingsView;
}

// Section header row of the settings tree: 0 Account, 1 Active device, 2 About, 3 Logout.
class TreeSettingsView : public QWidget
{
    Q_OBJECT

public:
    TreeSettingsView(int section, QWidget *parent = nullptr);
    ~TreeSettingsView() override;

    int section() const;
    void setExpandedArrow(bool open);

private:
    Ui::TreeSettingsView *ui;
    int sectionNumber;
};
