// SPDX-License-Identifier: MIT
#pragma once

#include <QLabel>

namespace fc {

/** A picture label that reports a left click (press and release on the label). */
class ClickableLabel : public QLabel
{
    Q_OBJECT

public:
    explicit ClickableLabel(QWidget* parent = nullptr);

signals:
    void clicked();

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    bool m_pressed = false;
};

} // namespace fc
