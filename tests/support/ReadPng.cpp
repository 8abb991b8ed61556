// SPDX-License-Identifier: MIT
#include "ReadPng.h"

#include <QFile>

#include <spng.h>

#include <memory>

namespace fc::test {

// Decodes a PNG file with libspng into RGBA8 bytes and matches its colour against a list. readPng
// fills the pixels, or an error text with ok left false; solidColourIndex then compares packed
// values from pixel(). That packing puts red highest, so opaque red is 0xFF0000FF. pixel() does no
// bounds check: x and y must lie inside the image.
std::uint32_t PngPixels::pixel(std::uint32_t x, std::uint32_t y) const
{
    const std::size_t at = (std::size_t{y} * width + x) * 4;
    return std::uint32_t{rgba[at]} << 24 | std::uint32_t{rgba[at + 1]} << 16 | std::uint32_t{rgba[at + 2]} << 8
        | rgba[at + 3];
}

PngPixels readPng(const QString& file)
{
    PngPixels result;
    QFile in(file);
    if (!in.open(QIODevice::ReadOnly)) {
        result.error = in.errorString();
        return result;
    }
    const QByteArray bytes = in.readAll();
    const std::unique_ptr<spng_ctx, decltype(&spng_ctx_free)> ctx(spng_ctx_new(0), &spng_ctx_free);
    spng_ihdr ihdr{};
    std::size_t size = 0;
    // libspng keeps a pointer to this buffer, so bytes must outlive the decoding.
    int rc = spng_set_png_buffer(ctx.get(), bytes.constData(), static_cast<std::size_t>(bytes.size()));
    // Each step runs only while rc is 0, so the first failure's code reaches spng_strerror.
    if (rc == 0) {
        rc = spng_get_ihdr(ctx.get(), &ihdr);
    }
    if (rc == 0) {
        rc = spng_decoded_image_size(ctx.get(), SPNG_FMT_RGBA8, &size);
    }
    if (rc == 0) {
        result.rgba.resize(size);
        // SPNG_DECODE_TRNS applies a tRNS chunk to alpha; without it those pixels would come out
        // opaque.
        rc = spng_decode_image(ctx.get(), result.rgba.data(), size, SPNG_FMT_RGBA8, SPNG_DECODE_TRNS);
    }
    if (rc != 0) {
        result.error = QString::fromUtf8(spng_strerror(rc));
        result.rgba.clear();
        return result;
    }
    result.ok = true;
    result.width = ihdr.width;
    result.height = ihdr.height;
    return result;
}

int solidColourIndex(const QString& file, std::uint32_t width, std::uint32_t height,
                     const std::vector<std::uint32_t>& colours)
{
    const PngPixels png = readPng(file);
    if (!png.ok || png.width != width || png.height != height) {
        return -1;
    }
    const std::uint32_t first = png.pixel(0, 0);
    if (png.pixel(width - 1, height - 1) != first) {
        return -1;
    }
    for (std::size_t k = 0; k < colours.size(); ++k) {
        // 0x112233 becomes 0x112233FF, so a translucent pixel matches nothing; among duplicates
        // the lowest index wins.
        if (first == (colours[k] << 8 | 0xFF)) {
            return static_cast<int>(k);
        }
    }
    return -1;
}

} // namespace fc::test
