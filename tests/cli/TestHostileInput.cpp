// SPDX-License-Identifier: MIT
// Files that declare far more than they hold, in every format: refused before anything of their size is taken,
// naming the file and the limit, and accepted once --limit raises it; and loads that a stop request ends.
#include "CliRun.h"
#include "fileio/ReadStop.h"
#include "imaging/TGPImage.h"

#include <QDir>
#include <QFile>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

#include <atomic>
#include <cstring>
#include <fcntl.h>
#include <span>
#include <string>
#include <unistd.h>
#include <vector>
#include <zlib.h>

using Bytes = std::vector<std::uint8_t>;
Q_DECLARE_METATYPE(Bytes)

namespace {

void le16(Bytes& b, std::uint32_t v)
{
    b.push_back(std::uint8_t(v));
    b.push_back(std::uint8_t(v >> 8));
}
void le24(Bytes& b, std::uint32_t v)
{
    le16(b, v);
    b.push_back(std::uint8_t(v >> 16));
}
void le32(Bytes& b, std::uint32_t v)
{
    le16(b, v);
    le16(b, v >> 16);
}
void be32(Bytes& b, std::uint32_t v)
{
    for (int shift = 24; shift >= 0; shift -= 8)
        b.push_back(std::uint8_t(v >> shift));
}
void append(Bytes& b, const Bytes& more)
{
    b.insert(b.end(), more.begin(), more.end());
}

// Each builder writes `frames` one-pixel frames (a few bytes each) on a declared width x height canvas: tiny files
// that claim huge canvases, or that compose to far more pixels than they hold.

Bytes gif(std::uint32_t width, std::uint32_t height, std::uint32_t frames)
{
    Bytes b{'G', 'I', 'F', '8', '9', 'a'};
    le16(b, width);
    le16(b, height);
    append(b, {0x80, 0, 0, 0, 0, 0, 255, 255, 255});
    for (std::uint32_t i = 0; i < frames; ++i) {
        b.push_back(',');
        le16(b, i % width);
        le16(b, (i / width) % height);
        le16(b, 1);
        le16(b, 1);
        append(b, {0, 2, 2, 76, 1, 0}); // clear, colour 1, end: one pixel
    }
    b.push_back(';');
    return b;
}

Bytes webp(std::uint32_t width, std::uint32_t height, std::uint32_t frames)
{
    // A 1x1 lossless bitstream of one opaque pixel.
    const Bytes vp8l{0x2f, 0, 0, 0, 0, 0x07, 0x10, 0xfd, 0x8f, 0xfe, 0x07, 0x22, 0xa2, 0xff, 0x01};
    Bytes body{'W', 'E', 'B', 'P', 'V', 'P', '8', 'X'};
    le32(body, 10);
    append(body, {0x12, 0, 0, 0});
    le24(body, width - 1);
    le24(body, height - 1);
    append(body, {'A', 'N', 'I', 'M', 6, 0, 0, 0, 0, 0, 0, 0, 0, 0});
    for (std::uint32_t i = 0; i < frames; ++i) {
        append(body, {'A', 'N', 'M', 'F'});
        le32(body, 16 + 8 + std::uint32_t(vp8l.size()) + 1);
        le24(body, (i % width) / 2);
        le24(body, 0);
        le24(body, 0); // 1x1
        le24(body, 0);
        le24(body, 10);
        body.push_back(0x02);
        append(body, {'V', 'P', '8', 'L'});
        le32(body, std::uint32_t(vp8l.size()));
        append(body, vp8l);
        body.push_back(0); // padding to an even size
    }
    Bytes b{'R', 'I', 'F', 'F'};
    le32(b, std::uint32_t(body.size()));
    append(b, body);
    return b;
}

Bytes apng(std::uint32_t width, std::uint32_t height, std::uint32_t frames)
{
    Bytes b{0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    auto chunk = [&b](const char* type, const Bytes& data) {
        be32(b, std::uint32_t(data.size()));
        Bytes typed(type, type + 4);
        append(typed, data);
        append(b, typed);
        be32(b, std::uint32_t(crc32(0, typed.data(), uInt(typed.size()))));
    };
    Bytes ihdr;
    be32(ihdr, width);
    be32(ihdr, height);
    append(ihdr, {8, 6, 0, 0, 0});
    chunk("IHDR", ihdr);
    Bytes actl;
    be32(actl, frames);
    be32(actl, 0);
    chunk("acTL", actl);
    std::uint32_t sequence = 0;
    // One opaque pixel: its row's filter byte, then RGBA.
    const Bytes row{0, 255, 0, 0, 255};
    Bytes pixel(compressBound(uLong(row.size())));
    uLongf packed = uLongf(pixel.size());
    compress(pixel.data(), &packed, row.data(), uLong(row.size()));
    pixel.resize(packed);
    // The image data (not a frame) is left short: nothing here is decoded, only counted.
    chunk("IDAT", {0x78, 0x9c, 0x03, 0x00, 0x00, 0x00, 0x00, 0x01});
    for (std::uint32_t i = 0; i < frames; ++i) {
        Bytes fctl;
        be32(fctl, sequence++);
        be32(fctl, 1);
        be32(fctl, 1);
        be32(fctl, i % width);
        be32(fctl, 0);
        append(fctl, {0, 1, 0, 100, 0, 0});
        chunk("fcTL", fctl);
        Bytes fdat;
        be32(fdat, sequence++);
        append(fdat, pixel);
        chunk("fdAT", fdat);
    }
    chunk("IEND", {});
    return b;
}

QString write(const QTemporaryDir& dir, const QString& name, const Bytes& bytes)
{
    const QString path = dir.filePath(name);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly)
        || file.write(reinterpret_cast<const char*>(bytes.data()), qint64(bytes.size())) != qint64(bytes.size()))
        qFatal("cannot write %s", qPrintable(path));
    return path;
}

