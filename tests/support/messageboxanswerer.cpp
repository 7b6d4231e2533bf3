/*
 * A 20 ms timer scans the top-level widgets. Each visible QMessageBox that is not already left
 * open is recorded, passed to the hook, and then clicked or closed.
 */
#include "messageboxanswerer.h"

#include <QAbstractButton>
#include <QApplication>

MessageBoxAnswerer::MessageBoxAnswerer(QObject *parent)
    : QObject(parent)
{
    m_timer.setInterval(20);
    connect(&m_timer, &QTimer::timeout, this, &MessageBoxAnswerer::poll);
    m_timer.start();
}

void MessageBoxAnswerer::setAnswer(QMessageBox::StandardButton button)
{
    // Once a button is set, it replaces first-button mode. NoButton then closes the box, because
    // button(NoButton) finds no button.
    m_firstButton = false;
    m_answer = button;
}

void MessageBoxAnswerer::setHook(std::function<void(int, QMessageBox *)> hook)
{
    m_hook = std::move(hook);
}

QStringList MessageBoxAnswerer::texts() const
{
    QStringList result;
    for (const Box &box : m_boxes)
        result << box.text;
    return result;
}

void MessageBoxAnswerer::poll()
{
    const QWidgetList windows = QApplication::topLevelWidgets();
    for (QWidget *widget : windows) {
        auto *box = qobject_cast<QMessageBox *>(widget);
        if (box && box->isVisible() && !m_leftOpen.contains(box))
            answer(box);
    }
}

void MessageBoxAnswerer::answer(QMessageBox *box)
{
    m_boxes.append({box->text(), box->windowTitle(), box->icon(), box->standardButtons(),
                    box->parentWidget() != nullptr});
    QPointer<QMessageBox> guard(box);
    if (m_hook)
        m_hook(m_boxes.size() - 1, box);
    // The hook may have closed or deleted the box. The QPointer notices deletion, and in either
    // case the box is left alone.
    if (!guard || !guard->isVisible())
        return;
    if (m_leaveOpen.contains(m_boxes.size() - 1)) {
        // Left-open boxes are kept here so that later polls skip them instead of recording them
        // again.
        m_leftOpen.append(guard);
        return;
    }
    if (m_firstButton && !box->buttons().isEmpty()) {
        box->buttons().first()->click();
    } else if (QAbstractButton *button = box->button(m_answer)) {
        button->click();
    } else {
        box->close();
    }
}
