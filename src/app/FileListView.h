// SPDX-License-Identifier: MIT
#pragma once

#include <QColor>
#include <QTreeWidget>

namespace fc {

/**
 * The report-style GIF file list: a tree widget that can draw grid lines between rows and cells (the style sheet
 * sets their colour through `gridColor`) and tells of every left click, on a row or on empty space.
 */
class FileListView : public QTreeWidget
{
    Q_OBJECT
    Q_PROPERTY(bool gridLines READ gridLines WRITE setGridLines)
    Q_PROPERTY(QColor gridColor READ gridColor WRITE setGridColor)

public:
    explicit FileListView(QWidget* parent = nullptr);

    bool gridLines() const;
    void setGridLines(bool on);
    QColor gridColor() const;
    void setGridColor(const QColor& color);

signals:
    /** A left click ended on the list, after the view updated its selection. */
    void clickedAnywhere();

protected:
    void drawRow(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    bool m_gridLines = false;
    QColor m_gridColor{0x80, 0x80, 0x80};
};

} // namespace fc
