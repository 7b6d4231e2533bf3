#pragma once

#include <QWidget>

namespace Ui {
class AccountView;
}

// Shows the e-mail address of the latest login.
class AccountView : public QWidget
{
    Q_OBJECT

public:
    explicit AccountView(QWidget *parent = nullptr);
    ~AccountView() override;

signals:
    void openOptionView();

protected:
    void showEvent(QShowEvent *event) override;

private slots:
    void on_btnBack_clicked();

private:
    Ui::AccountView *ui;
};
