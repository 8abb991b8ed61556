// SPDX-License-Identifier: MIT
#include "DockLayout.h"

#include <QWidget>

#include <algorithm>

namespace fc {

// Lays out children by cutting bands off a shrinking free rectangle. Each entry pairs an owned
// layout item with its edge, extent and margin, and the list order is the stacking order, so
// adding children in another order changes which band spans a corner. Qt reaches the entries
// through count(), itemAt() and takeAt(), while setGeometry() does the placing. The layout itself
// puts no lower bound on its parent's size.
DockLayout::DockLayout(QWidget* parent)
    : QLayout(parent)
{
    setContentsMargins(0, 0, 0, 0);
    setSpacing(0);
    // Stops QLayout from imposing its own size limits on the parent widget, so the window can
    // shrink below the sum of the bands.
    setSizeConstraint(QLayout::SetNoConstraint);
}

DockLayout::~DockLayout()
{
    // The base class does not delete items, so each is taken out and freed here until takeAt()
    // returns null. Only the item wrappers go; the widgets belong to their parent widget.
    while (QLayoutItem* item = takeAt(0)) {
        delete item;
    }
}

void DockLayout::addDocked(QWidget* widget, Dock dock, int extent, int margin)
{
    // Gives the widget the layout's parent widget as its parent and takes it out of any layout it
    // was in, which must happen before an item wraps it.
    addChildWidget(widget);
    m_entries.append({new QWidgetItem(widget), dock, extent, margin});
    invalidate();
}

// Items that arrive through QLayout's generic calls, such as addWidget(), carry no edge and become
// fill children without margin. The layout owns the item from here on.
void DockLayout::addItem(QLayoutItem* item)
{
    m_entries.append({item, Dock::Fill, 0, 0});
}

int DockLayout::count() const
{
    return static_cast<int>(m_entries.size());
}

QLayoutItem* DockLayout::itemAt(int index) const
{
    return index >= 0 && index < m_entries.size() ? m_entries.at(index).item : nullptr;
}

// Hands the item over to the caller, who must delete it. An index out of range gives null, which
// QLayout's contract needs to end loops like the destructor's.
QLayoutItem* DockLayout::takeAt(int index)
{
    if (index < 0 || index >= m_entries.size()) {
        return nullptr;
    }
    return m_entries.takeAt(index).item;
}

QSize DockLayout::sizeHint() const
{
    // The designed extents stacked up; the fill area adds nothing of its own.
    int width = 0;
    int height = 0;
    for (const Entry& entry : m_entries) {
        // The margin counts on both sides: extent 24 with margin 3 takes a span of 30. One such
        // Top band and a Left band of 100 without margin hint at 100 by 30.
        const int span = entry.extent + 2 * entry.margin;
        if (entry.dock == Dock::Top || entry.dock == Dock::Bottom) {
            height += span;
        } else if (entry.dock == Dock::Left || entry.dock == Dock::Right) {
            width += span;
        }
    }
    const QMargins margins = contentsMargins();
    return {width + margins.left() + margins.right(), height + margins.top() + margins.bottom()};
}

QSize DockLayout::minimumSize() const
{
    return {0, 0};
}

void DockLayout::setGeometry(const QRect& rect)
{
    QLayout::setGeometry(rect);
    QRect free = rect.marginsRemoved(contentsMargins());
    // Bands are worked out in stacking order; each docked child cuts its span off the free rectangle, and the
    // fill children, placed last, share what remains.
    QList<const Entry*> ordered;
    for (const Entry& entry : m_entries) {
        if (entry.dock != Dock::Fill) {
            ordered.append(&entry);
        }
    }
    for (const Entry& entry : m_entries) {
        if (entry.dock == Dock::Fill) {
            ordered.append(&entry);
        }
    }
    for (const Entry* current : ordered) {
        const Entry& entry = *current;
        // A hidden widget's item normally reports itself empty, so its band is skipped and later
        // children get the space.
        if (entry.item->isEmpty()) {
            continue;
        }
        const int m = entry.margin;
        QRect outer;
        switch (entry.dock) {
        case Dock::Top: {
            // The span is capped at what is left, so a band that no longer fits shrinks instead of
            // running past the opposite edge.
            const int span = std::min(entry.extent + 2 * m, free.height());
            outer = QRect(free.left(), free.top(), free.width(), span);
            free.setTop(free.top() + span);
            break;
        }
        case Dock::Bottom: {
            const int span = std::min(entry.extent + 2 * m, free.height());
            // QRect::bottom() is the last row inside, hence the + 1. With rows 0 to 99 free and a
            // span of 24, the band starts at 76 and the free area ends at 75.
            outer = QRect(free.left(), free.bottom() + 1 - span, free.width(), span);
            free.setBottom(free.bottom() - span);
            break;
        }
        case Dock::Left: {
            const int span = std::min(entry.extent + 2 * m, free.width());
            outer = QRect(free.left(), free.top(), span, free.height());
            free.setLeft(free.left() + span);
            break;
        }
        case Dock::Right: {
            const int span = std::min(entry.extent + 2 * m, free.width());
            outer = QRect(free.right() + 1 - span, free.top(), span, free.height());
            free.setRight(free.right() - span);
            break;
        }
        case Dock::Fill:
            outer = free;
            break;
        }
        QRect inner = outer.adjusted(m, m, -m, -m);
        // Margins can exceed a squeezed band: width 3 with margin 2 gives -1, which is raised to 0
        // here.
        inner.setSize(inner.size().expandedTo({0, 0}));
        if (QWidget* widget = entry.item->widget()) {
            widget->setGeometry(inner);
        } else {
            entry.item->setGeometry(inner);
        }
    }
}

} // namespace fc
