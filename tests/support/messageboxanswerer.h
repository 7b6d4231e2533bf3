#pragma once

#include <QMessageBox>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QTimer>
#include <QVector>

#include <functional>

// Answers the modal message boxes a test provokes, as a user would, and records
// each box before answering it. It polls with a timer, so it also runs inside the
// nested event loop of QMessageBox::exec().
//
//   MessageBoxAnswerer boxes;                         // presses each box's first button
//   boxes.setAnswer(QMessageBox::Retry);              // or a given button
//   boxes.setAnswer(QMessageBox::NoButton);           // or closes the box instead
//   boxes.setHook([&](int index, QMessageBox *) {     // runs before each answer
//       if (index == 1) service.setReply(...);
//   });
//   boxes.leaveOpen(0);                               // or leaves the first box open
//   QTRY_COMPARE(boxes.count(), 1);
//   QCOMPARE(boxes.at(0).text, QString("Username Cannot Be Empty"));
class MessageBoxAnswerer : public QObject
{
    Q_OBJECT
public:
    struct Box
    {
        QString text;
        QString title;
        QMessageBox::Icon icon = QMessageBox::NoIcon;
        QMessageBox::StandardButtons buttons;
        bool hasParent = false;
    };

    explicit MessageBoxAnswerer(QObject *parent = nullptr);

    // Button to press; QMessageBox::NoButton closes the box like its title bar
    // button. Without a call each box gets its first button pressed.
    void setAnswer(QMessageBox::StandardButton button);
    void setHook(std::function<void(int index, QMessageBox *box)> hook);
    // The box recorded at this index is not answered: it stays open, as a user
    // who looks elsewhere leaves it, and is recorded only once.
    void leaveOpen(int index) { m_leaveOpen.insert(index); }

    int count() const { return m_boxes.size(); }
    const Box &at(int index) const { return m_boxes.at(index); }
    const QVector<Box> &boxes() const { return m_boxes; }
    QStringList texts() const;
    void clear() { m_boxes.clear(); }

private:
    void poll();
    void answer(QMessageBox *box);

    QTimer m_timer;
    QVector<Box> m_boxes;
    bool m_firstButton = true;
    QMessageBox::StandardButton m_answer = QMessageBox::NoButton;
    std::function<void(int, QMessageBox *)> m_hook;
    QSet<int> m_leaveOpen;
    QVector<QPointer<QMessageBox>> m_leftOpen;
};
