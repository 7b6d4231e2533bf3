/*
 * Runs the reset page. A Send click runs sendResetMail through sendPress. An empty e-mail is
 * refused locally. Otherwise requestPasswordReset is called, and a first entry of "1" opens the
 * confirmation page; any other result shows its second entry.
 */
#include "resetpassview.h"
#include "ui_resetpassview.h"

#include "backendclient.h"
#include "messagebox.h"

ResetPassView::ResetPassView(QWidget *parent)
    : QWidget(parent)
    , ui(new Ui::ResetPassView)
{
    ui->setupUi(this);
    ui->leEmail->setAttribute(Qt::WA_MacShowFocusRect, false);
}

ResetPassView::~ResetPassView()
{
    delete ui;
}

void ResetPassView::on_btnSend_clicked()
{
    sendPress.run([this] { sendResetMail(); });
}

void ResetPassView::sendResetMail()
{
    const QString email = ui->leEmail->text();
    // Emptiness is the only local check; any other text goes to the service as typed.
    if (email.isEmpty()) {
        showMessage(QStringLiteral("Email Cannot Be Empty"));
        return;
    }
    // Only a request that reached the service leads to the page saying the link was sent.
    const ApiResult result = requestPasswordReset(email);
    if (result.value(0) == QLatin1String("1"))
        emit openEmailConfirmView();
    else
        showMessage(result.value(1));
}

void ResetPassView::on_btnBack_clicked()
{
    emit openLoginView();
}
