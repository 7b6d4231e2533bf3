#pragma once

#include <QWidget>

namespace Ui {
class ChangePassView;
}

// Password-change form; the change itself happens on the service's web page.
class ChangePassView : public QWidget
{
    Q_OBJECT

public:
    explicit ChangePassView(QWidget *parent = nullptr);
    ~ChangePassView() override;

signals:
    void openOptionView();

private slots:
    void on_btnBack_clicked();
    void on_btnShowHide_clicked();
    void on_btnConfirmShowHide_clicked();
    void on_btnChangePass_clicked();

private:
    Ui::ChangePassView *ui;
    bool passVisible = false;
    bool confirmPassVisible = false;
};
