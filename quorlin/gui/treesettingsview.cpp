/*
 * Draws one settings section header from a fixed table indexed by section number: icon, translated
 * title, and whether the open/closed arrow is shown. SettingsView makes one per section, reads
 * section() to tell a logout click from a toggle, and calls setExpandedArrow as it toggles.
 */
#include "treesettingsview.h"
#include "ui_treesettingsview.h"

#include "picture.h"

namespace {
struct Section
{
    const char *icon;
    const char *title;
    // False for Logout, which has no rows to open.
    bool arrow;
};

const Section kSections[] = {
    {":/img/images/icon_account.png", QT_TRANSLATE_NOOP("TreeSettingsView", "Account"), true},
    {":/img/images/icon_device.png", QT_TRANSLATE_NOOP("TreeSettingsView", "Active device"), true},
    {":/img/images/icon_about.png", QT_TRANSLATE_NOOP("TreeSettingsView", "About"), true},
    {":/img/images/icon_logout.png", QT_TRANSLATE_NOOP("TreeSettingsView", "Logout"), false},
};
}

TreeSettingsView::TreeSettingsView(int section, QWidget *parent)
    : QWidget(parent)
    , ui(new Ui::TreeSettingsView)
    , sectionNumber(section)
{
    ui->setupUi(this);
    // An index outside the table leaves the form's defaults but the number is still kept, so
    // section() returns it.
    if (section < 0 || section >= int(std::size(kSections)))
        return;
    const Section &s = kSections[section];
    showPicture(ui->lblLogo, QString::fromLatin1(s.icon));
    ui->lblTitle->setText(tr(s.title));
    ui->lblArrow->setVisible(s.arrow);
}

TreeSettingsView::~TreeSettingsView()
{
    delete ui;
}

int TreeSettingsView::section() const
{
    return sectionNumber;
}

void TreeSettingsView::setExpandedArrow(bool open)
{
    showPicture(ui->lblArrow, open ? QStringLiteral(":/img/images/icon_arrow_down.png")
                                   : QStringLiteral(":/img/images/icon_arrow_up.png"));
}
