// SPDX-License-Identifier: MIT
#pragma once

#include "app/Dialogs.h"

#include <QList>
#include <QQueue>
#include <QString>
#include <QStringList>

#include <functional>

namespace fc::test {

/**
 * Scripted answers for every dialog of the main window, and a record of each call. An unscripted dialog answers
 * as if cancelled (empty name, No), so a forgotten script shows up as a missing effect, never as a hang.
 */
class FakeDialogs : public fc::Dialogs
{
public:
    struct Call
    {
        QString kind; ///< "open", "save", "folder", "message" or "confirm"
        QString text; ///< the message or question; empty for file dialogs
    };

    QQueue<QStringList> gifFiles;
    QQueue<QString> saveFiles;
    QQueue<QString> folders;
    QQueue<bool> confirmations;
    /** Runs inside confirm(), before the answer is given (e.g. to act as the user would while a box is open). */
    std::function<void(const QString& question)> onConfirm;
    /** Runs inside chooseFolder(), while the picker would be open. */
    std::function<void()> onChooseFolder;
    /** Runs inside showMessage(). */
    std::function<void(const QString& text)> onMessage;

    QList<Call> calls;

    QStringList chooseGifFiles(QWidget*) override
    {
        calls.append({QStringLiteral("open"), {}});
        return gifFiles.isEmpty() ? QStringList() : gifFiles.dequeue();
    }

    QString chooseSaveFile(QWidget*) override
    {
        calls.append({QStringLiteral("save"), {}});
        return saveFiles.isEmpty() ? QString() : saveFiles.dequeue();
    }

    QString chooseFolder(QWidget*) override
    {
        calls.append({QStringLiteral("folder"), {}});
        if (onChooseFolder) {
            onChooseFolder();
        }
        return folders.isEmpty() ? QString() : folders.dequeue();
    }

    void showMessage(QWidget*, const QString& text) override
    {
        calls.append({QStringLiteral("message"), text});
        if (onMessage) {
            onMessage(text);
        }
    }

    bool confirm(QWidget*, const QString& text) override
    {
        calls.append({QStringLiteral("confirm"), text});
        if (onConfirm) {
            onConfirm(text);
        }
        return confirmations.isEmpty() ? false : confirmations.dequeue();
    }

    /** Texts of the plain message boxes shown, in order. */
    QStringList messages() const
    {
        QStringList texts;
        for (const auto& call : calls) {
            if (call.kind == QLatin1String("message")) {
                texts.append(call.text);
            }
        }
        return texts;
    }
};

} // namespace fc::test
