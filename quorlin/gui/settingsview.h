#pragma once

#include <QModelIndex>
#include <QWidget>

class QMovie;

namespace Ui {
class SettingsView;
}

// Settings panel: account, active devices, support links and logout, each a
// section that opens and closes.
class SettingsView : public QWidget
{
    Q_OBJECT

public:
    explicit SettingsView(QWidget *parent = nullptr);
    ~SettingsView() override;

signals:
    void openLoginPage();

private slots:
    void onSettingsItemClicked(QModelIndex index);

protected:
    void showEvent(QShowEvent *event) override;

private:
    void refreshAccount();
    void rebuildTree();

    Ui::SettingsView *ui;
    QMovie *spinner;
};
