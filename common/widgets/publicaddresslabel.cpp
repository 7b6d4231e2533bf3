#include "publicaddresslabel.h"

#include "requestdiscipline.h"

#include <QLabel>

PublicAddressLabel::PublicAddressLabel(QLabel *label)
    : m_label(label)
{
}

void PublicAddressLabel::refresh(const QString &prefix)
{
    const unsigned lookup = ++m_latest;
    const ApiResult result = getPublicIP();
    if (lookup == m_latest)
        m_label->setText(prefix + result.value(1));
}
