// Pictures held as bytes: format detection, the trial chain, scaling to JPEG. ImageMagick's
// identify checks what we write.
#include "common/vcl/UtilVcl.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QPainter>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

namespace {

// A white image with a red top-left quarter and a blue bottom-right quarter, so pixel (5,5) is red
// for the sizes used here. Odd sizes round the halves down.
QImage TestImage(int w, int h)
{
    QImage image(w, h, QImage::Format_RGB32);
    image.fill(Qt::white);
    QPainter p(&image);
    p.fillRect(0, 0, w / 2, h / 2, Qt::red);
    p.fillRect(w / 2, h / 2, w / 2, h / 2, Qt::blue);
    return image;
}

// Encodes into memory through QBuffer, using Qt's writer for the named format.
QByteArray Encode(const QImage& image, const char* format)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format);
    return bytes;
}

// "JPEG 400x300" from ImageMagick's identify, the oracle that scripts/test installs
// (imagemagick in scripts/deps): without it the test fails.
QString Identify(const QByteArray& bytes)
{
    // findExecutable searches PATH.
    const QString identify = QStandardPaths::findExecutable(QStringLiteral("identify"));
    // The failure is recorded but the function still returns, so the comparison that follows also
    // fails instead of the test stopping here.
    if (identify.isEmpty()) {
        ADD_FAILURE() << "identify is not installed (Debian's package 'imagemagick')";
        return QString();
    }
    // The temporary folder and the file in it are removed when dir goes out of scope on return.
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("picture"));
    QFile f(path);
    f.open(QIODevice::WriteOnly);
    f.write(bytes);
    f.close();
    QProcess p;
    // The format "%m %wx%h" prints the format and the size, for example "JPEG 400x300".
    p.start(identify, {QStringLiteral("-format"), QStringLiteral("%m %wx%h"), path});
    // Waits up to 30 s, and trimmed() drops the trailing newline.
    p.waitForFinished(30000);
    return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
}

TEST(PictureTest, FormatsAreFoundByTagOrByTrial)
{
    const QImage image = TestImage(40, 30);
    // A JFIF header: FF D8 FF E0 00 10 "JFIF": the zero byte hides the tag, so the trial finds it.
    const QByteArray jpeg = Encode(image, "JPEG");
    // Checks the JFIF header that the case below relies on, so that a different encoder output
    // fails here rather than letting the JPEG case pass for another reason.
    ASSERT_EQ(jpeg.mid(6, 4), QByteArray("JFIF"));
    ASSERT_NE(jpeg.left(10).indexOf('\0'), -1);
    const struct {
        const char* Name;
        QByteArray Bytes;
        const char* Format;
    } cases[] = {
        {"PNG", Encode(image, "PNG"), "PNG"},
        {"BMP", Encode(image, "BMP"), "BMP"},
        {"JPEG by trial", jpeg, "JPEG"},
    };
    for (const auto& c : cases) {
        // The graphic is owned by the caller, and null means the bytes were not recognised as a
        // picture.
        const std::unique_ptr<TGraphic> g = TUtilVcl::GetGraphic(c.Bytes);
        ASSERT_NE(g, nullptr) << c.Name;
        EXPECT_EQ(g->Format(), QString::fromLatin1(c.Format)) << c.Name;
        EXPECT_EQ(g->Width(), 40) << c.Name;
        EXPECT_EQ(g->Height(), 30) << c.Name;
        // Saved in its own format: the very bytes it came from.
        EXPECT_EQ(TUtilVcl::GetBytesFromGraphic(g.get()), c.Bytes) << c.Name;
    }
}

TEST(PictureTest, NoPictureForTooFewOrUnknownBytesAndAnErrorForABrokenTaggedOne)
{
    // Empty input and a single byte give no graphic, and so do bytes that match no format. Null
    // input to GetBytesFromGraphic, with or without a box, gives empty bytes.
    EXPECT_EQ(TUtilVcl::GetGraphic(QByteArray()), nullptr);
    EXPECT_EQ(TUtilVcl::GetGraphic(QByteArray("B")), nullptr);
    // The length is passed explicitly, so all 29 bytes, including the leading control bytes, are
    // used.
    EXPECT_EQ(TUtilVcl::GetGraphic(QByteArray("\x01\x02 just some text, no picture", 29)), nullptr);
    EXPECT_TRUE(TUtilVcl::GetBytesFromGraphic(nullptr).isEmpty());
    EXPECT_TRUE(TUtilVcl::GetBytesFromGraphic(nullptr, 10, 10).isEmpty());
    // The header names PNG but the rest is not one: the error reaches the caller.
    QByteArray broken = Encode(TestImage(8, 8), "PNG").left(30);
    EXPECT_THROW(TUtilVcl::GetGraphic(broken), EInvalidGraphic);
}

