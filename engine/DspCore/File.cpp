/*
 * Implements File's path splitting by plain string search for the last "/" and ".", and its
 * file-system queries through stat, remove and mkdir. getUniqueCopiedName and createTemporaryFile
 * build candidate paths and test each with exists() until one names nothing.
 */
#include "DspCore/File.h"

#include <sys/stat.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>

namespace orvan {

std::string File::getFileName() const {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// For "b.tar.gz" only the last dot counts, giving "b.tar". A name that starts with its only dot,
// such as ".cfg", gives an empty string.
std::string File::getFileNameWithoutExtension() const {
  const std::string name = getFileName();
  const std::size_t dot = name.rfind('.');
  return dot == std::string::npos ? name : name.substr(0, dot);
}

std::string File::getFileExtension() const {
  const std::string name = getFileName();
  const std::size_t dot = name.rfind('.');
  return dot == std::string::npos ? std::string() : name.substr(dot + 1);
}

// For "/x" the slash sits at index 0, so the parent is the empty string, which getChild treats as
// the root.
std::string File::getParentDirectoryPath() const {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

bool File::exists() const {
  struct stat status;
  return ::stat(path.c_str(), &status) == 0;
}

bool File::deleteFile() const { return std::remove(path.c_str()) == 0; }

// Returns false when the path already exists or its parent is missing, as mkdir itself fails then.
bool File::createDirectory() const { return ::mkdir(path.c_str(), 0755) == 0; }

std::list<File> File::findChildFiles(const std::string&, bool, bool) const { return {}; }

File File::getUniqueCopiedName() const {
  if (!exists()) return *this;
  const std::string parent = getParentDirectory().getFullPath();
  const std::string extension = getFileExtension();
  std::string base = getFileNameWithoutExtension();
  // "take 7" becomes "take " so that copies count on from 2; the blank stays.
  while (!base.empty() && base.back() >= '0' && base.back() <= '9') base.pop_back();
  // Counts up from 2 with no upper bound; the loop ends only when exists() reports a candidate
  // missing.
  for (std::int64_t k = 2;; ++k) {
    File candidate(parent + "/" + base + " " + std::to_string(k) + "." + extension);
    if (!candidate.exists()) return candidate;
  }
}

File File::createTemporaryFile(const File& directory, const std::string& prefix) {
  // Starts from the clock's tick count, so separate callers rarely try the same first name. Each
  // miss steps on by a pseudo-random amount.
  std::int64_t number = std::chrono::system_clock::now().time_since_epoch().count();
  for (;;) {
    File candidate(directory.getFullPath() + "/" + prefix + std::to_string(number) + ".tmp");
    // Unsigned addition: the sum wraps instead of overflowing.
    number = static_cast<std::int64_t>(static_cast<std::uint64_t>(number) +
                                       static_cast<std::uint64_t>(std::rand()));
    // The number is advanced before the test, so the next pass already has a new value. The file
    // itself is never created here.
    if (!candidate.exists()) return candidate;
  }
}

File File::getSystemFolder(SystemFolderID) {
  throw std::runtime_error("In File::getSystemFolder: Missing implementation for platform");
}

}  // namespace orvan
