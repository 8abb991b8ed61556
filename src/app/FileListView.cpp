// SPDX-License-Identifier: MIT
#include "FileListView.h"

#include <QHeaderView>
#include <QMouseEvent>
#include <QPainter>

namespace fc {

// Adds optional grid lines and a click signal to a tree widget. The grid is painted over each row
// after the normal drawing, and both grid setters repaint the viewport, where item views draw.
FileListView::FileListView(QWidget* parent)
    : QTreeWidget(parent)
{ }

bool FileListView::gridLines() const
{
    return m_gridLines;
}

void FileListView::setGridLines(bool on)
{
    if (m_gridLines != on) {
        m_gridLines = on;
        viewport()->update();
    }
}

QColor FileListView::gridColor() const
{
    return m_gridColor;
}

void FileListView::setGridColor(const QColor& color)
{
    m_gridColor = color;
    viewport()->update();
}

void FileListView::drawRow(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    // The base class paints first, since row backgrounds and selection would otherwise cover the
    // lines.
    QTreeWidget::drawRow(painter, option, index);
    if (!m_gridLines) {
        return;
    }
    painter->save();
    painter->setPen(m_gridColor);
    const QRect row = option.rect;
    painter->drawLine(row.left(), row.bottom(), row.right(), row.bottom());
    const QHeaderView* head = header();
    for (int section = 0; section < head->count(); ++section) {
        // A section without width has no edge of its own; its line would land on a neighbour's.
        if (head->isSectionHidden(section) || head->sectionSize(section) == 0) {
            continue;
        }
        // The last pixel column inside the section: position 0 and size 120 give x = 119.
        const int x = head->sectionViewportPosition(section) + head->sectionSize(section) - 1;
        painter->drawLine(x, row.top(), x, row.bottom());
    }
    painter->restore();
}

void FileListView::mouseReleaseEvent(QMouseEvent* event)
{
    // Runs before the signal so that listeners see the finished selection.
    QTreeWidget::mouseReleaseEvent(event);
    if (event->button() == Qt::LeftButton) {
        emit clickedAnywhere();
    }
}

} // namespace fc
