// SPDX-License-Identifier: MIT
#include "PreviewPanel.h"

#include "export/PreviewGeometry.h"
#include "imaging/TGPImage.h"

#include <QPainter>

namespace fc {

PreviewPanel::PreviewPanel(QWidget* parent)
    : QFrame(parent)
{ }

void PreviewPanel::setSource(std::function<TGPImage*()> source)
{
    m_source = std::move(source);
    invalidate();
}

void PreviewPanel::setPaintHandler(std::function<void(QPainter&)> handler)
{
    m_paintHandler = std::move(handler);
}

void PreviewPanel::invalidate()
{
    m_image = QImage();
    m_imageSource = nullptr;
}

void PreviewPanel::paintEvent(QPaintEvent* event)
{
    {
        QPainter painter(this);
        if (m_paintHandler) {
            m_paintHandler(painter);
        } else {
            paintFrame(painter);
        }
    }
    // The panel's own edge goes on top of the frame.
    QFrame::paintEvent(event);
}

void PreviewPanel::paintFrame(QPainter& painter)
{
    TGPImage* image = m_source ? m_source() : nullptr;
    if (image == nullptr) {
        return;
    }
    const PixelRect area{0, 0, width(), height()};
    const PixelRect placed = previewPlacement(area, image->GetWidth(), image->GetHeight());
    if (placed.isEmpty()) {
        return;
    }
    const QImage& frame
        = cachedFrame(*image, QSize(placed.width, placed.height), painter.device()->devicePixelRatioF());
    if (!frame.isNull()) {
        painter.drawImage(QRect(placed.left, placed.top, placed.width, placed.height), frame);
    }
}

const QImage& PreviewPanel::cachedFrame(TGPImage& image, QSize size, qreal dpr)
{
    const FrameView frame = image.activeFrame();
    if (frame.isEmpty()) {
        invalidate();
        return m_image;
    }
    const std::uint32_t index = image.activeFrameIndex();
    if (!m_image.isNull() && m_imageSource == &image && m_pixels == frame.rgba && m_frameIndex == index
        && m_size == size && m_ratio == dpr) {
        return m_image;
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
    m_image = std::move(converted);
    m_imageSource = &image;
    m_pixels = frame.rgba;
    m_frameIndex = index;
    m_size = size;
    m_ratio = dpr;
    return m_image;
}

} // namespace fc
