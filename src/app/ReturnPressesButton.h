// SPDX-License-Identifier: MIT
#pragma once

#include <QObject>

class QAbstractButton;

namespace fc {

/**
 * Return and Enter press the focused button, as Space does, the way push buttons answer the keyboard on the
 * desktop this window was first drawn for. Qt does so only for a dialog's buttons (auto-default ones).
 */
class ReturnPressesButton : public QObject
{
    Q_OBJECT

public:
    /** Installs the filter on `button`, owned by it. */
    static void install(QAbstractButton* button);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    using QObject::QObject;
};

} // namespace fc
