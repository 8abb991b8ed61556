// SPDX-License-Identifier: MIT
#pragma once

#include <QLayout>
#include <QList>

namespace fc {

/**
 * Edge docking in the manner of classic form designers. Children docked Top stack downward from the top edge in
 * the order added, Bottom ones stack upward from the bottom edge (the first added is the lowest), Left and Right
 * ones take the band left between those stacks, and the Fill child takes the rest. A docked child keeps its
 * designed height (Top, Bottom) or width (Left, Right); a child added with margins keeps that gap on every side.
 * The layout imposes no minimum size: when space runs out, children shrink to nothing.
 */
class DockLayout : public QLayout
{
    Q_OBJECT

public:
    enum class Dock { Top, Bottom, Left, Right, Fill };

    explicit DockLayout(QWidget* parent = nullptr);
    ~DockLayout() override;

    /** `extent` is the designed height for Top/Bottom, the width for Left/Right, unused for Fill. */
    void addDocked(QWidget* widget, Dock dock, int extent = 0, int margin = 0);

    void addItem(QLayoutItem* item) override;
    int count() const override;
    QLayoutItem* itemAt(int index) const override;
    QLayoutItem* takeAt(int index) override;
    QSize sizeHint() const override;
    QSize minimumSize() const override;
    void setGeometry(const QRect& rect) override;

private:
    struct Entry
    {
        QLayoutItem* item;
        Dock dock;
        int extent;
        int margin;
    };
    QList<Entry> m_entries;
};

} // namespace fc
