#include "service_test_util.h"

#include <unistd.h>

#include <fstream>
#include <iterator>

namespace vexa_test {

TempDir::TempDir() {
  std::string templ = (std::filesystem::temp_directory_path() / "vexa-test-XXXXXX").string();
  if (::mkdtemp(templ.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = templ;
}

TempDir::~TempDir() {
  std::error_code ec;
  std::filesystem::permissions(path_, std::filesystem::perms::owner_all, ec);
  std::filesystem::remove_all(path_, ec);
}

vexa::TInstallSettings ShippedInstall() { return {"qelvoz", "3C91A6E05B27", "A5C3E1F70B2D4968"}; }

void WriteInstallFile(const std::filesystem::path &dir) {
  WriteFile(dir / "Install.ini",
            "[Install]\nDefaultPassword=qelvoz\nMemberKey=3C91A6E05B27\nPinPadKey=A5C3E1F70B2D4968\n");
}

std::string ReadFile(const std::filesystem::path &file) {
  std::ifstream in(file, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void WriteFile(const std::filesystem::path &file, const std::string &text) {
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out << text;
}

}  // namespace vexa_test
