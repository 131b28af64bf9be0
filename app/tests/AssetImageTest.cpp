#include "widgets/AssetImage.h"

#include <QBuffer>
#include <QImage>
#include <QTemporaryDir>
#include <QTest>

#include <atomic>
#include <chrono>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

// A picture whose file is a pipe decodes only once the test writes the
// picture into it: until then the widget is drawn without it, at once, and it
// is drawn in full once decoded.
TEST(AssetImageTest, APaintDrawsWhatIsDecodedAndThePictureOnceItIsReady)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QByteArray pipe = folder.filePath(QStringLiteral("picture.png")).toLocal8Bit();
    ASSERT_EQ(::mkfifo(pipe.constData(), 0600), 0);
    QImage red(64, 64, QImage::Format_RGB32);
    red.fill(Qt::red);
    QByteArray png;
    QBuffer buffer(&png);
    ASSERT_TRUE(buffer.open(QIODevice::WriteOnly) && red.save(&buffer, "PNG"));

    // Writes the picture once the first paint is over, or after a while when
    // that paint waits for it, so the test ends either way; the picture is
    // smaller than what a pipe holds.
    std::atomic<bool> painted = false;
    std::thread writer([&] {
        const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!painted && std::chrono::steady_clock::now() < giveUp)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        int fd = -1;
        while (fd < 0 && std::chrono::steady_clock::now() < giveUp + std::chrono::seconds(10)) {
            // Fails until the decoding opens the pipe to read.
            fd = ::open(pipe.constData(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
            if (fd < 0)
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        if (fd >= 0) {
            [[maybe_unused]] const ssize_t written = ::write(fd, png.constData(), size_t(png.size()));
            ::close(fd);
        }
    });

    AssetImage image(QString::fromLocal8Bit(pipe), AssetImage::Fit::Contain);
    image.resize(64, 64);
    image.show();
    const QImage first = image.grab().toImage();
    painted = true;
    EXPECT_NE(first.pixel(32, 32), QColor(Qt::red).rgb()) << "the first paint waited for the decoding";

    QTRY_COMPARE(image.grab().toImage().pixel(32, 32), QColor(Qt::red).rgb());
    writer.join();
}
