#include "member/GbkText.h"

#include <iconv.h>

#include <cerrno>
#include <cstring>

#include "protocol/XmlText.h"
#include "text/gb_text.h"

namespace vexa {

namespace {

class Converter {
 public:
  Converter(const char *to, const char *from) : cd_(iconv_open(to, from)) {}
  ~Converter() {
    if (ok()) iconv_close(cd_);
  }
  Converter(const Converter &) = delete;
  Converter &operator=(const Converter &) = delete;
  bool ok() const { return cd_ != reinterpret_cast<iconv_t>(-1); }
  iconv_t get() const { return cd_; }

 private:
  iconv_t cd_;
};

// Converts; a byte that does not convert is replaced by `bad` (or fails the
// whole conversion when bad is 0).
std::optional<std::string> convert(const char *to, const char *from, std::string_view in, char bad) {
  Converter conv(to, from);
  if (!conv.ok()) return std::nullopt;
  std::string out;
  char buf[256];
  char *src = const_cast<char *>(in.data());
  size_t srcLeft = in.size();
  while (srcLeft > 0) {
    char *dst = buf;
    size_t dstLeft = sizeof buf;
    const size_t r = iconv(conv.get(), &src, &srcLeft, &dst, &dstLeft);
    out.append(buf, static_cast<size_t>(dst - buf));
    // E2BIG only says that buf is full: src and srcLeft have already moved past what was
    // converted, so the loop carries on. A bad byte, or a character cut off at the end of the
    // input, leaves src pointing at it.
    if (r == static_cast<size_t>(-1) && errno != E2BIG) {
      if (bad == 0) return std::nullopt;
      out += bad;
      ++src;
      --srcLeft;
      // Puts the converter back into its initial state before the next byte.
      iconv(conv.get(), nullptr, nullptr, nullptr, nullptr);
    }
  }
  return out;
}

}  // namespace

std::string missingTextConversion(const char *codePage) {
  for (const auto &[to, from] : {std::pair{"UTF-8", codePage}, std::pair{codePage, "UTF-8"}}) {
    const Converter conv(to, from);
    if (!conv.ok())
      return std::string("the text conversion from ") + from + " to " + to +
             " (iconv, the C library's gconv module " + codePage +
             ") cannot be opened: " + std::strerror(errno);
  }
  return "";
}

std::string gbkToUtf8(std::string_view gbk) {
  auto text = convert("UTF-8", kCardCodePage, gbk, '?');
  // If the converter cannot be opened, the result is one '?' per input byte.
  return replaceNonXmlChars(text.value_or(std::string(gbk.size(), '?')));
}

std::optional<std::string> utf8ToGbk(std::string_view utf8) {
  vexdrv::text::GbText text = vexdrv::text::encode(utf8, vexdrv::text::CodePage::gbk);
  if (!text.ok()) return std::nullopt;
  return std::move(text.bytes);
}

}  // namespace vexa
