// SPDX-License-Identifier: MIT
#pragma once

#include <QLabel>

namespace fc {

/**
 * A status line one text row high. A text wider than the line is shown elided in the middle, which keeps both a
 * path's start and its file name (or a note's reason) in view; the whole text is the tooltip. text() stays whole.
 */
class OneLineLabel : public QLabel
{
    Q_OBJECT

public:
    explicit OneLineLabel(QWidget* parent = nullptr);

    /** The text as painted: text() elided to the line's width. */
    QString shownText() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    bool event(QEvent* event) override;
};

} // namespace fc
