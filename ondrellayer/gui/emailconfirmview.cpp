#include "emailconfirmview.h"
#include "ui_emailconfirmview.h"

EmailConfirmView::EmailConfirmView(QWidget *parent)
    : QWidget(parent)
    , ui(new Ui::EmailConfirmView)
{
    ui->setupUi(this);
}

EmailConfirmView::~EmailConfirmView()
{
    delete ui;
}

void EmailConfirmView::on_btnDone_clicked()
{
    emit openLoginView();
}
