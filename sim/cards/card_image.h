// Byte-image writing and checked reading for the contact card models.
// Every image begins with a magic naming the kind and its format version.
#pragma once
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <span>
#include <string_view>
#include <vector>

namespace vexsim::cards {

class ImageWriter {
 public:
  explicit ImageWriter(std::string_view magic) { out_.assign(magic.begin(), magic.end()); }
  ImageWriter &u8(uint8_t v) {
    out_.push_back(v);
    return *this;
  }
  ImageWriter &bytes(std::span<const uint8_t> b) {
    out_.insert(out_.end(), b.begin(), b.end());
    return *this;
  }
  std::vector<uint8_t> take() { return std::move(out_); }

 private:
  std::vector<uint8_t> out_;
};

// Reads fields in order; any read past the end marks the image bad.
class ImageReader {
 public:
  ImageReader(std::span<const uint8_t> in, std::string_view magic) : in_(in) {
    ok_ = in.size() >= magic.size() && std::memcmp(in.data(), magic.data(), magic.size()) == 0;
    pos_ = magic.size();
  }
  uint8_t u8() {
    if (!ok_ || pos_ >= in_.size()) return ok_ = false, 0;
    return in_[pos_++];
  }
  void bytes(std::span<uint8_t> out) {
    if (!ok_ || in_.size() - pos_ < out.size()) {
      ok_ = false;
      return;
    }
    std::copy_n(in_.begin() + static_cast<long>(pos_), out.size(), out.begin());
    pos_ += out.size();
  }
  std::span<const uint8_t> rest() const { return ok_ ? in_.subspan(pos_) : std::span<const uint8_t>{}; }
  // The whole image was read and every field was there.
  bool done() const { return ok_ && pos_ == in_.size(); }
  bool ok() const { return ok_; }
  void fail() { ok_ = false; }

 private:
  std::span<const uint8_t> in_;
  size_t pos_ = 0;
  bool ok_ = false;
};

}  // namespace vexsim::cards
