#pragma once

#include <QModelIndex>
#include <QWidget>

class QTreeWidgetItem;

namespace Ui {
class ServerView;
}

// Server list panel: search field, Group / Favorite / All tabs and a tree of
// country groups and servers drawn from the stored list.
class ServerView : public QWidget
{
    Q_OBJECT

public:
    explicit ServerView(QWidget *parent = nullptr);
    ~ServerView() override;

signals:
    void connectVPNFromServerPage();

public slots:
    void searchQueryUpdated();

private slots:
    void onTreeWidgetClicked(QModelIndex index);
    void on_btnAll_clicked();
    void on_btnFav_clicked();
    void on_btnGroup_clicked();

protected:
    void showEvent(QShowEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void applyTab();
    void rebuildTree();
    void refreshFromServer();
    void showVisibleRows();
    QWidget *rowWidget(QTreeWidgetItem *item);

    Ui::ServerView *ui;
    QString currentTab = QStringLiteral("GROUP");
};
