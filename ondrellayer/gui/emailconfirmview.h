#pragma once

#include <QWidget>

namespace Ui {
class EmailConfirmView;
}

// Tells the user the reset link is on its way and leads back to the login page.
class EmailConfirmView : public QWidget
{
    Q_OBJECT

public:
    explicit EmailConfirmView(QWidget *parent = nullptr);
    ~EmailConfirmView() override;

signals:
    void openLoginView();

private slots:
    void on_btnDone_clicked();

private:
    Ui::EmailConfirmView *ui;
};
