#pragma once
// File: a file-system path held as a plain string, with the few path and
// file-system operations the library needs. "/" is the only separator; nothing
// is normalised, resolved or checked. A File is a value; any thread may use it.
// Nothing throws except allocation failures and getSystemFolder.

#include <list>
#include <string>

namespace orvan {

class File {
 public:
  // Well-known folders; only an argument of getSystemFolder.
  enum class SystemFolderID { userHome, userDocuments, userApplicationData, temporary };

  File() = default;
  explicit File(std::string path) : path(std::move(path)) {}

  static std::string getPathDelimiter() { return "/"; }

  const std::string& getFullPath() const { return path; }
  // Text after the last "/"; the whole path when there is none.
  std::string getFileName() const;
  // The file name up to its last "."; the whole name when it has none.
  std::string getFileNameWithoutExtension() const;
  // The file name's text after its last "."; empty when it has none.
  std::string getFileExtension() const;
  // Text before the last "/"; empty when there is none.
  std::string getParentDirectoryPath() const;
  File getParentDirectory() const { return File(getParentDirectoryPath()); }
  // path + "/" + name; an empty path stands for the root.
  File getChild(const std::string& name) const { return File(path + "/" + name); }

  bool exists() const;           // files and directories alike
  bool deleteFile() const;       // a file or an empty directory
  bool createDirectory() const;  // mode 0755 less the process umask
  // Listing folders is not supported on this platform: always empty.
  std::list<File> findChildFiles(const std::string& pattern, bool recursive, bool includeDirectories) const;

  // This path when it names nothing yet; otherwise "<parent>/<base> <k>.<ext>"
  // for the first free k >= 2, with trailing digits of the base dropped.
  File getUniqueCopiedName() const;
  // A free path "<directory>/<prefix><number>.tmp"; the file is not made, so
  // another process may take the name before the caller uses it.
  static File createTemporaryFile(const File& directory, const std::string& prefix);
  // Not available on this platform: throws std::runtime_error.
  static File getSystemFolder(SystemFolderID folder);

 private:
  std::string path;
};

}  // namespace orvan
