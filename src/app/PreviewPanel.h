// SPDX-License-Identifier: MIT
#pragma once

#include <QFrame>
#include <QImage>
#include <QSize>

#include <cstdint>
#include <functional>

class TGPImage;

namespace fc {

/**
 * The preview area: draws the active frame of the image its source names, centred and never enlarged, and keeps
 * the converted (and squeezed) frame at device pixels between paints.
 */
class PreviewPanel : public QFrame
{
public:
    explicit PreviewPanel(QWidget* parent = nullptr);

    /** Where the image on show comes from; asked at every paint, as the image is replaced by every load. */
    void setSource(std::function<TGPImage*()> source);
    /** Runs at every paint in place of paintFrame(), so the window's paint handler stays the one entry point. */
    void setPaintHandler(std::function<void(QPainter&)> handler);
    /** Draws the active frame with `painter`, which is on this panel, in its coordinates. */
    void paintFrame(QPainter& painter);
    /** Drops the cached frame; a new image may reuse the old one's address and frame buffer. */
    void invalidate();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    const QImage& cachedFrame(TGPImage& image, QSize size, qreal dpr);

    std::function<TGPImage*()> m_source;
    std::function<void(QPainter&)> m_paintHandler;
    QImage m_image;
    const TGPImage* m_imageSource = nullptr;
    const void* m_pixels = nullptr;
    std::uint32_t m_frameIndex = 0;
    QSize m_size;
    qreal m_ratio = 1.0;
};

} // namespace fc
