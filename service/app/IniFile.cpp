/*
 * Holds a settings file as a list of raw lines and interprets them afresh on every read and write,
 * so that untouched lines keep their text. Parsing records the byte order mark, the line ending
 * and whether the last line was ended; text() puts them back, and saveAtomic writes that result to
 * disk. sectionOf and keyOf decide what a line means for reading and writing alike, and return
 * views into it that are valid only while the line stays unchanged.
 */
#include "app/IniFile.h"

#include <fcntl.h>
#include <malloc.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <iterator>
#include <utility>

namespace vexa {

namespace {

// Section name of a "[name]" line, if it is one.
std::optional<std::string_view> sectionOf(std::string_view raw) {
  const std::string_view t = trimBlanks(raw);
  if (t.size() < 2 || t.front() != '[') return std::nullopt;
  const size_t close = t.find(']');
  if (close == std::string_view::npos) return std::nullopt;
  return trimBlanks(t.substr(1, close - 1));
}

struct KeyValue {
  std::string_view key, value;
};
std::optional<KeyValue> keyOf(std::string_view raw) {
  const std::string_view t = trimBlanks(raw);
  // Only a semicolon starts a comment here; a line starting with '#' that contains '=' counts as a
  // key.
  if (t.empty() || t.front() == ';' || t.front() == '[') return std::nullopt;
  const size_t eq = t.find('=');
  if (eq == std::string_view::npos) return std::nullopt;
  return KeyValue{trimBlanks(t.substr(0, eq)), trimBlanks(t.substr(eq + 1))};
}

// The profile format drops one pair of matching quotes around a value.
bool isQuoted(std::string_view v) {
  return v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front();
}

bool writeAll(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

}  // namespace

namespace {
constexpr size_t kLargeFile = 1 << 20;
}

IniFile::~IniFile() {
  if (bytes_ < kLargeFile) return;
  // Members are destroyed only after this body, so the lines are freed here, before malloc_trim
  // looks for memory to return.
  lines_ = {};
  ::malloc_trim(0);
}

// The source's byte count becomes 0, so its destructor does not trim for lines it no longer owns.
IniFile::IniFile(IniFile &&other) noexcept
    : lines_(std::move(other.lines_)),
      eol_(std::move(other.eol_)),
      finalEol_(other.finalEol_),
      bom_(other.bom_),
      bytes_(std::exchange(other.bytes_, 0)) {}

IniFile &IniFile::operator=(IniFile &&other) noexcept {
  lines_ = std::move(other.lines_);
  eol_ = std::move(other.eol_);
  finalEol_ = other.finalEol_;
  bom_ = other.bom_;
  bytes_ = std::exchange(other.bytes_, 0);
  return *this;
}

IniFile IniFile::parse(std::string_view text) {
  IniFile ini;
  // A UTF-8 byte order mark (editors add one) is kept but not read as part of the first line.
  if (text.starts_with("\xEF\xBB\xBF")) {
    ini.bom_ = true;
    text.remove_prefix(3);
  }
  const size_t firstNl = text.find('\n');
  // The first line break decides for the whole file, so mixed endings come out uniform on save.
  if (firstNl != std::string_view::npos && firstNl > 0 && text[firstNl - 1] == '\r') ini.eol_ = "\r\n";
  ini.finalEol_ = text.empty() || text.back() == '\n';
  size_t pos = 0;
  while (pos < text.size()) {
    size_t nl = text.find('\n', pos);
    if (nl == std::string_view::npos) nl = text.size();
    std::string_view line = text.substr(pos, nl - pos);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    ini.lines_.push_back(Line{std::string(line)});
    // For "a\nb\n" pos ends at 4, the size of the text, so the final newline adds no empty line;
    // finalEol_ remembers it.
    pos = nl + 1;
  }
  ini.bytes_ = text.size();
  return ini;
}

IniFile IniFile::load(const std::filesystem::path &file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return IniFile{};
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return parse(text);
}

std::optional<std::string> IniFile::read(std::string_view section, std::string_view key) const {
  bool inSection = false;
  for (const Line &l : lines_) {
    if (auto s = sectionOf(l.raw)) {
      // A section that appears again later is searched too, and the first matching key in file
      // order wins.
      inSection = equalsNoCase(*s, section);
      continue;
    }
    if (!inSection) continue;
    if (auto kv = keyOf(l.raw); kv && equalsNoCase(kv->key, key))
      return std::string(isQuoted(kv->value) ? kv->value.substr(1, kv->value.size() - 2) : kv->value);
  }
  return std::nullopt;
}

void IniFile::write(std::string_view section, std::string_view key, std::string_view text) {
  // A value that reading would strip of its own quotes goes inside one more pair.
  const std::string value = isQuoted(text) ? "\"" + std::string(text) + "\"" : std::string(text);
  bool inSection = false;
  std::optional<size_t> insertAt;  // after the last key line of the section
  for (size_t i = 0; i < lines_.size(); ++i) {
    if (auto s = sectionOf(lines_[i].raw)) {
      if (inSection) break;  // first matching section only
      inSection = equalsNoCase(*s, section);
      // With the header at index 0, keys at 1 and 2 and a blank line at 3, insertAt ends as 3, so
      // a new key goes in before the blank line.
      if (inSection) insertAt = i + 1;
      continue;
    }
    if (!inSection) continue;
    if (auto kv = keyOf(lines_[i].raw)) {
      if (equalsNoCase(kv->key, key)) {
        // kv->key points into this very line; the new string is complete before the assignment
        // replaces it. The key keeps its spelling from the file.
        lines_[i].raw = std::string(kv->key) + "=" + std::string(value);
        return;
      }
      insertAt = i + 1;
    }
  }
  const std::string line = std::string(key) + "=" + std::string(value);
  if (insertAt) {
    lines_.insert(lines_.begin() + static_cast<std::ptrdiff_t>(*insertAt), Line{line});
    return;
  }
  while (!lines_.empty() && trimBlanks(lines_.back().raw).empty()) lines_.pop_back();
  if (!lines_.empty()) lines_.push_back(Line{""});
  lines_.push_back(Line{"[" + std::string(section) + "]"});
  lines_.push_back(Line{line});
  finalEol_ = true;
}

std::string IniFile::text() const {
  std::string out = bom_ ? "\xEF\xBB\xBF" : "";
  for (size_t i = 0; i < lines_.size(); ++i) {
    out += lines_[i].raw;
    if (i + 1 < lines_.size() || finalEol_) out += eol_;
  }
  return out;
}

bool IniFile::saveAtomic(const std::filesystem::path &file) const {
  mode_t mode = 0600;
  struct stat st {};
  if (::stat(file.c_str(), &st) == 0) mode = st.st_mode & 07777;
  std::string tmp = file.string() + ".XXXXXX";
  const int fd = ::mkostemp(tmp.data(), O_CLOEXEC);
  if (fd < 0) return false;
  // The data is flushed before the rename, so that a crash cannot leave the file's name pointing
  // at contents that never reached the disk.
  const bool ok = ::fchmod(fd, mode) == 0 && writeAll(fd, text()) && ::fsync(fd) == 0;
  // close stands first in the condition so that the descriptor is released even when writing
  // failed.
  if (::close(fd) != 0 || !ok || ::rename(tmp.c_str(), file.c_str()) != 0) {
    ::unlink(tmp.c_str());
    return false;
  }
  const std::filesystem::path dir = file.has_parent_path() ? file.parent_path() : ".";
  // The rename itself is sure to outlast a crash only once the folder is flushed; a failure here
  // is ignored because the new file is already in place.
  const int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd >= 0) {
    ::fsync(dfd);
    ::close(dfd);
  }
  return true;
}

}  // namespace vexa
