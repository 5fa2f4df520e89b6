/*
 * Checks File's path handling: splitting a path string into name, stem, extension and parent;
 * joining child paths; creating and deleting entries on disk inside a TempFolder; picking a free
 * copy name and a temporary name; and two platform-dependent calls whose results are fixed here.
 * Each test builds File objects from plain strings and compares what the getters return, so the
 * expected paths are exact text rather than normalised paths.
 */
#include <gtest/gtest.h>

#include <stdexcept>

#include "DspCore/File.h"
#include "support/TempFolder.h"

namespace orvan {
namespace {

TEST(FileTest, PathParts) {
  struct Case {
    const char* path;
    const char* name;
    const char* nameWithoutExtension;
    const char* extension;
    const char* parent;
  };
  // The name is everything after the last slash and the extension is what follows the name's last
  // dot. So "/a/.profile" has an empty stem and the extension "profile", a trailing slash leaves
  // an empty name, and "/c" has an empty parent.
  const Case cases[] = {
      {"/a/b/c.txt", "c.txt", "c", "txt", "/a/b"},
      {"c.txt", "c.txt", "c", "txt", ""},
      {"/a/b/", "", "", "", "/a/b"},
      {"/a/b/c.tar.gz", "c.tar.gz", "c.tar", "gz", "/a/b"},
      {"/a/.profile", ".profile", "", "profile", "/a"},
      {"/a/b/c", "c", "c", "", "/a/b"},
      {"/a.d/c", "c", "c", "", "/a.d"},  // a dot in a folder name is no extension
      {"/c", "c", "c", "", ""},
      {"", "", "", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    const File file(c.path);
    EXPECT_EQ(file.getFullPath(), c.path);
    EXPECT_EQ(file.getFileName(), c.name);
    EXPECT_EQ(file.getFileNameWithoutExtension(), c.nameWithoutExtension);
    EXPECT_EQ(file.getFileExtension(), c.extension);
    EXPECT_EQ(file.getParentDirectoryPath(), c.parent);
    EXPECT_EQ(file.getParentDirectory().getFullPath(), c.parent);
  }
}

// getChild puts one slash between the parent's path and the child name as they stand, so an empty
// File gives "/b" and a trailing slash gives a doubled slash.
TEST(FileTest, ChildPathsAreJoinedWithoutNormalising) {
  EXPECT_EQ(File("/a").getChild("b").getFullPath(), "/a/b");
  EXPECT_EQ(File().getChild("b").getFullPath(), "/b");
  EXPECT_EQ(File("/a/").getChild("b").getFullPath(), "/a//b");
  EXPECT_EQ(File::getPathDelimiter(), "/");
}

// createDirectory and deleteFile report success as a bool. They return false when the directory
// already exists, when a directory still holds a file, and when the file is already gone.
TEST(FileTest, ExistsDeleteAndCreateDirectory) {
  test::TempFolder folder;
  const File dir = File(folder.path()).getChild("sub");
  EXPECT_FALSE(dir.exists());
  EXPECT_TRUE(dir.createDirectory());
  EXPECT_TRUE(dir.exists());
  EXPECT_FALSE(dir.createDirectory());  // already there

  const File file = dir.getChild("x.bin");
  test::writeBytes(file.getFullPath(), "abc");
  EXPECT_TRUE(file.exists());
  EXPECT_FALSE(dir.deleteFile());  // not empty
  EXPECT_TRUE(file.deleteFile());
  EXPECT_FALSE(file.exists());
  EXPECT_FALSE(file.deleteFile());
  EXPECT_TRUE(dir.deleteFile());
}

// getUniqueCopiedName returns a free path unchanged. Otherwise it tries the stem followed by " 2",
// " 3" and so on, placed before the extension.
TEST(FileTest, UniqueCopiedName) {
  test::TempFolder folder;
  const File d(folder.path());
  // Writes an empty file, so the name counts as taken from then on.
  auto make = [&](const std::string& name) { test::writeBytes(d.getChild(name).getFullPath(), ""); };
  auto copyOf = [&](const std::string& name) {
    return File(d.getChild(name)).getUniqueCopiedName().getFullPath();
  };

  EXPECT_EQ(copyOf("x.wav"), d.getChild("x.wav").getFullPath());  // free: the path itself
  make("take.wav");
  EXPECT_EQ(copyOf("take.wav"), d.getChild("take 2.wav").getFullPath());
  make("take 2.wav");
  EXPECT_EQ(copyOf("take.wav"), d.getChild("take 3.wav").getFullPath());
  make("take 7.wav");  // the digits go, the blank before them stays
  EXPECT_EQ(copyOf("take 7.wav"), d.getChild("take  2.wav").getFullPath());
  make("model");  // no extension: the dot is still written
  EXPECT_EQ(copyOf("model"), d.getChild("model 2.").getFullPath());
}

TEST(FileTest, TemporaryFileNameIsFreeAndNotCreated) {
  test::TempFolder folder;
  const File tmp = File::createTemporaryFile(File(folder.path()), "job");
  const std::string name = tmp.getFileName();
  EXPECT_EQ(tmp.getParentDirectoryPath(), folder.path());
  // The three-letter prefix plus ".tmp" makes seven characters, so a longer name guarantees a
  // non-empty number between them, which may hold only digits and minus signs.
  ASSERT_GT(name.size(), 7u);
  EXPECT_EQ(name.substr(0, 3), "job");
  EXPECT_EQ(name.substr(name.size() - 4), ".tmp");
  const std::string number = name.substr(3, name.size() - 7);
  EXPECT_EQ(number.find_first_not_of("-0123456789"), std::string::npos) << number;
  EXPECT_FALSE(tmp.exists());
}

// On this platform the recursive listing of the root comes back empty and the system folder lookup
// throws a runtime_error with a fixed message.
TEST(FileTest, PlatformGaps) {
  EXPECT_TRUE(File("/").findChildFiles("*", true, true).empty());
  try {
    File::getSystemFolder(File::SystemFolderID::temporary);
    FAIL() << "expected std::runtime_error";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "In File::getSystemFolder: Missing implementation for platform");
  }
}

}  // namespace
}  // namespace orvan
