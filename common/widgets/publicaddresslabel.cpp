#include "publicaddresslabel.h"

#ifdef Q_OS_LINUX
#include "networkwatch.h"

#include <QCoreApplication>
#endif

#include "requestdiscipline.h"

#include <QLabel>
#include <QList>
#include <QPointer>

namespace {
// Every label alive, for networkReturned(); GUI thread only.
QList<PublicAddressLabel *> &liveLabels()
{
    static QList<PublicAddressLabel *> labels;
    return labels;
}
} // namespace

PublicAddressLabel::PublicAddressLabel(QLabel *label)
    : m_label(label)
{
    liveLabels().append(this);
#ifdef Q_OS_LINUX
    // One watch for every label: a way out that comes back (or changes)
    // gives them all a new answer.
    static netconfig::NetworkWatch *watch = [] {
        auto *created = new netconfig::NetworkWatch(QCoreApplication::instance());
        created->start();
        QObject::connect(created, &netconfig::NetworkWatch::changed, created, [created] {
            if (created->hasWayOut())
                networkReturned();
        });
        return created;
    }();
    Q_UNUSED(watch)
#endif
}

PublicAddressLabel::~PublicAddressLabel()
{
    liveLabels().removeOne(this);
}

QString PublicAddressLabel::noNetworkText()
{
    return tr("Not available, check your internet connection");
}

QString PublicAddressLabel::noAnswerText()
{
    return tr("Not available right now");
}

void PublicAddressLabel::refresh(const QString &prefix)
{
    m_prefix = prefix;
    m_shown = true;
    const unsigned lookup = ++m_latest;
    bool networkDown = false;
    const ApiResult result = getPublicIP(&networkDown);
    if (lookup != m_latest)
        return;
    if (result.value(0) == QLatin1String("1"))
        m_label->setText(prefix + result.value(1));
    else
        m_label->setText(prefix + (networkDown ? noNetworkText() : noAnswerText()));
}

void PublicAddressLabel::lookUpAgain()
{
    if (m_shown)
        refresh(m_prefix);
}

void PublicAddressLabel::networkReturned()
{
    // A lookup waits in a nested loop, where a label may go away.
    QList<QPointer<PublicAddressLabel>> labels;
    for (PublicAddressLabel *label : liveLabels())
        labels << label;
    for (const QPointer<PublicAddressLabel> &label : labels) {
        if (label)
            label->lookUpAgain();
    }
}
