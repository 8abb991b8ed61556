// SPDX-License-Identifier: MIT
#pragma once

#include <QListWidget>

namespace fc {

/** The frame list: a list widget whose rows all have one fixed height. */
class FrameListBox : public QListWidget
{
    Q_OBJECT

public:
    explicit FrameListBox(int rowHeight, QWidget* parent = nullptr);

    int rowHeight() const;

private:
    int m_rowHeight;
};

} // namespace fc
