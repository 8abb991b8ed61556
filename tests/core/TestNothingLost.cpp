// SPDX-License-Identifier: MIT
// A split or export that fails part-way (full disk, folder removed, permissions taken away) leaves only complete
// PNG files, each one decoding in full with libspng to exactly its frame, and reports every frame it did not write.
#include "encode/PngEncoder.h"
#include "export/FrameExport.h"
#include "imaging/CurrentAnimation.h"
#include "imaging/UnitCommon.h"
#include "split/SplitEngine.h"
#include "split/SplitGif.h"
#include "support/GifBuilder.h"

#include <QTemporaryDir>
#include <QTest>

#include <spng.h>

#include <algorithm>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <map>
#include <random>
#include <set>

#include <linux/capability.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace fc;

namespace {

constexpr int kFrames = 40;
constexpr int kSide = 128;

/** Frames of random colours, each noisier than the one before (1 to 16 KB of PNG): about 350 KB in all, so a
 * 256 KiB file system fills part-way. */
test::GifBytes noisyGif()
{
    std::mt19937 random(7);
    std::vector<std::uint32_t> palette(256);
    for (std::uint32_t& c : palette)
        c = random() & 0xFFFFFF;
    test::GifBuilder builder(kSide, kSide);
    builder.globalPalette(palette).loop(0);
    for (int i = 0; i < kFrames; ++i) {
        test::GifFrame frame = test::solidFrame(0, 0, kSide, kSide, 0);
        for (std::uint8_t& p : frame.pixels)
            p = static_cast<std::uint8_t>(random() % (2 + i * 6));
        frame.delayCs = 5;
        builder.frame(frame);
    }
    return builder.build();
}

struct Decoded
{
    std::string error;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<std::uint8_t> rgba;
};

/** Decodes the whole file with libspng (CRCs checked, every row read). */
Decoded decodePng(const fs::path& file)
{
    Decoded d;
    FILE* in = std::fopen(file.c_str(), "rb");
    if (!in) {
        d.error = "cannot open";
        return d;
    }
    spng_ctx* ctx = spng_ctx_new(0);
    spng_set_png_file(ctx, in);
    spng_ihdr ihdr{};
    std::size_t size = 0;
    int rc = spng_get_ihdr(ctx, &ihdr);
    if (rc == 0)
        rc = spng_decoded_image_size(ctx, SPNG_FMT_RGBA8, &size);
    if (rc == 0) {
        d.rgba.resize(size);
        rc = spng_decode_image(ctx, d.rgba.data(), size, SPNG_FMT_RGBA8, SPNG_DECODE_TRNS);
    }
    if (rc != 0)
        d.error = spng_strerror(rc);
    d.width = ihdr.width;
    d.height = ihdr.height;
    spng_ctx_free(ctx);
    std::fclose(in);
    return d;
}

Guid pngClsid()
{
    Guid clsid;
    UnitCommon::FindEncoderByMimeType(u"image/png", clsid);
    return clsid;
}

/**
 * Every entry of `folder` must be one of `expected` (file name -> frame index): no temporary or partial file
 * remains, and each file decodes in full to exactly that frame of the GIF.
 */
void verifyOnlyCompleteFrames(const fs::path& folder, const std::map<std::string, std::uint32_t>& expected,
                              const fs::path& gif)
{
    TGPImage reference(gif);
    QCOMPARE(reference.GetLastStatus(), Status::Ok);
    std::set<std::string> seen;
    for (const fs::directory_entry& entry : fs::directory_iterator(folder)) {
        const std::string name = entry.path().filename().string();
        const auto it = expected.find(name);
        QVERIFY2(it != expected.end(), qPrintable("unexpected file left behind: " + QString::fromStdString(name)));
        seen.insert(name);
        const Decoded png = decodePng(entry.path());
        QVERIFY2(png.error.empty(), qPrintable(QString::fromStdString(name + ": " + png.error)));
        QCOMPARE(reference.SelectActiveFrame(FrameDimensionTime, it->second), Status::Ok);
        const FrameView frame = reference.activeFrame();
        QCOMPARE(png.width, frame.width);
        QCOMPARE(png.height, frame.height);
        QVERIFY2(std::memcmp(png.rgba.data(), frame.rgba, png.rgba.size()) == 0,
                 qPrintable(QString::fromStdString(name)));
    }
    QCOMPARE(seen.size(), expected.size());
}

/** A tmpfs of `size` mounted on `dir` for the life of the object (needs CAP_SYS_ADMIN). */
class SmallFileSystem
{
public:
    SmallFileSystem(const fs::path& dir, const char* size)
        : m_dir(dir)
    {
        const std::string options = std::string("size=") + size + ",mode=0777";
        m_mounted = ::mount("tmpfs", dir.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) == 0;
        m_error = m_mounted ? std::string() : std::strerror(errno);
    }
    ~SmallFileSystem()
    {
        if (m_mounted)
            ::umount2(m_dir.c_str(), MNT_DETACH);
    }
    bool mounted() const
    {
        return m_mounted;
    }
    const std::string& error() const
    {
        return m_error;
    }

private:
    fs::path m_dir;
    bool m_mounted = false;
    std::string m_error;
};

/**
 * Root passes every permission test; while this object lives the process's effective capabilities lose
 * CAP_DAC_OVERRIDE and CAP_DAC_READ_SEARCH, so a folder without write permission refuses us as it would a user.
 */
class WithoutPermissionOverride
{
public:
    WithoutPermissionOverride()
    {
        m_header.version = _LINUX_CAPABILITY_VERSION_3;
        if (::geteuid() != 0 || ::syscall(SYS_capget, &m_header, m_saved) != 0)
            return;
        __user_cap_data_struct reduced[2];
        std::memcpy(reduced, m_saved, sizeof reduced);
        reduced[0].effective &= ~((1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH));
        m_changed = ::syscall(SYS_capset, &m_header, reduced) == 0;
    }
    ~WithoutPermissionOverride()
    {
        if (m_changed)
            ::syscall(SYS_capset, &m_header, m_saved);
    }

private:
    __user_cap_header_struct m_header{};
    __user_cap_data_struct m_saved[2]{};
    bool m_changed = false;
};

/** Frame index -> file name of a split. */
std::map<std::string, std::uint32_t> splitNames(const SplitResult& result)
{
    std::set<std::uint32_t> failed;
    for (const SplitFrameFailure& f : result.failedFrames)
        failed.insert(f.index);
    std::map<std::string, std::uint32_t> names;
    for (std::uint32_t i = 0; i < result.frameCount; ++i)
        if (!failed.count(i))
            names[std::to_string(i) + ".png"] = i;
    return names;
}

/** Every frame is accounted for: written, or listed once with a reason. */
void verifyAccounting(const SplitResult& result, const char* reasonWord)
{
    QCOMPARE(result.frameCount, std::uint32_t(kFrames));
    QCOMPARE(result.outcome, SplitOutcome::WriteErrors);
    QVERIFY(!result.failedFrames.empty());
    QCOMPARE(result.framesWritten + result.failedFrames.size(), std::size_t(kFrames));
    std::set<std::uint32_t> failed;
    for (const SplitFrameFailure& f : result.failedFrames) {
        QVERIFY2(f.reason.text().find(reasonWord) != std::string::npos, f.reason.text().c_str());
        QVERIFY(f.index < std::uint32_t(kFrames));
        failed.insert(f.index);
    }
    QCOMPARE(failed.size(), result.failedFrames.size());
}

} // namespace