/** A file of `size` bytes, sparse past `head`: as large as it says, without the disk or the time. */
QString writeSparse(const QTemporaryDir& dir, const QString& name, const std::string& head, off_t size)
{
    const QString path = dir.filePath(name);
    const int fd = ::open(path.toLocal8Bit().constData(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0 || ::write(fd, head.data(), head.size()) != ssize_t(head.size()) || ::ftruncate(fd, size) != 0)
        qFatal("cannot write %s", qPrintable(path));
    ::close(fd);
    return path;
}

} // namespace

class TestHostileInput : public QObject
{
    Q_OBJECT

private slots:
    void bombs_data()
    {
        QTest::addColumn<Bytes>("bytes");
        QTest::addColumn<QString>("reason");
        QTest::addColumn<QString>("raise"); ///< the --limit that admits it; empty: none does
        const QString memory = "more than the 1 GiB memory limit";
        const QString pixels = "pixels this program composes for one file (the pixels limit)";
        // 16384 x 16384 is within what a canvas may be, but composing it would take gigabytes.
        QTest::newRow("GIF canvas") << gif(16000, 16000, 1) << memory << "memory=64GiB";
        QTest::newRow("WebP canvas") << webp(16384, 16384, 1) << memory << "memory=64GiB";
        QTest::newRow("APNG canvas") << apng(16384, 16384, 1) << memory << "memory=64GiB";
        // 4096 x 4096 fits the memory; 1025 such frames compose to just over 2^34 pixels.
        QTest::newRow("GIF frames") << gif(4096, 4096, 1025) << pixels << "pixels=1T";
        QTest::newRow("WebP frames") << webp(4096, 4096, 1025) << pixels << "pixels=1T";
        QTest::newRow("APNG frames") << apng(4096, 4096, 1025) << pixels << "pixels=1T";
        // Past what libwebp's demuxer can index: still refused for its size, not as damage.
        QTest::newRow("WebP 65536 x 65536")
            << webp(65536, 65536, 1) << "the picture would be 65536 x 65536 pixels, more than" << QString();
    }

    // Refused under the default limits with the file and the limit named, and without composing anything; the
    // option that raises the limit admits the file, which info then reports (it composes no frame).
    void bombs()
    {
        QFETCH(Bytes, bytes);
        QFETCH(QString, reason);
        QFETCH(QString, raise);
        QTemporaryDir dir;
        const QString file = write(dir, "bomb", bytes);

        const fc::test::Run refused = fc::test::cli({"info", file});
        QCOMPARE(refused.status, 1);
        QVERIFY2(refused.err.startsWith("framecleave-cli: " + file + ": image too large: "), qPrintable(refused.err));
        QVERIFY2(refused.err.contains(reason), qPrintable(refused.err));
        const fc::test::Run split = fc::test::cli({"split", "-q", "-o", dir.filePath("out"), file});
        QCOMPARE(split.status, 1);
        QVERIFY2(split.err.contains(reason), qPrintable(split.err));
        QVERIFY(QDir(dir.filePath("out/Split-bomb")).entryList(QDir::Files).isEmpty());

        const fc::test::Run raised = fc::test::cli({"info", "--limit", raise.isEmpty() ? "memory=64GiB" : raise, file});
        if (raise.isEmpty()) {
            QCOMPARE(raised.status, 1);
            QVERIFY2(raised.err.contains(reason), qPrintable(raised.err));
            return;
        }
        QCOMPARE(raised.status, 0);
        QVERIFY2(raised.out.contains("frames:"), qPrintable(raised.out));
        // The default is back for the next run.
        QCOMPARE(fc::test::cli({"info", file}).status, 1);
    }

