/*
 * Confirms that the reset link was sent, using a larger picture on dense screens, and returns to
 * the login page when done.
 */
#include "emailconfirmview.h"
#include "ui_emailconfirmview.h"

#include "densepicture.h"

EmailConfirmView::EmailConfirmView(QWidget *parent)
    : QWidget(parent)
    , ui(new Ui::EmailConfirmView)
{
    ui->setupUi(this);
    useLargePictureOnDenseScreens(ui->label, QStringLiteral(":/img/images/checkbox_circle@4x.png"));
}

EmailConfirmView::~EmailConfirmView()
{
    delete ui;
}

void EmailConfirmView::on_btnDone_clicked()
{
    emit openLoginView();
}
