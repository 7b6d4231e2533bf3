#pragma once

#include <QObject>
#include <QString>

class QLabel;

// Shows the public address, as the lookup service sees it, after a prefix;
// when there is none, says why in the programs' words instead of the
// toolkit's ("Host unreachable"). Each lookup waits in its own nested event
// loop, so two that overlap can finish out of order: only the answer of the
// lookup started last reaches the label.
class PublicAddressLabel : public QObject
{
    Q_OBJECT
public:
    explicit PublicAddressLabel(QLabel *label);
    ~PublicAddressLabel() override;

    void refresh(const QString &prefix);

    // What the label says when the lookup failed.
    static QString noNetworkText();
    static QString noAnswerText();

    // The network is back (the link and route watcher says so): every label
    // that has shown something looks the address up again, with its last prefix.
    static void networkReturned();

public slots:
    void lookUpAgain();

private:
    QLabel *m_label;
    QString m_prefix;
    unsigned m_latest = 0;
    bool m_shown = false;
};
