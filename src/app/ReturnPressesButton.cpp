// SPDX-License-Identifier: MIT
#include "ReturnPressesButton.h"

#include <QAbstractButton>
#include <QKeyEvent>

namespace fc {

void ReturnPressesButton::install(QAbstractButton* button)
{
    button->installEventFilter(new ReturnPressesButton(button));
}

bool ReturnPressesButton::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() != QEvent::KeyPress) {
        return false;
    }
    const auto* key = static_cast<QKeyEvent*>(event);
    const bool returnKey = key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter;
    // With a modifier held the key is someone else's shortcut; an auto-repeat would click again and again.
    if (!returnKey || key->modifiers() & ~Qt::KeypadModifier || key->isAutoRepeat()) {
        return false;
    }
    auto* button = qobject_cast<QAbstractButton*>(watched);
    if (button == nullptr || !button->isEnabled()) {
        return false;
    }
    button->click();
    return true;
}

} // namespace fc
