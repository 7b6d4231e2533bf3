#pragma once

#include <QWidget>

#include <functional>

class QModelIndex;
class QTreeWidget;

namespace Ui {
class ServerView;
}

// The company's and the shared gateways under the company name; a click picks
// and connects a gateway.
class ServerView : public QWidget
{
    Q_OBJECT

public:
    explicit ServerView(QWidget *parent = nullptr);
    ~ServerView() override;

    // Asked before a clicked gateway is stored: false keeps the stored gateway and
    // the selection dot as they are (the home page refuses a choice during an attempt).
    void setChoiceCheck(std::function<bool()> check);
    // Redraws the lists from the settings (the dot follows the stored choice).
    void redraw();

signals:
    void openOptionView();
    void connectVPNFromServerPage();

protected:
    void showEvent(QShowEvent *event) override;

private slots:
    void on_btnMenu_clicked();
    void onCompanyItemClicked(const QModelIndex &index);
    void onSharedItemClicked(const QModelIndex &index);

private:
    void rebuildLists();
    void chooseRowOf(QTreeWidget *list);

    Ui::ServerView *ui;
    std::function<bool()> choiceCheck;
};
