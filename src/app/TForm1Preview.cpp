// SPDX-License-Identifier: MIT
// Preview painting, frame choice and frame export.
#include "TForm1.h"

#include "Dialogs.h"
#include "PathBytes.h"
#include "PreviewPanel.h"
#include "export/FrameExport.h"

#include <QApplication>
#include <QFrame>
#include <QListWidget>
#include <QPainter>

#include <string>
#include <vector>

namespace {

// Frames composed by one choice past which the choice shows the busy cursor (a few hundredths of a second and more).
constexpr std::uint32_t kFarJumpFrames = 64;

} // namespace

void TForm1::connectPreview()
{
    // A mouse press, the selection change and the current-row change of one click all arrive here; the frame is
    // chosen once. The press is needed for a click on the row already current, which changes nothing else.
    const auto frameChoiceChanged = [this] {
        if (m_refillingFrameList) {
            return;
        }
        const int row = ListBox1->currentRow();
        if (row < 0) {
            return;
        }
        TGPImage& image = *m_animation.CurrentImage;
        if (image.activeFrameIndex() == static_cast<std::uint32_t>(row)) {
            return;
        }
        ListBox1Click();
    };
    connect(ListBox1, &QListWidget::itemPressed, this, frameChoiceChanged);
    connect(ListBox1, &QListWidget::itemSelectionChanged, this, frameChoiceChanged);
    connect(ListBox1, &QListWidget::currentRowChanged, this, frameChoiceChanged);

    m_preview->setSource([this] { return m_animation.CurrentImage.get(); });
    m_preview->setPaintHandler([this](QPainter& painter) { FormPaint(painter); });
}

void TForm1::FormPaint(QPainter& painter)
{
    m_preview->paintFrame(painter);
}

void TForm1::ListBox1Click()
{
    const int row = ListBox1->currentRow();
    if (row < 0) {
        return;
    }
    TGPImage& image = *m_animation.CurrentImage;
    const auto frame = static_cast<std::uint32_t>(row);
    // A first jump far down a long file composes every frame on the way: busy meanwhile, decoded on two cores.
    const bool far = image.framesToCompose(frame) > kFarJumpFrames;
    if (far) {
        QApplication::setOverrideCursor(Qt::BusyCursor);
        image.decodeAhead(true);
    }
    image.SelectActiveFrame(FrameDimensionTime, frame);
    if (far) {
        image.decodeAhead(false);
        QApplication::restoreOverrideCursor();
    }
    Panel2->repaint();
}

void TForm1::Button2Click()
{
    if (batchRunning()) {
        return; // the batch owns the current animation until it ends
    }
    std::vector<fc::NamedFrame> frames;
    const int rowCount = ListBox1->count();
    for (int row = 0; row < rowCount; ++row) {
        const QListWidgetItem* item = ListBox1->item(row);
        if (item->isSelected()) {
            frames.push_back({static_cast<std::uint32_t>(row), fc::pathBytes(item->text())});
        }
    }
    if (frames.empty()) {
        m_dialogs.showMessage(this, tr("please select one frame"));
        return;
    }

    fc::ExportResult result;
    if (frames.size() == 1) {
        const QString file = m_dialogs.chooseSaveFile(this);
        if (file.isEmpty()) {
            return;
        }
        // The frame on show is written, which need not be the selected row's.
        result = fc::saveActiveFrame(*m_animation.CurrentImage, m_animation.PngEncoderClsid, fc::pathBytes(file));
    } else {
        const QString folder = m_dialogs.chooseFolder(this);
        if (folder.isEmpty()) {
            return;
        }
        result = fc::saveNamedFrames(*m_animation.CurrentImage, m_animation.PngEncoderClsid, fc::pathBytes(folder),
                                     frames, [this] { Panel2->repaint(); });
    }
    m_dialogs.showMessage(this, fc::textFromCore(fc::exportReport(result)));
}

void TForm1::Button3Click()
{
    if (batchRunning()) {
        return; // the batch owns the current animation until it ends
    }
    const QString folder = m_dialogs.chooseFolder(this);
    if (folder.isEmpty()) {
        return;
    }
    const std::uint32_t frameCount = m_animation.FrameCount;
    if (frameCount == 0) {
        m_dialogs.showMessage(this, tr("There are no frames to save"));
        return;
    }
    QApplication::setOverrideCursor(Qt::WaitCursor);
    const fc::ExportResult result
        = fc::saveAllFrames(*m_animation.CurrentImage, m_animation.PngEncoderClsid, fc::pathBytes(folder), frameCount);
    QApplication::restoreOverrideCursor();
    m_dialogs.showMessage(this, fc::textFromCore(fc::exportReport(result)));
}
