/*
 * Finds, checks and reads the installation settings. find picks the path, load has the file's
 * mode, owner and folder judged before opening it, and parse accepts the text only when all three
 * values are present and both keys have the right form. The first problem ends the run with an
 * empty result; find and load then report its kind through `problem` and a message through
 * `error`, and either pointer may be null.
 */
#include "app/InstallSettings.h"

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <iterator>

#include "app/IniFile.h"

namespace vexa {

bool isHexDigits(std::string_view text, size_t count) {
  // The count is in digits, not key bytes: 12 digits stand for 6 bytes.
  if (text.size() != count) return false;
  for (char c : text) {
    const bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    if (!hex) return false;
  }
  return true;
}

InstallProblem checkInstallFileSafety(const std::filesystem::path &file, std::string *error) {
  auto fail = [&](InstallProblem p, std::string why) {
    if (error) *error = file.string() + ": " + why;
    return p;
  };
  struct stat st {};
  // stat needs no read permission on the file itself, so a file this user cannot open gets past
  // here and is told apart as Unreadable at the end; any failure of stat counts as Missing.
  if (::stat(file.c_str(), &st) != 0)
    return fail(InstallProblem::Missing, "installation settings file not found");
  const uid_t me = ::geteuid();
  // It holds the card keys: a copy anyone on the machine can read, or that
  // someone else could swap, is refused rather than used.
  if (st.st_mode & S_IROTH)
    return fail(InstallProblem::ReadableByOthers,
                "readable by other users, and it holds the card keys; refused. Make it private: chmod o-r " +
                    file.string());
  // Mode 0640 passes both mode checks; 0644 stops at the one above and 0660 at this one.
  if (st.st_mode & (S_IWGRP | S_IWOTH))
    return fail(InstallProblem::WritableByOthers,
                "writable by other users, who could change the card keys; refused. Fix it: chmod go-w " +
                    file.string());
  if (st.st_uid != me && st.st_uid != 0)
    return fail(InstallProblem::ForeignOwner,
                "owned by user " + std::to_string(st.st_uid) +
                    ", neither this user nor root; refused. Fix it: chown root " + file.string());
  const std::filesystem::path folder = file.has_parent_path() ? file.parent_path() : ".";
  struct stat fst {};
  // Whoever can write to a folder may be able to replace a file in it whatever the file's own
  // mode, so the folder is checked as well; one that cannot be examined is refused too.
  if (::stat(folder.c_str(), &fst) != 0 || (fst.st_mode & S_IWOTH) || (fst.st_uid != me && fst.st_uid != 0))
    return fail(InstallProblem::UnsafeFolder,
                "its folder " + folder.string() +
                    " is writable by other users or owned by another user, who could swap the file; refused."
                    " Fix it: chown root " +
                    folder.string() + " and chmod o-w " + folder.string());
  if (::access(file.c_str(), R_OK) != 0)
    return fail(
        InstallProblem::Unreadable,
        "installation settings cannot be read by this user (it is kept readable by its owner and the " +
            std::string(InstallSettings::kDeskGroup) + " group only)");
  return InstallProblem::None;
}

std::optional<InstallSettings> InstallSettings::load(const std::filesystem::path &file, std::string *error,
                                                     InstallProblem *problem) {
  auto fail = [&](InstallProblem p) -> std::optional<InstallSettings> {
    if (problem) *problem = p;
    return std::nullopt;
  };
  // The check comes before the open and has already filled `error` when it refuses.
  if (const InstallProblem p = checkInstallFileSafety(file, error); p != InstallProblem::None) return fail(p);
  std::string why;
  std::ifstream in(file, std::ios::binary);
  // If the open fails, the text is empty and parse refuses it, so the outcome is Malformed.
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  auto s = parse(text, &why);
  if (!s) {
    if (error) *error = file.string() + ": " + why;
    return fail(InstallProblem::Malformed);
  }
  if (problem) *problem = InstallProblem::None;
  return s;
}

std::optional<InstallSettings> InstallSettings::parse(std::string_view text, std::string *error) {
  auto fail = [&](const char *why) -> std::optional<InstallSettings> {
    if (error) *error = why;
    return std::nullopt;
  };
  const IniFile ini = IniFile::parse(text);
  // read has already dropped one pair of quotes, so a quoted key is measured below without them.
  auto password = ini.read("Install", "DefaultPassword");
  auto memberKey = ini.read("Install", "MemberKey");
  auto pinKey = ini.read("Install", "PinPadKey");
  if (!password) return fail("[Install] DefaultPassword is missing");
  if (!memberKey || !isHexDigits(*memberKey, 12)) return fail("[Install] MemberKey must be 12 hex digits");
  if (!pinKey || !isHexDigits(*pinKey, 16)) return fail("[Install] PinPadKey must be 16 hex digits");
  InstallSettings s;
  s.defaultPassword = *password;
  s.memberKey = *memberKey;
  s.pinPadKey = *pinKey;
  return s;
}

std::optional<InstallSettings> InstallSettings::find(const std::filesystem::path &dataDir,
                                                     const std::filesystem::path &systemFile,
                                                     std::string *error, InstallProblem *problem) {
  const std::filesystem::path local = dataDir / kFileName;
  std::error_code ec;
  // A local file that exists settles the search: if load refuses it, the system file is not tried
  // and the caller hears of the local problem. With `ec`, exists returns false on an error instead
  // of throwing.
  if (std::filesystem::exists(local, ec)) return load(local, error, problem);
  if (!systemFile.empty() && std::filesystem::exists(systemFile, ec)) return load(systemFile, error, problem);
  if (problem) *problem = InstallProblem::Missing;
  if (error)
    *error = "installation settings not found: neither " + local.string() +
             (systemFile.empty() ? std::string() : " nor " + systemFile.string()) + " exists";
  return std::nullopt;
}

// The path is fixed when compiling: defining VEXA_SYSTEM_INSTALL_FILE replaces the default.
std::filesystem::path systemInstallFile() {
#ifdef VEXA_SYSTEM_INSTALL_FILE
  return VEXA_SYSTEM_INSTALL_FILE;
#else
  return "/etc/vexa-member/Install.ini";
#endif
}

}  // namespace vexa
