// Large reads and writes go to the device a slice at a time, whole and in
// order, and a failure part way is reported as a short count, not success.

#include "platform/file_slices.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <QBuffer>
#include <QFile>
#include <QTemporaryDir>
#include <algorithm>
#include <cerrno>
#include <vector>

using namespace lumex;

namespace {

// A buffer that remembers the size of each call it gets and, if told, fails
// every write after `writesBeforeFailing` of them.
class RecordingBuffer : public QBuffer {
 public:
  std::vector<qint64> reads;
  std::vector<qint64> writes;
  int writesBeforeFailing = -1;

 protected:
  qint64 readData(char* data, qint64 size) override {
    reads.push_back(size);
    return QBuffer::readData(data, size);
  }
  qint64 writeData(const char* data, qint64 size) override {
    if (writesBeforeFailing >= 0 && static_cast<int>(writes.size()) >= writesBeforeFailing) return -1;
    writes.push_back(size);
    return QBuffer::writeData(data, size);
  }
};

QByteArray patterned(qsizetype size) {
  QByteArray bytes(size, Qt::Uninitialized);
  for (qsizetype i = 0; i < size; ++i) bytes[i] = static_cast<char>(i * 131 % 251);
  return bytes;
}

qint64 largest(const std::vector<qint64>& sizes) {
  return sizes.empty() ? 0 : *std::max_element(sizes.begin(), sizes.end());
}

const qsizetype kSizes[] = {0, 1, ioSliceBytes - 1, ioSliceBytes, ioSliceBytes + 1, 3 * ioSliceBytes + 5};

}  // namespace

TEST(FileSlices, EverySizeGoesThroughWholeInSlices) {
  for (const qsizetype size : kSizes) {
    SCOPED_TRACE(size);
    const QByteArray bytes = patterned(size);
    RecordingBuffer device;
    ASSERT_TRUE(device.open(QIODevice::ReadWrite));
    EXPECT_EQ(writeInSlices(device, bytes), size);
    EXPECT_EQ(device.data(), bytes);
    EXPECT_LE(largest(device.writes), ioSliceBytes);
    EXPECT_EQ(static_cast<qsizetype>(device.writes.size()), (size + ioSliceBytes - 1) / ioSliceBytes);

    device.seek(0);
    QByteArray back(size + 10, '\0');
    // Asking for more than there is stops at the end.
    EXPECT_EQ(readInSlices(device, back.data(), back.size()), size);
    EXPECT_EQ(back.left(size), bytes);
    EXPECT_LE(largest(device.reads), ioSliceBytes);
  }
}

TEST(FileSlices, ARealFileWrittenByDescriptorReadsBackTheSame) {
  QTemporaryDir dir;
  for (const qsizetype size : kSizes) {
    SCOPED_TRACE(size);
    const QString path = dir.filePath(QStringLiteral("f%1").arg(size));
    const QByteArray bytes = patterned(size);
    const int fd =
        ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    EXPECT_TRUE(writeAllInSlices(fd, bytes.constData(), bytes.size()));
    ::close(fd);
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    QByteArray back(size, '\0');
    EXPECT_EQ(readInSlices(file, back.data(), size), size);
    EXPECT_EQ(back, bytes);
  }
}

TEST(FileSlices, AFailedWriteIsAShortCountOrAFailure) {
  const QByteArray bytes = patterned(3 * ioSliceBytes);
  struct Case {
    int writesBeforeFailing;
    qint64 expected;
  };
  for (const Case c : {Case{0, -1}, Case{1, ioSliceBytes}, Case{2, 2 * ioSliceBytes}}) {
    SCOPED_TRACE(c.writesBeforeFailing);
    RecordingBuffer device;
    device.writesBeforeFailing = c.writesBeforeFailing;
    ASSERT_TRUE(device.open(QIODevice::WriteOnly));
    EXPECT_EQ(writeInSlices(device, bytes), c.expected);
  }

  // A descriptor that cannot be written: false, with the call's errno.
  QTemporaryDir dir;
  const QString path = dir.filePath(QStringLiteral("read-only"));
  QFile created(path);
  ASSERT_TRUE(created.open(QIODevice::WriteOnly));
  created.close();
  const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  errno = 0;
  EXPECT_FALSE(writeAllInSlices(fd, bytes.constData(), bytes.size()));
  EXPECT_EQ(errno, EBADF);
  ::close(fd);
}

TEST(FileSlices, AReadFromADeviceThatFailsIsMinusOne) {
  QFile closed(QStringLiteral("/nonexistent/never"));
  char byte = 0;
  EXPECT_EQ(readInSlices(closed, &byte, 1), -1);
}
