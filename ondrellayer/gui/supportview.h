/*
 * Declares the support panel; HomeView connects openOptionView back to the options panel.
 */
#pragma once

#include <QWidget>

namespace Ui {
class SupportView;
}

// FAQ, e-mail and chat links of the service.
class SupportView : public QWidget
{
    Q_OBJECT

public:
    explicit SupportView(QWidget *parent = nullptr);
    ~SupportView() override;

signals:
    void openOptionView();

private slots:
    void on_btnBack_clicked();
    void on_btnFaq_clicked();
    void on_btnEmail_clicked();
    void on_btnChat_clicked();

private:
    Ui::SupportView *ui;
};
