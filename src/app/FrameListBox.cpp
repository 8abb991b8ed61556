// SPDX-License-Identifier: MIT
#include "FrameListBox.h"

#include <QStyledItemDelegate>

namespace fc {

namespace {

class FixedRowDelegate : public QStyledItemDelegate
{
public:
    FixedRowDelegate(int height, QObject* parent)
        : QStyledItemDelegate(parent)
        , m_height(height)
    { }

    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        return {QStyledItemDelegate::sizeHint(option, index).width(), m_height};
    }

private:
    int m_height;
};

} // namespace

FrameListBox::FrameListBox(int rowHeight, QWidget* parent)
    : QListWidget(parent)
    , m_rowHeight(rowHeight)
{
    // Uniform rows let a list of many thousand frames fill and scroll without measuring each row.
    setUniformItemSizes(true);
    setItemDelegate(new FixedRowDelegate(rowHeight, this));
}

int FrameListBox::rowHeight() const
{
    return m_rowHeight;
}

} // namespace fc
