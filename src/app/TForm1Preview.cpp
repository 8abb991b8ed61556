// SPDX-License-Identifier: MIT
// Preview painting, frame choice and frame export.
#include "TForm1.h"

#include "Dialogs.h"
#include "export/FrameExport.h"
#include "export/PreviewGeometry.h"

#include <QApplication>
#include <QFile>
#include <QFrame>
#include <QListWidget>
#include <QPainter>

#include <string>
#include <vector>

namespace {

// File names go to the OS as the bytes Qt would use for them.
std::string toPath(const QString& text)
{
    return QFile::encodeName(text).toStdString();
}

QString fromPath(const std::string& text)
{
    return QFile::decodeName(QByteArray::fromStdString(text));
}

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

    const auto frameListRefilled = [this] { ++m_frameListGeneration; };
    QAbstractItemModel* rows = ListBox1->model();
    connect(rows, &QAbstractItemModel::modelReset, this, frameListRefilled);
    connect(rows, &QAbstractItemModel::rowsInserted, this, frameListRefilled);
    connect(rows, &QAbstractItemModel::rowsRemoved, this, frameListRefilled);
}

const QImage& TForm1::previewFrame(TGPImage& image, QSize size, qreal dpr)
{
    const fc::FrameView frame = image.activeFrame();
    if (frame.isEmpty()) {
        m_previewImage = QImage();
        m_previewSource = nullptr;
        return m_previewImage;
    }
    const std::uint32_t index = image.activeFrameIndex();
    if (!m_previewImage.isNull() && m_previewSource == &image && m_previewPixels == frame.rgba
        && m_previewFrameIndex == index && m_previewListGeneration == m_frameListGeneration && m_previewSize == size
        && m_previewRatio == dpr) {
        return m_previewImage;
    }
    const QImage straight(frame.rgba, static_cast<int>(frame.width), static_cast<int>(frame.height),
                          static_cast<qsizetype>(frame.width) * 4, QImage::Format_RGBA8888);
    // Premultiplied first, so smooth scaling does not bleed the colour of transparent pixels into the edges.
    QImage converted = straight.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    // Made at device pixels, so a high-DPI screen shows it sharp rather than a logical-size image scaled up.
    const QSize device(qRound(size.width() * dpr), qRound(size.height() * dpr));
    if (converted.size() != device) {
        // At natural size each frame pixel becomes a block of device pixels; only a squeezed frame is smoothed.
        const bool natural = size == converted.size();
        converted = converted.scaled(device, Qt::IgnoreAspectRatio,
                                     natural ? Qt::FastTransformation : Qt::SmoothTransformation);
    }
    converted.setDevicePixelRatio(dpr);
    m_previewImage = std::move(converted);
    m_previewSource = &image;
    m_previewPixels = frame.rgba;
    m_previewFrameIndex = index;
    m_previewListGeneration = m_frameListGeneration;
    m_previewSize = size;
    m_previewRatio = dpr;
    return m_previewImage;
}

void TForm1::FormPaint(QPainter& painter)
{
    TGPImage& image = *m_animation.CurrentImage;
    const fc::PixelRect area{0, 0, Panel2->width(), Panel2->height()};
    const fc::PixelRect placed = fc::previewPlacement(area, image.GetWidth(), image.GetHeight());
    if (placed.isEmpty()) {
        return;
    }
    const QImage& frame
        = previewFrame(image, QSize(placed.width, placed.height), painter.device()->devicePixelRatioF());
    if (!frame.isNull()) {
        painter.drawImage(QRect(placed.left, placed.top, placed.width, placed.height), frame);
    }
}

void TForm1::ListBox1Click()
{
    const int row = ListBox1->currentRow();
    if (row < 0) {
        return;
    }
    m_animation.CurrentImage->SelectActiveFrame(FrameDimensionTime, static_cast<std::uint32_t>(row));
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
            frames.push_back({static_cast<std::uint32_t>(row), toPath(item->text())});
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
        result = fc::saveActiveFrame(*m_animation.CurrentImage, m_animation.PngEncoderClsid, toPath(file));
    } else {
        const QString folder = m_dialogs.chooseFolder(this);
        if (folder.isEmpty()) {
            return;
        }
        result = fc::saveNamedFrames(*m_animation.CurrentImage, m_animation.PngEncoderClsid, toPath(folder), frames,
                                     [this] { Panel2->repaint(); });
    }
    m_dialogs.showMessage(this, fromPath(fc::exportReport(result)));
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
        = fc::saveAllFrames(*m_animation.CurrentImage, m_animation.PngEncoderClsid, toPath(folder), frameCount);
    QApplication::restoreOverrideCursor();
    m_dialogs.showMessage(this, fromPath(fc::exportReport(result)));
}
