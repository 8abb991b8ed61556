// SPDX-License-Identifier: MIT
// The public GIF suites in ../shared/testdata/gif-conformance (see its README): pygif pixel-exact per frame,
// wuffs NIA checksums, peterdn frames. Our canvas follows Chromium: it starts transparent, disposal 2 clears to
// transparent, the canvas grows to hold the first frame, one frame per image block.
#include "imaging/TGPImage.h"
#include "support/TestData.h"

#include <QDir>
#include <QFile>
#include <QHash>
#include <QMap>
#include <QSet>
#include <QTest>

#include <spng.h>

#include <array>
#include <cstring>
#include <functional>

namespace {

QString conformance(const QString& sub = {})
{
    return fc::test::sharedTestData() + "/gif-conformance" + (sub.isEmpty() ? QString() : "/" + sub);
}

QByteArray readAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

/** Every composed frame of the file, in order, copied out of the image. */
struct Decoded
{
    fc::Status status = fc::Status::Ok;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<QByteArray> frames;
    fc::GifInfo info;
};

Decoded decodeAll(const QString& path)
{
    Decoded out;
    TGPImage image(path.toStdString());
    out.status = image.GetLastStatus();
    if (out.status != fc::Status::Ok)
        return out;
    out.width = image.GetWidth();
    out.height = image.GetHeight();
    out.info = *image.info();
    const std::uint32_t count = image.GetFrameCount(FrameDimensionTime);
    for (std::uint32_t i = 0; i < count; ++i) {
        if (image.SelectActiveFrame(FrameDimensionTime, i) != fc::Status::Ok)
            return out;
        const fc::FrameView view = image.activeFrame();
        out.frames.emplace_back(reinterpret_cast<const char*>(view.rgba), int(view.width * view.height * 4));
    }
    return out;
}

/** Empty when equal; two pixels that are both fully transparent match whatever their colour. */
QString comparePixels(const QByteArray& got, const QByteArray& expected, std::uint32_t width)
{
    if (got.size() != expected.size())
        return QString("size %1 bytes, expected %2").arg(got.size()).arg(expected.size());
    for (qsizetype i = 0; i < got.size(); i += 4) {
        const auto g = reinterpret_cast<const unsigned char*>(got.constData() + i);
        const auto e = reinterpret_cast<const unsigned char*>(expected.constData() + i);
        if (std::memcmp(g, e, 4) != 0 && !(g[3] == 0 && e[3] == 0)) {
            const qsizetype pixel = i / 4;
            return QString("pixel (%1,%2) is %3,%4,%5,%6, expected %7,%8,%9,%10")
                .arg(pixel % width)
                .arg(pixel / width)
                .arg(g[0])
                .arg(g[1])
                .arg(g[2])
                .arg(g[3])
                .arg(e[0])
                .arg(e[1])
                .arg(e[2])
                .arg(e[3]);
        }
    }
    return {};
}

/** A minimal INI reader for the pygif .conf files. */
QMap<QString, QMap<QString, QString>> readConf(const QString& path)
{
    QMap<QString, QMap<QString, QString>> sections;
    QString section;
    for (const QByteArray& raw : readAll(path).split('\n')) {
        const QString line = QString::fromUtf8(raw).trimmed();
        if (line.isEmpty() || line.startsWith('#') || line.startsWith(';'))
            continue;
        if (line.startsWith('[') && line.endsWith(']')) {
            section = line.mid(1, line.size() - 2);
            continue;
        }
        const qsizetype eq = line.indexOf('=');
        if (eq > 0)
            sections[section][line.left(eq).trimmed()] = line.mid(eq + 1).trimmed();
    }
    return sections;
}

std::uint32_t crc32(const QByteArray& data)
{
    static const std::array<std::uint32_t, 256> table = [] {
        std::array<std::uint32_t, 256> t{};
        for (std::uint32_t n = 0; n < 256; ++n) {
            std::uint32_t c = n;
            for (int k = 0; k < 8; ++k)
                c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            t[n] = c;
        }
        return t;
    }();
    std::uint32_t c = 0xFFFFFFFFu;
    for (const char byte : data)
        c = table[(c ^ static_cast<std::uint8_t>(byte)) & 0xFF] ^ (c >> 8);
    return c ^ 0xFFFFFFFFu;
}

void putLe(QByteArray& out, std::uint64_t value, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        out.append(static_cast<char>((value >> (8 * i)) & 0xFF));
}

/** wuffs' NIA serialisation (bn4: BGRA, non-premultiplied) of our frames, delays and loop count. */
QByteArray niaBytes(const Decoded& d)
{
    const std::uint32_t w = d.frames.empty() ? d.info.screenWidth : d.width;
    const std::uint32_t h = d.frames.empty() ? d.info.screenHeight : d.height;
    QByteArray config("\xFF"
                      "bn4",
                      4);
    putLe(config, w, 4);
    putLe(config, h, 4);
    QByteArray out("n\xC3\xAF"
                   "A",
                   4);
    out += config;
    std::uint64_t time = 0;
    for (std::size_t i = 0; i < d.frames.size(); ++i) {
        time += std::uint64_t(d.info.frames[i].delayCs) * 7056000u;
        putLe(out, time, 8);
        out += QByteArray("n\xC3\xAF"
                          "E",
                          4);
        out += config;
        QByteArray bgra(d.frames[i].size(), '\0');
        const auto* src = reinterpret_cast<const unsigned char*>(d.frames[i].constData());
        auto* dst = reinterpret_cast<unsigned char*>(bgra.data());
        for (qsizetype k = 0; k < bgra.size(); k += 4) {
            if (src[k + 3] == 0)
                continue;
            dst[k] = src[k + 2];
            dst[k + 1] = src[k + 1];
            dst[k + 2] = src[k];
            dst[k + 3] = src[k + 3];
        }
        out += bgra;
        if ((w & 1) && (h & 1))
            out += QByteArray(4, '\0');
    }
    const std::int32_t loop = d.info.loopCount;
    const std::uint32_t loops = (d.frames.size() <= 1 || loop == 0) ? 0 : loop < 0 ? 1 : std::uint32_t(loop) + 1;
    putLe(out, loops, 4);
    out += QByteArray("\0\0\0\x80", 4);
    return out;
}

/** RGBA8 pixels of a PNG, decoded with libspng. */
bool decodePng(const QString& path, QByteArray& rgba, std::uint32_t& width, std::uint32_t& height)
{
    const QByteArray png = readAll(path);
    spng_ctx* ctx = spng_ctx_new(0);
    if (!ctx)
        return false;
    std::size_t size = 0;
    spng_ihdr ihdr{};
    bool ok = spng_set_png_buffer(ctx, png.constData(), std::size_t(png.size())) == 0 && spng_get_ihdr(ctx, &ihdr) == 0
        && spng_decoded_image_size(ctx, SPNG_FMT_RGBA8, &size) == 0;
    if (ok) {
        rgba.resize(qsizetype(size));
        ok = spng_decode_image(ctx, rgba.data(), size, SPNG_FMT_RGBA8, SPNG_DECODE_TRNS) == 0;
        width = ihdr.width;
        height = ihdr.height;
    }
    spng_ctx_free(ctx);
    return ok;
}

} // namespace

