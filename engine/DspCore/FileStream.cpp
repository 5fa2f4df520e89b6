/*
 * Maps FileStream's access and open modes onto C stdio. open first creates or truncates the file
 * as the open mode asks, then opens it with the fopen string for the access. The I/O methods
 * forward to fread, fwrite, fseeko and ftello, and each returns zero or false while no file is
 * open.
 */
#include "DspCore/FileStream.h"

#include <sys/stat.h>

namespace orvan {

namespace {

const char* modeString(FileStream::FileAccess access) {
  switch (access) {
    case FileStream::Read:
      return "rb";
    case FileStream::Write:
      return "wb";
    case FileStream::ReadWrite:
      return "rb+";
  }
  // Reached only for a value outside the enum; open then returns false.
  return nullptr;
}

// Opens path with mode and closes it at once: creates (and for "wb" truncates).
void touch(const std::string& path, const char* mode) {
  if (std::FILE* f = std::fopen(path.c_str(), mode)) std::fclose(f);
}

}  // namespace

bool FileStream::open(const File& path, FileAccess access, FileOpenMode mode) {
  close();
  const std::string& fullPath = path.getFullPath();
  switch (mode) {
    case OpenExisting:
      if (!path.exists()) return false;
      break;
    case OpenOrCreate:
      // Write skips this step because "wb" creates the file anyway. "ab" makes a missing file
      // without changing an existing one, and the "rb" or "rb+" open below needs the file to
      // exist.
      if (access != Write && !path.exists()) touch(fullPath, "ab");
      break;
    case CreateAlways:
      // Truncating with "wb" first makes Read and ReadWrite start from an empty file, since "rb+"
      // on its own would keep the old content.
      if (access != Write) touch(fullPath, "wb");
      break;
  }
  const char* modeText = modeString(access);
  if (modeText == nullptr) return false;
  file = std::fopen(fullPath.c_str(), modeText);
  return file != nullptr;
}

int FileStream::read(void* buffer, int count) {
  // Counts of zero or less return 0 before the size_t cast, which would turn a negative count into
  // a huge length.
  if (file == nullptr || count <= 0) return 0;
  return static_cast<int>(std::fread(buffer, 1, static_cast<std::size_t>(count), file));
}

int FileStream::write(const void* data, int count) {
  if (file == nullptr || count <= 0) return 0;
  return static_cast<int>(std::fwrite(data, 1, static_cast<std::size_t>(count), file));
}

void FileStream::flush() {
  if (file != nullptr) std::fflush(file);
}

bool FileStream::setPosition(std::int64_t position) {
  return file != nullptr && ::fseeko(file, static_cast<off_t>(position), SEEK_SET) == 0;
}

std::int64_t FileStream::getPosition() const {
  return file == nullptr ? 0 : static_cast<std::int64_t>(::ftello(file));
}

std::int64_t FileStream::getLength() const {
  if (file == nullptr) return 0;
  // fstat reports the size the system has; bytes still held in the stdio write buffer count only
  // after flush.
  const int descriptor = ::fileno(file);
  struct stat status;
  if (descriptor < 0 || ::fstat(descriptor, &status) != 0) return 0;
  return static_cast<std::int64_t>(status.st_size);
}

void FileStream::close() {
  if (file != nullptr) {
    std::fclose(file);
    file = nullptr;
  }
}

}  // namespace orvan