TEST(PictureTest, StreamIsReadFromItsPositionAndLeftThere)
{
    const QByteArray png = Encode(TestImage(5, 5), "PNG");
    QBuffer buffer;
    // Two bytes come before the PNG, and reading starts at position 2. After reading, the stream
    // must be back at 2.
    buffer.setData(QByteArray("xx") + png);
    buffer.open(QIODevice::ReadOnly);
    buffer.seek(2);
    const std::unique_ptr<TGraphic> g = TUtilVcl::GetGraphic(&buffer);
    ASSERT_NE(g, nullptr);
    EXPECT_EQ(g->Format(), QStringLiteral("PNG"));
    EXPECT_EQ(buffer.pos(), 2);
}

TEST(PictureTest, ScaledIntoABoxAsJpegShrinkingOnly)
{
    const struct {
        int W, H, BoxW, BoxH;
        const char* Expected;
    } cases[] = {
        {4000, 3000, 400, 400, "JPEG 400x300"},
        {3000, 4000, 400, 400, "JPEG 300x400"},
        {100, 50, 200, 200, "JPEG 100x50"},  // never enlarged
    };
    for (const auto& c : cases) {
        const TGraphic g(TestImage(c.W, c.H), QStringLiteral("PNG"));
        // With a box, the picture is written as JPEG scaled to fit it while keeping its
        // proportions. 4000x3000 into 400x400 scales by 0.1 to 400x300, 3000x4000 gives 300x400,
        // and 100x50 already fits so it stays as it is.
        const QByteArray jpeg = TUtilVcl::GetBytesFromGraphic(&g, c.BoxW, c.BoxH);
        // FF D8 is the JPEG start-of-image marker.
        ASSERT_TRUE(jpeg.startsWith("\xFF\xD8")) << c.Expected;
        EXPECT_EQ(Identify(jpeg), QString::fromLatin1(c.Expected));
    }
}

TEST(PictureTest, BitmapsBecomeJpegAndOtherBytesStayAsTheyAre)
{
    const QImage image = TestImage(64, 48);
    const QByteArray png = Encode(image, "PNG");
    // Bytes that are not a bitmap, here a PNG, come back as they are, and empty input stays empty.
    EXPECT_EQ(TUtilVcl::ConvertBmpToJpeg(png), png);
    EXPECT_TRUE(TUtilVcl::ConvertBmpToJpeg(QByteArray()).isEmpty());
    const QByteArray jpeg = TUtilVcl::ConvertBmpToJpeg(Encode(image, "BMP"));
    ASSERT_TRUE(jpeg.startsWith("\xFF\xD8"));
    EXPECT_EQ(Identify(jpeg), QStringLiteral("JPEG 64x48"));
    // The colours survive (JPEG is lossy: near enough).
    const QImage back = QImage::fromData(jpeg, "JPEG");
    // Pixel (5,5) lies in the red quarter, so after lossy JPEG it must still be high in red and
    // low in green.
    EXPECT_GT(qRed(back.pixel(5, 5)), 200);
    EXPECT_LT(qGreen(back.pixel(5, 5)), 60);
}

TEST(PictureTest, ColourOrderIsSwapped)
{
    // Red goes to the low byte and blue to the high byte. The one-argument form swaps the low and
    // high bytes of a packed value, so applying it twice gives the original back.
    EXPECT_EQ(TUtilVcl::RGB2BGR(0x12, 0x34, 0x56), 0x563412u);
    EXPECT_EQ(TUtilVcl::RGB2BGR(0xFF, 0, 0), 0x0000FFu);
    EXPECT_EQ(TUtilVcl::RGB2BGR(0x123456u), 0x563412u);
    EXPECT_EQ(TUtilVcl::RGB2BGR(TUtilVcl::RGB2BGR(0xABCDEFu)), 0xABCDEFu);
}

}  // namespace
