#pragma once
// FileStream: a seekable byte stream over a C runtime file, readable and
// writable. Closed from construction until open() succeeds, and again after
// close() or destruction. Callers open a stream once, right after making it,
// and use it from one thread at a time. Nothing here throws.

#include <cstdio>

#include "DspCore/File.h"
#include "DspCore/InputStream.h"
#include "DspCore/OutputStream.h"

namespace orvan {

class FileStream : public InputStream, public OutputStream {
 public:
  enum FileAccess : int { Read = 0, Write = 1, ReadWrite = 2 };  // "rb", "wb" (truncates), "rb+"
  enum FileOpenMode : int { OpenExisting = 0, OpenOrCreate = 1, CreateAlways = 2 };

  FileStream() = default;
  FileStream(const FileStream&) = delete;
  FileStream& operator=(const FileStream&) = delete;
  ~FileStream() override { close(); }

  // OpenExisting fails for a missing file; OpenOrCreate makes an empty one
  // first; CreateAlways truncates or creates it. Write always truncates.
  // Returns true when the file is open. A stream that was open is closed first.
  bool open(const File& file, FileAccess access, FileOpenMode mode);
  bool isOpen() const { return file != nullptr; }

  int read(void* buffer, int count) override;
  int write(const void* data, int count) override;
  void flush() override;
  bool setPosition(std::int64_t position) override;
  std::int64_t getPosition() const override;
  // The size the system reports for the open file; 0 when it cannot tell.
  std::int64_t getLength() const override;
  bool canSeek() const override { return true; }
  void close() override;

 private:
  std::FILE* file = nullptr;
};

}  // namespace orvan
