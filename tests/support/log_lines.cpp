/*
 * Splits log text at CR LF and regroups the lines by time stamp. LogMessages and LogEntries both
 * start from LogLines and ask HasTimeStamp which lines carry a prefix to cut off.
 */
#include "log_lines.h"

namespace vexa_test {

namespace {
constexpr size_t kStampLength = 20;  // "yyyy-mm-dd hh:nn:ss "

bool Digits(std::string_view s, std::initializer_list<size_t> at) {
  for (size_t i : at)
    if (s[i] < '0' || s[i] > '9') return false;
  return true;
}
}  // namespace

std::vector<std::string> LogLines(std::string_view text) {
  std::vector<std::string> lines;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find("\r\n", pos);
    if (end == std::string_view::npos) end = text.size();
    lines.emplace_back(text.substr(pos, end - pos));
    // Without a final CR LF this steps past the end and stops the loop; "a\r\n" gives just "a",
    // with no empty line after it.
    pos = end + 2;
  }
  return lines;
}

bool HasTimeStamp(std::string_view line) {
  // The length test comes first because Digits indexes without checking bounds.
  return line.size() >= kStampLength && line[4] == '-' && line[7] == '-' && line[10] == ' ' &&
         line[13] == ':' && line[16] == ':' && line[19] == ' ' &&
         Digits(line, {0, 1, 2, 3, 5, 6, 8, 9, 11, 12, 14, 15, 17, 18});
}

std::vector<std::string> LogMessages(std::string_view text) {
  std::vector<std::string> out = LogLines(text);
  for (std::string &line : out)
    if (HasTimeStamp(line)) line.erase(0, kStampLength);
  return out;
}

std::vector<std::string> LogEntries(std::string_view text) {
  std::vector<std::string> out;
  for (const std::string &line : LogLines(text)) {
    // A leading line without a stamp starts an entry too, so back() has one to extend.
    if (HasTimeStamp(line) || out.empty())
      out.push_back(HasTimeStamp(line) ? line.substr(kStampLength) : line);
    else
      out.back() += "\r\n" + line;
  }
  return out;
}

}  // namespace vexa_test