class TestNothingLost : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_work;
    fs::path m_gif;

private slots:
    void initTestCase()
    {
        QVERIFY(m_work.isValid());
        m_gif = fs::path(m_work.path().toStdString()) / "noise.gif";
        QVERIFY(noisyGif().save(m_gif));
        std::signal(SIGXFSZ, SIG_IGN); // an exceeded file size limit fails the write (EFBIG) instead
    }

    void fullDisk_data()
    {
        QTest::addColumn<int>("kind");
        QTest::newRow("split") << 0;
        QTest::newRow("forward split, 2 threads (command line)") << 1;
        QTest::newRow("save all frames") << 2;
    }

    // For real: a 256 KiB tmpfs holds about half the frames.
    void fullDisk()
    {
        QFETCH(int, kind);
        QTemporaryDir mountPoint;
        SmallFileSystem small(mountPoint.path().toStdString(), "256k");
        if (!small.mounted())
            QSKIP(qPrintable("cannot mount a small tmpfs here (" + QString::fromStdString(small.error())
                             + "); the injected size limit below covers the same path"));
        const fs::path target = mountPoint.path().toStdString();
        if (kind < 2) {
            CurrentAnimation animation;
            animation.PngEncoderClsid = pngClsid();
            SplitEngine forward(2);
            const SplitResult result = kind == 0 ? splitGif(animation, m_gif.string(), target.string())
                                                 : forward.splitForward(m_gif.string(), target.string());
            verifyAccounting(result, "No space left on device");
            QVERIFY(result.framesWritten > 0);
            verifyOnlyCompleteFrames(splitFolderFor(m_gif.string(), target.string()), splitNames(result), m_gif);
        } else {
            TGPImage image(m_gif);
            const ExportResult result = saveAllFrames(image, pngClsid(), target.string(), kFrames);
            QVERIFY(result.filesWritten > 0);
            QVERIFY(!result.failures.empty());
            QCOMPARE(result.filesWritten + result.failures.size(), std::size_t(kFrames));
            std::map<std::string, std::uint32_t> names;
            for (std::uint32_t i = 0; i < kFrames; ++i)
                names[numberedFrameName(i)] = i;
            for (const ExportFailure& f : result.failures) {
                const std::string said = exportFailureText(f.reason);
                QVERIFY2(said.find("No space left on device") != std::string::npos, said.c_str());
                QVERIFY(names.erase(f.fileName) == 1);
            }
            verifyOnlyCompleteFrames(target, names, m_gif);
        }
    }

    // Anywhere, also without mount rights: a file size limit makes every larger PNG fail in the middle of its
    // write, as a full disk would.
    void fileSizeLimit()
    {
        QTemporaryDir target;
        CurrentAnimation animation;
        animation.PngEncoderClsid = pngClsid();
        rlimit saved{};
        QVERIFY(::getrlimit(RLIMIT_FSIZE, &saved) == 0);
        // Between the sizes of the smallest and the largest frame's PNG, so some fit and some do not.
        std::vector<std::uint8_t> png;
        std::string error;
        std::vector<std::size_t> sizes;
        {
            TGPImage image(m_gif);
            for (std::uint32_t i = 0; i < kFrames; ++i) {
                QCOMPARE(image.SelectActiveFrame(FrameDimensionTime, i), Status::Ok);
                QVERIFY(encodePng(image.activeFrame(), png, error));
                sizes.push_back(png.size());
            }
        }
        std::sort(sizes.begin(), sizes.end());
        QVERIFY2(sizes.front() < sizes.back(), "the noisy frames should differ in PNG size");
        rlimit limited = saved;
        limited.rlim_cur = (sizes[kFrames / 2 - 1] + sizes[kFrames / 2]) / 2;
        if (sizes[kFrames / 2 - 1] == sizes[kFrames / 2])
            limited.rlim_cur = sizes[kFrames / 2] - 1;
        QVERIFY(::setrlimit(RLIMIT_FSIZE, &limited) == 0);
        const SplitResult result = splitGif(animation, m_gif.string(), target.path().toStdString());
        ::setrlimit(RLIMIT_FSIZE, &saved);
        verifyAccounting(result, "too large");
        QVERIFY(result.framesWritten > 0);
        verifyOnlyCompleteFrames(splitFolderFor(m_gif.string(), target.path().toStdString()), splitNames(result),
                                 m_gif);
    }

    // The chosen folder disappears after five frames: the split cannot make its folder again (one level only),
    // so the rest is reported, and nothing half-written stays anywhere.
    void targetRemovedMidSplit()
    {
        QTemporaryDir base;
        const fs::path target = fs::path(base.path().toStdString()) / "chosen";
        fs::create_directory(target);
        CurrentAnimation animation;
        animation.PngEncoderClsid = pngClsid();
        int saves = 0;
        SplitHooks hooks;
        hooks.pump = [&] {
            if (++saves == 5)
                fs::remove_all(target);
        };
        const SplitResult result = splitGif(animation, m_gif.string(), target.string(), hooks);
        verifyAccounting(result, "No such file or directory");
        QCOMPARE(result.framesWritten, 5u);
        QVERIFY(!fs::exists(target));
        QVERIFY(fs::is_empty(base.path().toStdString()));
    }

    // Write permission is taken from the output folder after five frames; the five stay whole, the rest is reported.
    void permissionsTakenMidSplit()
    {
        QTemporaryDir target;
        const fs::path folder = splitFolderFor(m_gif.string(), target.path().toStdString());
        CurrentAnimation animation;
        animation.PngEncoderClsid = pngClsid();
        int saves = 0;
        SplitHooks hooks;
        hooks.pump = [&] {
            if (++saves == 5)
                fs::permissions(folder, fs::perms::owner_read | fs::perms::owner_exec);
        };
        SplitResult result;
        {
            WithoutPermissionOverride asUser;
            result = splitGif(animation, m_gif.string(), target.path().toStdString(), hooks);
        }
        fs::permissions(folder, fs::perms::owner_all);
        if (result.outcome == SplitOutcome::Complete && ::geteuid() == 0)
            QSKIP("running as root without the capability calls: permissions do not bind here");
        verifyAccounting(result, "Permission denied");
        QCOMPARE(result.framesWritten, 5u);
        verifyOnlyCompleteFrames(folder, splitNames(result), m_gif);
    }
};

QTEST_GUILESS_MAIN(TestNothingLost)
#include "TestNothingLost.moc"
