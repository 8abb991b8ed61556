// SPDX-License-Identifier: MIT
#include "ClickableLabel.h"

#include <QMouseEvent>

namespace fc {

// Turns a left press and a left release inside the label into one clicked signal, with m_pressed
// linking the two events.
ClickableLabel::ClickableLabel(QWidget* parent)
    : QLabel(parent)
{ }

void ClickableLabel::mousePressEvent(QMouseEvent* event)
{
    m_pressed = event->button() == Qt::LeftButton;
    QLabel::mousePressEvent(event);
}

void ClickableLabel::mouseReleaseEvent(QMouseEvent* event)
{
    const bool click = m_pressed && event->button() == Qt::LeftButton && rect().contains(event->position().toPoint());
    m_pressed = false;
    QLabel::mouseReleaseEvent(event);
    // Emitted last, so slots run after the flag is reset.
    if (click) {
        emit clicked();
    }
}

} // namespace fc
