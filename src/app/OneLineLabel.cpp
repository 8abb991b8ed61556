// SPDX-License-Identifier: MIT
#include "OneLineLabel.h"

#include <QHelpEvent>
#include <QPainter>
#include <QStyle>
#include <QToolTip>

namespace fc {

// Paints a label's text on one line, cut in the middle when too wide. shownText() is the single
// measure of a cut: painting and tooltips both compare it with text(), so they agree at every
// width.
OneLineLabel::OneLineLabel(QWidget* parent)
    : QLabel(parent)
{
    setWordWrap(false);
    // Keeps a file name containing markup characters literal, which elision and drawItemText()
    // also assume.
    setTextFormat(Qt::PlainText);
}

QString OneLineLabel::shownText() const
{
    return fontMetrics().elidedText(text(), Qt::ElideMiddle, contentsRect().width());
}

void OneLineLabel::paintEvent(QPaintEvent* event)
{
    const QString shown = shownText();
    // An uncut text takes QLabel's normal painting path.
    if (shown == text()) {
        QLabel::paintEvent(event);
        return;
    }
    QPainter painter(this);
    drawFrame(&painter);
    style()->drawItemText(&painter, contentsRect(), QStyle::visualAlignment(layoutDirection(), alignment()), palette(),
                          isEnabled(), shown, foregroundRole());
}

bool OneLineLabel::event(QEvent* event)
{
    // Only a cut text needs its whole self shown; a set tooltip of its own takes precedence.
    if (event->type() == QEvent::ToolTip && toolTip().isEmpty()) {
        auto* help = static_cast<QHelpEvent*>(event);
        if (shownText() != text()) {
            QToolTip::showText(help->globalPos(), text(), this);
        } else {
            QToolTip::hideText();
            event->ignore();
        }
        // Handled either way, so QLabel does not process the tooltip event again.
        return true;
    }
    return QLabel::event(event);
}

} // namespace fc
