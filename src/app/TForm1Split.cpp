// SPDX-License-Identifier: MIT
// Batch split: Split Selected, Cancel Split, and the window's use of the split engine.
#include "TForm1.h"

#include "Dialogs.h"
#include "PathBytes.h"
#include "fileio/ReadStop.h"
#include "split/BatchSplit.h"
#include "split/SplitEngine.h"
#include "split/SplitGif.h"

#include <QApplication>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QScopeGuard>
#include <QTreeWidget>

#include <optional>

void TForm1::Button5Click()
{
    // A second batch inside the running one is refused: it would clear the stop request and reuse the list.
    if (m_batchRunning) {
        return;
    }
    if (ListView1->selectedItems().isEmpty()) {
        m_dialogs.showMessage(this, QStringLiteral("please select item!"));
        return;
    }
    if (!m_dialogs.confirm(this, QStringLiteral("Split selected item?"))) {
        return;
    }
    const int total = static_cast<int>(ListView1->selectedItems().size());
    // The first file is read and walked to its last frame while the folder is chosen; nothing is written before.
    m_headStart = beginFirstSplit();
    const auto endHeadStart = qScopeGuard([this] { m_headStart.reset(); });
    const QString targetDir = m_dialogs.chooseFolder(this);
    if (targetDir.isEmpty()) {
        return;
    }
    SplitCancelled = false;

    fc::BatchHooks hooks;
    hooks.rowCount = [this] { return ListView1->topLevelItemCount(); };
    hooks.selectedPath = [this](int row) -> std::optional<std::string> {
        const QTreeWidgetItem* item = ListView1->topLevelItem(row);
        if (item == nullptr || !item->isSelected()) {
            return std::nullopt;
        }
        return fc::pathBytes(item->text(1));
    };
    hooks.cancelRequested = [this] { return SplitCancelled.load(); };
    hooks.pump = [] { QCoreApplication::processEvents(); };
    hooks.fileProgress = [this](const std::string& text) { lblSplitProgressGIFTips->setText(fc::textFromCore(text)); };
    hooks.splitFile
        = [this, &targetDir](const std::string& path) { return SplitGif(fc::textFromCore(path), targetDir); };
    hooks.outputFolder
        = [&targetDir](const std::string& path) { return fc::splitFolderFor(path, fc::pathBytes(targetDir)); };

    fc::BatchResult result;
    {
        setBatchRunning(true);
        const auto giveBack = qScopeGuard([this] { setBatchRunning(false); });
        result = fc::runBatchSplit(total, hooks);
    }
    if (m_closeAfterBatch) {
        // The user asked to close while the batch ran; the box would only hold the window open.
        m_closeAfterBatch = false;
        close();
        return;
    }
    m_dialogs.showMessage(this, fc::textFromCore(fc::batchSummary(result)));
}

void TForm1::Button8Click()
{
    if (m_dialogs.confirm(this, QStringLiteral("Cancel Split?"))) {
        SplitCancelled = true;
    }
}

std::unique_ptr<fc::SplitHeadStart> TForm1::beginFirstSplit() const
{
    // The batch's first file: the first selected row whose file exists.
    for (int row = 0; row < ListView1->topLevelItemCount(); ++row) {
        const QTreeWidgetItem* item = ListView1->topLevelItem(row);
        if (item == nullptr || !item->isSelected()) {
            continue;
        }
        const std::string path = fc::pathBytes(item->text(1));
        if (fc::batchFileExists(path)) {
            return fc::beginSplitGif(path);
        }
    }
    return nullptr;
}

fc::SplitResult TForm1::SplitGif(const QString& path, const QString& targetDir)
{
    fc::SplitHooks hooks;
    hooks.loaded = [this](fc::CurrentAnimation& animation) {
        // Set before the repaint, so the previous file's count does not linger while the first frame is composed.
        lblSplitProgressFrameTips->setText(QStringLiteral("Total %1 Frames").arg(animation.FrameCount));
        showFrameList();
        repaint();
    };
    hooks.cancelRequested = [this] { return SplitCancelled.load(); };
    hooks.pump = [] { QCoreApplication::processEvents(); };
    // The frames are encoded ahead on other threads; while one is awaited the window keeps answering.
    hooks.idle = [] { QCoreApplication::processEvents(); };
    // Busy until the first frame is on disk: the load and the walk to the last frame come first.
    QApplication::setOverrideCursor(Qt::BusyCursor);
    bool busy = true;
    const auto notBusy = [&busy] {
        if (busy) {
            busy = false;
            QApplication::restoreOverrideCursor();
        }
    };
    const auto restoreCursor = qScopeGuard(notBusy);
    // The line is set after every frame and painted at most every 15 ms: on thousands of small frames a paint per
    // frame took more of the cores than their encoding.
    QElapsedTimer sincePaint;
    sincePaint.start();
    const auto paintAgain = qScopeGuard([this] { lblSplitProgressFrameTips->setUpdatesEnabled(true); });
    hooks.frameProgress = [this, &notBusy, &sincePaint](const std::string& text) {
        const bool paint = sincePaint.hasExpired(15);
        if (paint) {
            sincePaint.restart();
        }
        lblSplitProgressFrameTips->setUpdatesEnabled(paint);
        lblSplitProgressFrameTips->setText(fc::textFromCore(text));
        if (!text.starts_with("Total ")) {
            notBusy();
        }
    };
    // A stop given while the file loads ends the load; one given before this file began lets it load and show.
    fc::setReadStopFlag(SplitCancelled ? nullptr : &SplitCancelled);
    const auto readsToEnd = qScopeGuard([] { fc::setReadStopFlag(nullptr); });
    // Only the batch's first split can take the head start; it ends it when begun for another file.
    return fc::splitGif(m_animation, fc::pathBytes(path), fc::pathBytes(targetDir), hooks, std::move(m_headStart));
}

void TForm1::setBatchRunning(bool running)
{
    // Save Selected/All Frames read the animation the split is replacing, Delete Selected shifts the rows the
    // batch has yet to visit, Select All would add rows to it, and a second Split Selected would restart the stop
    // request: all wait for the end.
    QPushButton* const refused[] = {Button4, Button5, Button2, Button3, Button7};
    if (running) {
        m_enabledBeforeBatch.clear();
        for (QPushButton* button : refused) {
            m_enabledBeforeBatch.push_back(button != nullptr && button->isEnabled());
            if (button != nullptr) {
                button->setEnabled(false);
            }
        }
    } else {
        for (std::size_t i = 0; i < std::size(refused); ++i) {
            if (refused[i] != nullptr && i < m_enabledBeforeBatch.size()) {
                refused[i]->setEnabled(m_enabledBeforeBatch[i]);
            }
        }
    }
    // The batch reads each row's selection as it reaches it; a click meanwhile would drop rows the user chose.
    ListView1->setSelectionMode(running ? QAbstractItemView::NoSelection : QAbstractItemView::ExtendedSelection);
    m_batchRunning = running;
}

void TForm1::closeEvent(QCloseEvent* event)
{
    if (m_batchRunning) {
        // Stop after the frame being written, then close from Button5Click once the batch has unwound.
        SplitCancelled = true;
        m_closeAfterBatch = true;
        event->ignore();
        return;
    }
    QWidget::closeEvent(event);
}
