/*
 * Fills one settings detail row from a fixed table keyed by section and row. Account and device
 * rows show a caption and a value read from the settings store at construction; link rows show an
 * icon and a name. rowCount counts the table's entries per section, which SettingsView uses to
 * build its tree, so adding an entry adds a row.
 */
#include "treeitemview.h"
#include "ui_treeitemview.h"

#include "picture.h"
#include "settingsstore.h"

#include <QDateTime>

#include <functional>

namespace {
// An entry with an icon is a link row and its value is never called; an entry without an icon must
// have a value.
struct Detail
{
    int section;
    int row;
    const char *caption;
    std::function<QString()> value; // account rows
    const char *icon;               // link rows
};

// Each section and row pair must be unique and, within a section, rows must run from 0 without
// gaps, since SettingsView creates rows by index up to rowCount.
const Detail kDetails[] = {
    {0, 0, QT_TRANSLATE_NOOP("TreeItemView", "Username"), [] { return SettingsStore::getUsername(); }, nullptr},
    {0, 1, QT_TRANSLATE_NOOP("TreeItemView", "Duration"), [] { return SettingsStore::getDuration(); }, nullptr},
    {0, 2, QT_TRANSLATE_NOOP("TreeItemView", "Expiration"),
     [] {
         // The expiry is stored as seconds since the epoch and shown as a local day/month/year
         // date.
         return QDateTime::fromSecsSinceEpoch(SettingsStore::getExpiryDate()).toString(QStringLiteral("dd/MM/yyyy"));
     },
     nullptr},
    {0, 3, QT_TRANSLATE_NOOP("TreeItemView", "Status"), [] { return SettingsStore::getUserStatus(); }, nullptr},
    {1, 0, QT_TRANSLATE_NOOP("TreeItemView", "Total active device"),
     [] {
         // E.g. 2 active devices of 5 allowed shows 2/5.
         return QStringLiteral("%1/%2").arg(SettingsStore::getActiveDeviceCount()).arg(SettingsStore::getMaxDeviceCount());
     },
     nullptr},
    {2, 0, QT_TRANSLATE_NOOP("TreeItemView", "Website"), nullptr, ":/img/images/icon_website.png"},
    {2, 1, QT_TRANSLATE_NOOP("TreeItemView", "WhatsApp"), nullptr, ":/img/images/icon_whatsapp.png"},
    {2, 2, QT_TRANSLATE_NOOP("TreeItemView", "Telegram"), nullptr, ":/img/images/icon_telegram.png"},
};
}

TreeItemView::TreeItemView(int section, int row, QWidget *parent)
    : QWidget(parent)
    , ui(new Ui::TreeItemView)
    , sectionNumber(section)
    , rowNumber(row)
{
    ui->setupUi(this);
    for (const Detail &d : kDetails) {
        // A pair with no entry leaves the form's labels as designed.
        if (d.section != section || d.row != row)
            continue;
        const bool link = d.icon != nullptr;
        ui->lblOne->setVisible(!link);
        ui->lblThree->setVisible(!link);
        ui->lblLogo->setVisible(link);
        ui->lblTwo->setVisible(link);
        if (link) {
            showPicture(ui->lblLogo, QString::fromLatin1(d.icon));
            // tr translates at run time; QT_TRANSLATE_NOOP only marks the caption for extraction
            // under this class's context.
            ui->lblTwo->setText(tr(d.caption));
        } else {
            ui->lblOne->setText(tr(d.caption));
            ui->lblThree->setText(d.value());
        }
        return;
    }
}

TreeItemView::~TreeItemView()
{
    delete ui;
}

int TreeItemView::section() const
{
    return sectionNumber;
}

int TreeItemView::row() const
{
    return rowNumber;
}

int TreeItemView::rowCount(int section)
{
    int count = 0;
    // Each match adds 1; e.g. section 0 has four rows, section 3 none.
    for (const Detail &d : kDetails)
        count += d.section == section;
    return count;
}