    // Whatever its size, a file that begins as no image is refused from its first bytes; one that begins as an
    // image but is larger than memory allows is refused before it is read.
    void hugeFiles()
    {
        QTemporaryDir dir;
        constexpr off_t size = off_t{3} << 30;
        const QString text = writeSparse(dir, "text", "hello, this is no image at all", size);
        const QString image = writeSparse(dir, "image", "GIF89a", size);
        const fc::test::Run notImage = fc::test::cli({"info", text});
        QCOMPARE(notImage.status, 1);
        QVERIFY2(notImage.err.contains("it begins with the signature of none of these formats"),
                 qPrintable(notImage.err));
        const fc::test::Run tooLarge = fc::test::cli({"info", image});
        QCOMPARE(tooLarge.status, 1);
        QVERIFY2(tooLarge.err.contains("image too large: the file is larger than the 1 GiB memory limit allows"),
                 qPrintable(tooLarge.err));
    }

    void badLimits_data()
    {
        QTest::addColumn<QString>("limit");
        QTest::addColumn<QString>("error");
        QTest::newRow("unknown name") << "files=3"
                                      << "unknown limit 'files=3'";
        QTest::newRow("no value") << "memory"
                                  << "the memory limit '' is not a size";
        QTest::newRow("tiny memory") << "memory=1"
                                     << "the memory limit '1' is not a size of 16MiB or more";
        QTest::newRow("unknown unit") << "memory=2GB2"
                                      << "the memory limit '2GB2' is not a size";
        QTest::newRow("no pixels") << "pixels=0"
                                   << "the pixels limit '0' is not a number";
        QTest::newRow("overflow") << "pixels=99999999999T"
                                  << "the pixels limit '99999999999T' is not a number";
    }

    void badLimits()
    {
        QFETCH(QString, limit);
        QFETCH(QString, error);
        for (const char* command : {"info", "split"}) {
            const fc::test::Run run = fc::test::cli({command, "--limit", limit, "some.gif"});
            QCOMPARE(run.status, 2);
            QVERIFY2(run.err.startsWith("framecleave-cli: --limit: " + error), qPrintable(run.err));
        }
    }

    // A stop request ends the load of every format wherever it stands: here it is already set when the bytes reach
    // the format's index walk (no file is read), which must look at it and give up with the stop's own words.
    void stopWhileIndexing_data()
    {
        QTest::addColumn<Bytes>("bytes");
        QTest::newRow("GIF") << gif(8, 8, 1000);
        QTest::newRow("WebP") << webp(8, 8, 1000);
        QTest::newRow("APNG") << apng(8, 8, 1000);
    }

    void stopWhileIndexing()
    {
        QFETCH(Bytes, bytes);
        std::atomic<bool> stop{false};
        fc::setReadStopFlag(&stop);
        const auto reset = qScopeGuard([] { fc::setReadStopFlag(nullptr); });
        const std::span<const std::uint8_t> span(bytes);
        QCOMPARE(TGPImage(span, fc::ImageLimits{}, TGPImage::LoadMode::IndexOnly).GetLastStatus(), fc::Status::Ok);
        stop = true;
        TGPImage stopped(span, fc::ImageLimits{}, TGPImage::LoadMode::IndexOnly);
        QCOMPARE(stopped.GetLastStatus(), fc::Status::ReadError);
        QCOMPARE(stopped.errorText(), std::string(fc::readStoppedText));
        QCOMPARE(stopped.GetFrameCount(FrameDimensionTime), 0u);
    }
};

QTEST_GUILESS_MAIN(TestHostileInput)
#include "TestHostileInput.moc"
