/*
 * Tests FileStream over real files in a temporary folder. open takes an access and an open mode;
 * the mode decides whether a missing file is created or an existing one truncated. The tests also
 * cover reads, writes, seeks and close. readString reads a four-byte length prefix and then that
 * many bytes, whatever bytes they are.
 */
#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>

#include "DspCore/FileStream.h"
#include "support/TempFolder.h"

namespace orvan {
namespace {

using test::readBytes;
using test::TempFolder;
using test::writeBytes;

TEST(FileStreamTest, OpenByAccessAndMode) {
  struct Case {
    FileStream::FileAccess access;
    FileStream::FileOpenMode mode;
    bool fileExists;
    bool opens;
    // lengthAfter is checked only when the open succeeds; for the failing cases it serves only to
    // say the file is absent.
    int lengthAfter;  // -1: the file does not exist afterwards
  };
  // Write truncates even with OpenExisting or OpenOrCreate. Read and ReadWrite keep the contents
  // unless CreateAlways is given, which empties the file for every access.
  const Case cases[] = {
      {FileStream::Read, FileStream::OpenExisting, false, false, -1},
      {FileStream::Read, FileStream::OpenExisting, true, true, 100},
      {FileStream::Read, FileStream::OpenOrCreate, false, true, 0},
      {FileStream::Read, FileStream::OpenOrCreate, true, true, 100},
      {FileStream::Read, FileStream::CreateAlways, true, true, 0},
      {FileStream::Write, FileStream::OpenExisting, false, false, -1},
      {FileStream::Write, FileStream::OpenExisting, true, true, 0},  // "wb" truncates
      {FileStream::Write, FileStream::OpenOrCreate, false, true, 0},
      {FileStream::Write, FileStream::CreateAlways, true, true, 0},
      {FileStream::ReadWrite, FileStream::OpenExisting, false, false, -1},
      {FileStream::ReadWrite, FileStream::OpenOrCreate, false, true, 0},
      {FileStream::ReadWrite, FileStream::OpenOrCreate, true, true, 100},
      {FileStream::ReadWrite, FileStream::CreateAlways, true, true, 0},
  };
  TempFolder folder;
  int index = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(index);
    const std::string path = folder.file("f" + std::to_string(index++));
    if (c.fileExists) writeBytes(path, std::string(100, 'x'));
    FileStream stream;
    EXPECT_EQ(stream.open(File(path), c.access, c.mode), c.opens);
    EXPECT_EQ(stream.isOpen(), c.opens);
    EXPECT_EQ(File(path).exists(), c.lengthAfter >= 0);
    if (c.opens) {
      EXPECT_EQ(stream.getLength(), c.lengthAfter);
    }
  }
}

TEST(FileStreamTest, AnAccessWithoutModeStringFailsAfterTheCreationStep) {
  TempFolder folder;
  FileStream stream;
  // 7 is not one of the access values used above. The open fails, yet the file is still created,
  // because creation happens before the access is turned into a mode.
  EXPECT_FALSE(
      stream.open(File(folder.file("x")), static_cast<FileStream::FileAccess>(7), FileStream::OpenOrCreate));
  EXPECT_FALSE(stream.isOpen());
  EXPECT_TRUE(File(folder.file("x")).exists());
}

TEST(FileStreamTest, WriteSeekAndReadBack) {
  TempFolder folder;
  const File file(folder.file("data"));
  FileStream stream;
  ASSERT_TRUE(stream.open(file, FileStream::ReadWrite, FileStream::CreateAlways));
  EXPECT_TRUE(stream.canSeek());
  EXPECT_EQ(stream.write("hello world", 11), 11);
  // Flushed before the length is taken, so the written bytes are counted.
  stream.flush();
  EXPECT_EQ(stream.getPosition(), 11);
  EXPECT_EQ(stream.getLength(), 11);
  ASSERT_TRUE(stream.setPosition(6));
  char buffer[8] = {};
  // Only 5 of the 8 requested bytes remain after position 6 of 11, so read returns the count it
  // actually got.
  EXPECT_EQ(stream.read(buffer, 8), 5);  // short read at the end
  EXPECT_EQ(std::string(buffer, 5), "world");
  stream.close();
  stream.close();  // a second close does nothing
  EXPECT_FALSE(stream.isOpen());
  // canSeek stays true after close, so it does not depend on the stream being open.
  EXPECT_TRUE(stream.canSeek());
  EXPECT_EQ(readBytes(file.getFullPath()), "hello world");
}

TEST(FileStreamTest, ReadString) {
  struct Case {
    std::string bytes;
    std::string expected;
    std::int64_t positionAfter;
  };
  // The result is sized from the prefix. Length 4 over "a\0bcd" stops at 8 and leaves "d" unread;
  // length 5 with only two bytes left yields zero padding and stops at the file's end, 6.
  const Case cases[] = {
      {std::string("\x03\0\0\0abc", 7), "abc", 7},
      {std::string("\0\0\0\0", 4), "", 4},
      {std::string("\x04\0\0\0a\0bcd", 9), std::string("a\0bc", 4), 8},  // zero bytes stay
      {std::string("\x05\0\0\0ab", 6), std::string("ab\0\0\0", 5), 6},   // the end pads with zeros
  };
  TempFolder folder;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected);
    writeBytes(folder.file("s"), c.bytes);
    auto stream = std::make_shared<FileStream>();
    ASSERT_TRUE(stream->open(File(folder.file("s")), FileStream::Read, FileStream::OpenExisting));
    EXPECT_EQ(stream->readString(), c.expected);
    EXPECT_EQ(stream->getPosition(), c.positionAfter);
  }
}

TEST(FileStreamTest, ReadStringRefusesANegativeLength) {
  TempFolder folder;
  writeBytes(folder.file("s"), "\xff\xff\xff\xff");
  FileStream stream;
  ASSERT_TRUE(stream.open(File(folder.file("s")), FileStream::Read, FileStream::OpenExisting));
  try {
    stream.readString();
    FAIL() << "expected std::length_error";
  } catch (const std::length_error& e) {
    // The expected text is the message a std::vector throws when asked for more than max_size(),
    // so the prefix goes straight into a vector size.
    EXPECT_STREQ(e.what(), "cannot create std::vector larger than max_size()");
  }
}

// A string longer than one read chunk arrives whole.
TEST(FileStreamTest, ReadStringAcrossChunks) {
  TempFolder folder;
  // 200000 bytes with one marked byte at 123456: a chunk read out of place or dropped would shift
  // or lose the 'z'.
  std::string text(200000, 'q');
  text[123456] = 'z';
  const std::int32_t length = static_cast<std::int32_t>(text.size());
  writeBytes(folder.file("s"), std::string(reinterpret_cast<const char*>(&length), 4) + text);
  FileStream stream;
  ASSERT_TRUE(stream.open(File(folder.file("s")), FileStream::Read, FileStream::OpenExisting));
  EXPECT_EQ(stream.readString(), text);
}

}  // namespace
}  // namespace orvan
