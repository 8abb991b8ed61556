// SPDX-License-Identifier: MIT
// PNG encoder benchmark: encodes the frames of real GIFs with each compression setting on one thread and prints
// speed (MB/s of RGBA input per CPU second) and total bytes next to ImageMagick's bytes for the same frames.
//
// Frames come from ImageMagick's own coalesce (`convert X.gif -coalesce`), so both encoders get the very same
// pixels. ImageMagick's PNGs are written once per GIF and their sizes cached.
//
//   fc-png-bench [--max-frames N] [--cache DIR] [--only SETTING,...] FILE.gif...
#include "encode/PngEncoder.h"
#include "encode/PngWriter.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTextStream>

#include <spng.h>

#include <cstdio>
#include <ctime>
#include <map>
#include <optional>

namespace {

// An absolute path, so the search path plays no part in which ImageMagick runs: the pixels and the
// reference sizes both come from this one binary.
const QString kConvert = QStringLiteral("/usr/bin/convert");

// One coalesced frame: `rgba` holds width * height * 4 bytes, rows packed without padding, which
// is what the views built over it in toNative() and main() rely on.
struct Frame
{
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<std::uint8_t> rgba;
};

/** A frame in PNG's own pixel layout, for re-encoding with libspng. */
struct NativeFrame
{
    spng_ihdr ihdr{};
    spng_plte plte{};
    spng_trns trns{};
    // Set only when libspng found the chunk while decoding; encodeWithSpng() writes a chunk back
    // only if its flag is set, since `plte` and `trns` are otherwise just zeroed.
    bool hasPlte = false;
    bool hasTrns = false;
    std::vector<std::uint8_t> pixels;
};

// One row of the result tables. `name` is what --only matches and also the key of the totals and
// per-file maps, so two settings with the same name would be added together. `options` is read for
// `Ours` alone.
struct Setting
{
    QString name;
    enum Kind { Ours, Spng } kind = Ours;
    fc::png::Options options;
};

// The order here is the order in which settings run and are printed; --only filters the list but
// does not reorder it.
std::vector<Setting> allSettings()
{
    using fc::png::Deflater;
    std::vector<Setting> s;
    // One level for every frame: fewColourLimit 0.
    for (int level : {1, 6, 9}) {
        s.push_back({QStringLiteral("zlib-%1").arg(level), Setting::Ours, {Deflater::Zlib, level, 0}});
    }
    s.push_back({QStringLiteral("libspng"), Setting::Spng, {}});
    for (int level : {0, 1, 3, 4, 5, 6, 7, 8, 9, 10, 12}) {
        s.push_back({QStringLiteral("ld-%1").arg(level), Setting::Ours, {Deflater::Libdeflate, level, 0}});
    }
    // Level 7, and 8 for palettes up to N colours.
    for (unsigned limit : {16u, 32u, 128u}) {
        s.push_back({QStringLiteral("ld-7/8@%1").arg(limit), Setting::Ours, {Deflater::Libdeflate, 7, limit}});
    }
    s.push_back({QStringLiteral("ld-6/8@64"), Setting::Ours, {Deflater::Libdeflate, 6, 64}});
    // Default-constructed options, so this row follows the encoder's own defaults when they
    // change.
    s.push_back({QStringLiteral("default"), Setting::Ours, fc::png::Options{}});
    return s;
}

// Runs convert to its end and returns all of its standard output, held in memory. On a failed
// start, a crash or a non-zero exit it returns nullopt and puts the trimmed standard error in
// `error`.
std::optional<QByteArray> run(const QStringList& args, QString& error)
{
    QProcess p;
    p.start(kConvert, args);
    // -1 waits without a time limit, as coalescing a long GIF can outlast the default 30 seconds.
    // QProcess keeps draining the output while it waits, so a large pixel dump does not block on a
    // full pipe.
    if (!p.waitForFinished(-1) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
        error = QString::fromLocal8Bit(p.readAllStandardError()).trimmed();
        return std::nullopt;
    }
    return p.readAllStandardOutput();
}

/** ImageMagick's coalesced frames as RGBA. */
std::vector<Frame> loadFrames(const QString& gif, QString& error)
{
    // The raw pixel dump has no headers or separators, so a first run lists one "width height"
    // line per frame, and those lines tell where to cut the second run's output.
    const auto sizes = run({gif, "-coalesce", "-format", "%w %h\n", "info:"}, error);
    if (!sizes) {
        return {};
    }
    // `-depth 8` fixes one byte per channel; the offsets below count exactly four bytes per pixel.
    const auto pixels = run({gif, "-coalesce", "-depth", "8", "rgba:-"}, error);
    if (!pixels) {
        return {};
    }
    std::vector<Frame> frames;
    std::size_t offset = 0;
    for (const QByteArray& line : sizes->split('\n')) {
        const QList<QByteArray> wh = line.split(' ');
        // The text ends in a newline, so the split leaves an empty last piece, which is dropped
        // here.
        if (wh.size() != 2) {
            continue;
        }
        Frame f;
        f.width = wh[0].toUInt();
        f.height = wh[1].toUInt();
        // Widened before multiplying so that the product is not computed in 32 bits. A 500 x 400
        // frame takes 800000 bytes, and the next frame starts that much further on.
        const std::size_t bytes = std::size_t(f.width) * f.height * 4;
        // Checked before the copy, which would otherwise read past the buffer. One short frame
        // discards the whole file, because a partial list could not be matched with ImageMagick's
        // sizes.
        if (offset + bytes > std::size_t(pixels->size())) {
            error = "short pixel data from ImageMagick";
            return {};
        }
        f.rgba.assign(pixels->constData() + offset, pixels->constData() + offset + bytes);
        offset += bytes;
        frames.push_back(std::move(f));
    }
    return frames;
}

/** Byte size of each PNG ImageMagick writes for the GIF, cached by the file's content hash. */
std::vector<qint64> imageMagickSizes(const QString& gif, const QString& cacheDir, QString& error)
{
    QFile in(gif);
    if (!in.open(QIODevice::ReadOnly)) {
        error = in.errorString();
        return {};
    }
    // Keyed by content, not path: a renamed GIF still hits the cache and an edited one misses it.
    const QString key = QCryptographicHash::hash(in.readAll(), QCryptographicHash::Sha1).toHex();
    const QString cacheFile = cacheDir + "/" + key + ".im-sizes";
    std::vector<qint64> sizes;
    QFile cached(cacheFile);
    if (cached.open(QIODevice::ReadOnly)) {
        for (const QByteArray& line : cached.readAll().split('\n')) {
            if (!line.isEmpty()) {
                sizes.push_back(line.toLongLong());
            }
        }
        return sizes;
    }
    // The directory and its PNGs are deleted when this object goes out of scope, so the sizes are
    // read before returning.
    QTemporaryDir out;
    if (!run({gif, "-coalesce", out.path() + "/%d.png"}, error)) {
        return {};
    }
    // convert replaces %d with the frame number from 0, so the first missing name marks the end
    // and no frame count is needed.
    for (int i = 0;; ++i) {
        const QFileInfo f(out.path() + QStringLiteral("/%1.png").arg(i));
        if (!f.exists()) {
            break;
        }
        sizes.push_back(f.size());
    }
    QDir().mkpath(cacheDir);
    // Failing to write the cache is not an error: the sizes are still returned and are worked out
    // again next time.
    if (cached.open(QIODevice::WriteOnly)) {
        for (qint64 s : sizes) {
            cached.write(QByteArray::number(s) + "\n");
        }
    }
    return sizes;
}

// Encodes the frame with our encoder and decodes the result without converting its format. libspng
// thus starts from the colour type, bit depth and palette our encoder chose, and is not left to
// compress plain RGBA.
NativeFrame toNative(const Frame& frame)
{
    std::vector<std::uint8_t> png;
    std::string error;
    fc::encodePng(fc::FrameView{frame.width, frame.height, frame.rgba.data()}, png, error);
    NativeFrame n;
    spng_ctx* ctx = spng_ctx_new(0);
    // libspng reads from `png` in place, so the vector has to stay alive and unchanged until the
    // context is freed.
    spng_set_png_buffer(ctx, png.data(), png.size());
    spng_get_ihdr(ctx, &n.ihdr);
    n.hasPlte = spng_get_plte(ctx, &n.plte) == 0;
    n.hasTrns = spng_get_trns(ctx, &n.trns) == 0;
    std::size_t size = 0;
    // The size follows the PNG's own format: a 100 x 50 frame with 8-bit palette indexes needs
    // 5000 bytes, against 20000 as RGBA.
    spng_decoded_image_size(ctx, SPNG_FMT_PNG, &size);
    n.pixels.resize(size);
    // With no flags set, transparency is not applied to the pixels; it stays in `trns` and is
    // written back as its own chunk.
    spng_decode_image(ctx, n.pixels.data(), size, SPNG_FMT_PNG, 0);
    spng_ctx_free(ctx);
    return n;
}

// Returns the size of the PNG, or 0 when encoding fails. No compression option is set, so this
// measures libspng's defaults.
std::size_t encodeWithSpng(NativeFrame& n)
{
    spng_ctx* ctx = spng_ctx_new(SPNG_CTX_ENCODER);
    spng_set_option(ctx, SPNG_ENCODE_TO_BUFFER, 1);
    spng_set_ihdr(ctx, &n.ihdr);
    if (n.hasPlte) {
        spng_set_plte(ctx, &n.plte);
    }
    if (n.hasTrns) {
        spng_set_trns(ctx, &n.trns);
    }
    std::size_t length = 0;
    if (spng_encode_image(ctx, n.pixels.data(), n.pixels.size(), SPNG_FMT_PNG, SPNG_ENCODE_FINALIZE) == 0) {
        int error = 0;
        // Taking the buffer passes its ownership to the caller; freeing the context would not
        // release it.
        void* buffer = spng_get_png_buffer(ctx, &length, &error);
        std::free(buffer);
    }
    spng_ctx_free(ctx);
    return length;
}

struct Totals
{
    double seconds = 0;
    std::uint64_t bytes = 0;
};

/** CPU time of this thread: the machine is shared, so wall time would measure the neighbours too. */
double threadSeconds()
{
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}

QString mb(std::uint64_t bytes)
{
    return QString::number(double(bytes) / 1e6, 'f', 2);
}

} // namespace

