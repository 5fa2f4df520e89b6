#pragma once
// A fresh folder under the system's temporary directory for one test; it is
// removed with everything in it when the object goes.

#include <string>

namespace orvan::test {

class TempFolder {
 public:
  TempFolder();
  ~TempFolder();
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  const std::string& path() const { return root; }
  // root + "/" + name
  std::string file(const std::string& name) const { return root + "/" + name; }

 private:
  std::string root;
};

// Writes bytes to path, replacing it; throws std::runtime_error when it cannot.
void writeBytes(const std::string& path, const std::string& bytes);
std::string readBytes(const std::string& path);

}  // namespace orvan::test
