/*
 * Runs the support panel: back returns to the options, FAQ opens the stored link, e-mail opens a
 * mailto URL for the stored address, and chat opens the link built from the stored WhatsApp
 * numbers.
 */
#include "supportview.h"
#include "ui_supportview.h"

#include "links.h"
#include "settingsstore.h"
#include "whatsapp.h"

#include <QDesktopServices>
#include <QUrl>

SupportView::SupportView(QWidget *parent)
    : QWidget(parent)
    , ui(new Ui::SupportView)
{
    ui->setupUi(this);
}

SupportView::~SupportView()
{
    delete ui;
}

void SupportView::on_btnBack_clicked()
{
    emit openOptionView();
}

void SupportView::on_btnFaq_clicked()
{
    openLink(SettingsStore::getFaqURL());
}

void SupportView::on_btnEmail_clicked()
{
    // The address comes from the bootstrap: encoded, a '?', '&' or '#' in it cannot
    // add recipients or replace the subject and body.
    const QString to = QString::fromLatin1(QUrl::toPercentEncoding(SettingsStore::getEmail(), QByteArrayLiteral("@")));
    // Subject and body are fixed texts.
    QDesktopServices::openUrl(QUrl(QStringLiteral("mailto:?to=") + to
                                   + QStringLiteral("&subject=The subject of an email&body=Here is some email body text")));
}

void SupportView::on_btnChat_clicked()
{
    const QString link = whatsAppChatLink(SettingsStore::getWhatsAppNumbers());
    // With an empty link, the click does nothing.
    if (!link.isEmpty())
        openLink(link);
}