class TestGifConformance : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        FC_REQUIRE_SHARED_TESTDATA();
        if (!QFile::exists(conformance("README.md")))
            QSKIP("../shared/testdata/gif-conformance is absent; conformance cases skipped");
    }

    void pygif()
    {
        const QString dir = conformance("pygif/test-suite");
        // Where Chromium's conventions, which we follow, differ from pygif's.
        const QHash<QString, QString> differ = {
            {"image-overlap-bg",
             "the first frame reaches past the screen: our canvas grows to hold it (Chromium), "
             "pygif clips it"},
            {"image-outside-bg",
             "the first frame lies outside the screen: our canvas grows to hold it (Chromium), "
             "pygif clips it"},
            {"no-data", "a file with no image gives 0 frames here (as wuffs), pygif expects 1 transparent frame"},
            {"max-codes", "LZW minimum code size 11: giflib refuses it, as Chromium does; pygif decodes it"},
        };
        // pygif folds images without a delay into the next displayed frame; we give one frame per image block.
        const QHash<QString, std::function<int(int)>> mapping = {
            {"images-combine", [](int) { return 3; }},
            {"images-overlap", [](int) { return 1; }},
            {"high-color", [](int) { return 3; }},
            {"dispose-restore-previous", [](int k) { return k + 1; }},
            {"animation-multi-image", [](int k) { return 2 * k; }},
            {"animation-multi-image-explicit-zero-delay", [](int k) { return 2 * k; }},
        };

        int passed = 0, listed = 0, noExpectation = 0;
        QStringList failures;
        const QList<QByteArray> names = readAll(dir + "/TESTS").split('\n');
        for (const QByteArray& rawName : names) {
            const QString name = QString::fromUtf8(rawName).trimmed();
            if (name.isEmpty())
                continue;
            const auto conf = readConf(dir + "/" + name + ".conf");
            const auto config = conf.value("config");
            const QStringList expected = config.value("frames").split(',', Qt::SkipEmptyParts);
            const Decoded d = decodeAll(dir + "/" + config.value("input"));
            if (expected.isEmpty()) {
                // No pixels to compare: the file must load or be refused cleanly.
                ++noExpectation;
                continue;
            }
            if (differ.contains(name)) {
                // Still check that we do what the list says we do.
                const bool ours = d.status == fc::Status::Ok
                    && (name == "no-data"         ? d.frames.empty()
                            : name == "max-codes" ? !d.info.damage.empty()
                                                  : d.width > d.info.screenWidth && d.frames.size() == 1);
                if (ours)
                    ++listed;
                else
                    failures << name + ": not decoded as listed (" + differ.value(name) + ")";
                continue;
            }
            QString error;
            const std::uint32_t w = config.value("width").toUInt();
            const std::uint32_t h = config.value("height").toUInt();
            const auto map = mapping.value(name, [](int k) { return k; });
            if (d.status != fc::Status::Ok)
                error = QString("load failed: %1").arg(fc::statusText(d.status));
            else if (d.width != w || d.height != h)
                error = QString("canvas %1x%2, expected %3x%4").arg(d.width).arg(d.height).arg(w).arg(h);
            else if (!mapping.contains(name) && d.frames.size() != std::size_t(expected.size()))
                error = QString("%1 frames, expected %2").arg(d.frames.size()).arg(expected.size());
            for (int k = 0; error.isEmpty() && k < expected.size(); ++k) {
                const int ours = map(k);
                if (ours >= int(d.frames.size())) {
                    error = QString("no frame %1").arg(ours);
                    break;
                }
                const QByteArray want = readAll(dir + "/" + conf.value(expected[k].trimmed()).value("pixels"));
                const QString diff = comparePixels(d.frames[std::size_t(ours)], want, w);
                if (!diff.isEmpty())
                    error = QString("frame %1: %2").arg(k).arg(diff);
            }
            if (error.isEmpty())
                ++passed;
            else
                failures << name + ": " + error;
        }
        qInfo("pygif: %d passed, %d listed as differing conventions, %d without pixel expectation (loaded without "
              "a crash), %d failed",
              passed, listed, noExpectation, int(failures.size()));
        QVERIFY2(failures.isEmpty(), qPrintable(failures.join('\n')));
    }

    void wuffs()
    {
        const QString dir = conformance("wuffs");
        int passed = 0;
        QStringList failures;
        const QList<QByteArray> lines = readAll(dir + "/test/nia-checksums-of-data.txt").split('\n');
        for (const QByteArray& line : lines) {
            const QList<QByteArray> parts = line.simplified().split(' ');
            if (parts.size() != 3 || !parts[2].endsWith(".gif"))
                continue;
            const QString file = QString::fromUtf8(parts[2]);
            const Decoded d = decodeAll(dir + "/" + file);
            const QString got = QString("%1").arg(crc32(niaBytes(d)), 8, 16, QChar('0'));
            if (d.status == fc::Status::Ok && got == QString::fromUtf8(parts[1]))
                ++passed;
            else
                failures << QString("%1: crc %2, expected %3 (%4, %5 frames)")
                                .arg(file, got, QString::fromUtf8(parts[1]), fc::statusText(d.status))
                                .arg(d.frames.size());
        }
        qInfo("wuffs: %d of %d checksums match", passed, passed + int(failures.size()));
        QVERIFY2(failures.isEmpty(), qPrintable(failures.join('\n')));
    }

    void peterdn()
    {
        const QString dir = conformance("peterdn-gif-test-suite/gifs");
        const QHash<QString, QString> differ = {
            {"animated_transparent_loop_frames_out_of_bounds",
             "the first frame lies outside the 100x100 screen: our canvas grows to 300x100 (Chromium), ImageMagick "
             "clips it"},
        };
        int passed = 0, listed = 0, frames = 0;
        QStringList failures;
        for (const QString& gif : QDir(dir).entryList({"*.gif"}, QDir::Files, QDir::Name)) {
            const QString name = gif.chopped(4);
            if (differ.contains(name)) {
                const Decoded d = decodeAll(dir + "/" + gif);
                if (d.status == fc::Status::Ok && d.width == 300 && d.height == 100)
                    ++listed;
                else
                    failures << name + ": not decoded as listed (" + differ.value(name) + ")";
                continue;
            }
            QStringList expected;
            if (QFile::exists(dir + "/frames/" + name + ".png"))
                expected << dir + "/frames/" + name + ".png";
            for (int k = 0; QFile::exists(dir + QString("/frames/%1-%2.png").arg(name).arg(k)); ++k)
                expected << dir + QString("/frames/%1-%2.png").arg(name).arg(k);
            const Decoded d = decodeAll(dir + "/" + gif);
            QString error;
            if (d.status != fc::Status::Ok || d.frames.size() != std::size_t(expected.size()))
                error = QString("%1 frames (%2), expected %3")
                            .arg(d.frames.size())
                            .arg(fc::statusText(d.status))
                            .arg(expected.size());
            for (int k = 0; error.isEmpty() && k < expected.size(); ++k) {
                QByteArray want;
                std::uint32_t w = 0, h = 0;
                if (!decodePng(expected[k], want, w, h))
                    error = "cannot decode " + expected[k];
                else if (w != d.width || h != d.height)
                    error = QString("canvas %1x%2, expected %3x%4").arg(d.width).arg(d.height).arg(w).arg(h);
                else if (const QString diff = comparePixels(d.frames[std::size_t(k)], want, w); !diff.isEmpty())
                    error = QString("frame %1: %2").arg(k).arg(diff);
                else
                    ++frames;
            }
            if (error.isEmpty())
                ++passed;
            else
                failures << name + ": " + error;
        }
        qInfo("peterdn: %d files (%d frames) passed, %d listed as differing conventions, %d failed", passed, frames,
              listed, int(failures.size()));
        QVERIFY2(failures.isEmpty(), qPrintable(failures.join('\n')));
    }
};

QTEST_GUILESS_MAIN(TestGifConformance)
#include "TestGifConformance.moc"