// Each file is loaded, sampled and encoded with every chosen setting before the tables are
// printed. Exits with 2 when no file is given and 1 when every file was skipped; a partly skipped
// list still gives 0.
int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QTextStream out(stdout);
    QStringList args = app.arguments().mid(1);
    int maxFrames = 40;
    QString cacheDir = QDir::tempPath() + "/fc-png-bench-cache";
    QStringList only;
    QStringList files;
    for (int i = 0; i < args.size(); ++i) {
        if (args[i] == "--max-frames" && i + 1 < args.size()) {
            maxFrames = args[++i].toInt();
        } else if (args[i] == "--cache" && i + 1 < args.size()) {
            cacheDir = args[++i];
        } else if (args[i] == "--only" && i + 1 < args.size()) {
            only = args[++i].split(',');
        } else {
            files << args[i];
        }
    }
    if (files.isEmpty()) {
        std::fprintf(stderr, "usage: fc-png-bench [--max-frames N (0: all)] [--cache DIR] [--only S,...] GIF...\n");
        return 2;
    }
    std::vector<Setting> settings;
    for (const Setting& s : allSettings()) {
        if (only.isEmpty() || only.contains(s.name)) {
            settings.push_back(s);
        }
    }

    std::map<QString, Totals> totals;
    std::uint64_t rgbaBytes = 0;
    std::uint64_t imBytes = 0;
    std::size_t frameCount = 0;
    struct FileRow
    {
        QString name;
        std::size_t frames;
        std::uint64_t im;
        std::uint64_t rgba;
        std::map<QString, std::uint64_t> bytes;
        std::map<QString, double> seconds;
    };
    std::vector<FileRow> rows;

    for (const QString& file : files) {
        QString error;
        std::vector<Frame> all = loadFrames(file, error);
        const std::vector<qint64> im = imageMagickSizes(file, cacheDir, error);
        // Also catches failures, since both loaders return an empty list then. Sizes and frames
        // are paired by index, so unequal counts would compare different frames.
        if (all.empty() || im.size() != all.size()) {
            std::fprintf(stderr, "skipped %s: %s\n", qPrintable(file),
                         qPrintable(error.isEmpty() ? QStringLiteral("frame counts differ") : error));
            continue;
        }
        // An even sample of frames keeps the slow settings bearable; ImageMagick's bytes are summed over the same.
        std::vector<std::size_t> picked;
        const std::size_t n = all.size();
        const std::size_t take = maxFrames <= 0 ? n : std::min<std::size_t>(n, std::size_t(maxFrames));
        for (std::size_t k = 0; k < take; ++k) {
            // With 100 frames and 40 to take, this picks 0, 2, 5, 7 and so on up to 97. As `take`
            // never exceeds `n`, no index repeats, which the move out of `all` below depends on.
            picked.push_back(k * n / take);
        }
        std::vector<Frame> frames;
        FileRow row{QFileInfo(file).fileName(), picked.size(), 0, 0, {}, {}};
        for (std::size_t i : picked) {
            row.im += std::uint64_t(im[i]);
            row.rgba += all[i].rgba.size();
            frames.push_back(std::move(all[i]));
        }
        // Frees the frames that were not picked before the encoding starts.
        all.clear();
        imBytes += row.im;
        rgbaBytes += row.rgba;
        frameCount += frames.size();

        std::vector<NativeFrame> native;
        std::vector<std::uint8_t> png;
        std::string encodeError;
        for (const Setting& s : settings) {
            // Built once per file, only if libspng is among the settings, and before the clock
            // starts, so the preparation is not charged to libspng.
            if (s.kind == Setting::Spng && native.empty()) {
                for (const Frame& f : frames) {
                    native.push_back(toNative(f));
                }
            }
            std::uint64_t bytes = 0;
            const double start = threadSeconds();
            for (std::size_t i = 0; i < frames.size(); ++i) {
                if (s.kind == Setting::Spng) {
                    bytes += encodeWithSpng(native[i]);
                } else {
                    const Frame& f = frames[i];
                    fc::png::encode(fc::FrameView{f.width, f.height, f.rgba.data()}, png, encodeError, s.options);
                    bytes += png.size();
                }
            }
            const double seconds = threadSeconds() - start;
            totals[s.name].seconds += seconds;
            row.seconds[s.name] = seconds;
            totals[s.name].bytes += bytes;
            row.bytes[s.name] = bytes;
        }
        rows.push_back(std::move(row));
        std::fprintf(stderr, "done %s\n", qPrintable(file));
    }
    if (rows.empty()) {
        return 1;
    }

    out << "\n"
        << frameCount << " frames from " << rows.size() << " GIFs, " << mb(rgbaBytes)
        << " MB of RGBA; ImageMagick (convert -coalesce, same frames): " << mb(imBytes) << " MB\n\n";
    out << QStringLiteral("%1 %2 %3 %4\n").arg("setting", -14).arg("MB/s", 8).arg("MB", 10).arg("vs IM", 8);
    for (const Setting& s : settings) {
        const Totals& t = totals[s.name];
        // Every setting encodes the same frames, so all share one input size: 400 MB in 8 CPU
        // seconds prints as 50.0.
        out << QStringLiteral("%1 %2 %3 %4\n")
                   .arg(s.name, -14)
                   .arg(double(rgbaBytes) / 1e6 / t.seconds, 8, 'f', 1)
                   .arg(mb(t.bytes), 10)
                   .arg(double(t.bytes) / double(imBytes), 8, 'f', 3);
    }
    out << "\nper file, bytes relative to ImageMagick:\n";
    out << QStringLiteral("%1 %2 %3").arg("file", -44).arg("frames", 7).arg("IM MB", 9);
    for (const Setting& s : settings) {
        out << QStringLiteral(" %1").arg(s.name, 9);
    }
    out << "\n";
    for (const FileRow& r : rows) {
        out << QStringLiteral("%1 %2 %3").arg(r.name.left(44), -44).arg(r.frames, 7).arg(mb(r.im), 9);
        for (const Setting& s : settings) {
            // Below 1 is smaller than ImageMagick: 1.9 MB against 2 MB prints as 0.950. at() finds
            // every name because a row is stored only after all settings have run on its file.
            out << QStringLiteral(" %1").arg(double(r.bytes.at(s.name)) / double(r.im), 9, 'f', 3);
        }
        out << "\n";
    }
    out << "\nper file, MB/s of RGBA input:\n";
    out << QStringLiteral("%1 %2 %3").arg("file", -44).arg("frames", 7).arg("RGBA MB", 9);
    for (const Setting& s : settings) {
        out << QStringLiteral(" %1").arg(s.name, 9);
    }
    out << "\n";
    for (const FileRow& r : rows) {
        out << QStringLiteral("%1 %2 %3").arg(r.name.left(44), -44).arg(r.frames, 7).arg(mb(r.rgba), 9);
        for (const Setting& s : settings) {
            out << QStringLiteral(" %1").arg(double(r.rgba) / 1e6 / r.seconds.at(s.name), 9, 'f', 1);
        }
        out << "\n";
    }
    return 0;
}
