#pragma once

#include <QWidget>

namespace Ui {
class SplashView;
}

// First page: fills the progress bar for about five seconds, then fetches the
// bootstrap and leads to the home page (logged in) or the login page.
class SplashView : public QWidget
{
    Q_OBJECT

public:
    explicit SplashView(QWidget *parent = nullptr);
    ~SplashView() override;

signals:
    void openHomeView();
    void openLoginView();

public slots:
    void startProgress();

private:
    Ui::SplashView *ui;
    int counter = 0;
};
