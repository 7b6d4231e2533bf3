#pragma once

#include <QWidget>

namespace Ui {
class SplashView;
}

class QMovie;

// First page: fetches the bootstrap document on every show, then asks for the
// home or login page; a failure offers Retry until a fetch succeeds.
class SplashView : public QWidget
{
    Q_OBJECT

public:
    explicit SplashView(QWidget *parent = nullptr);
    ~SplashView() override;

signals:
    void openHomePage();
    void openLoginPage();

protected:
    void showEvent(QShowEvent *event) override;

private:
    void runBootstrap();
    bool showRetryBox(const QString &text);

    Ui::SplashView *ui;
    QMovie *spinner;
    bool running = false;
};
