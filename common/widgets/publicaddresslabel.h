#pragma once

#include <QString>

class QLabel;

// Shows the public address, as the lookup service sees it, after a prefix. Each
// lookup waits in its own nested event loop, so two that overlap can finish out of
// order: only the answer of the lookup started last reaches the label.
class PublicAddressLabel
{
public:
    explicit PublicAddressLabel(QLabel *label);

    void refresh(const QString &prefix);

private:
    QLabel *m_label;
    unsigned m_latest = 0;
};
