#include "sim/mini_cos.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <optional>

namespace vexsim {

namespace {
using B = std::vector<uint8_t>;

B sw(uint16_t w) {
  return {static_cast<uint8_t>(w >> 8), static_cast<uint8_t>(w & 0xFF)};
}
B with_sw(B data, uint16_t w) {
  data.push_back(static_cast<uint8_t>(w >> 8));
  data.push_back(static_cast<uint8_t>(w & 0xFF));
  return data;
}
constexpr char kMagic[] = "VXCOS2";  // 2: each EF keeps the form it was created in
constexpr uint8_t kName[] = {'1', 'P', 'A', 'Y', '.', 'S', 'Y', 'S', '.', 'D', 'D', 'F', '0', '1'};
}  // namespace

MiniCos::MiniCos() : name_(std::begin(kName), std::end(kName)) {
  key_.fill(0xFF);
}

void MiniCos::reset() {
  current_ = -1;
  pending_.clear();
  pin_verified_ = false;
}

// The pointer leads into efs_ and holds only until that vector changes. Identifiers are unique,
// because create() and load() refuse duplicates.
MiniCos::Ef *MiniCos::find(uint16_t fid) {
  for (auto &e : efs_)
    if (e.fid == fid) return &e;
  return nullptr;
}

B MiniCos::fci() const {
  // 6F { 84 DF-name, A5 { 88 01 SFI of the directory EF } }
  B f = {0x6F, static_cast<uint8_t>(2 + name_.size() + 5), 0x84, static_cast<uint8_t>(name_.size())};
  f.insert(f.end(), name_.begin(), name_.end());
  f.insert(f.end(), {0xA5, 0x03, 0x88, 0x01, 0x01});
  return f;
}

std::optional<MiniCos::Command> MiniCos::parse(std::span<const uint8_t> c) {
  if (c.size() < 4) return std::nullopt;
  Command a{c[0], c[1], c[2], c[3], 0, 0, false, {}};
  if (c.size() == 5) {
    a.has_le = true;
    // An Le byte of 00 asks for 256 bytes.
    a.le = c[4] ? c[4] : 256;
  } else if (c.size() > 5) {
    a.lc = c[4];
    if (a.lc == 0) return std::nullopt;  // no extended lengths
    // One byte beyond header, Lc and data is Le. With Lc 2, a command of 7 bytes has none, one of
    // 8 has it, and any other size is refused.
    if (c.size() == 6 + a.lc) {
      a.has_le = true;
      a.le = c[5 + a.lc] ? c[5 + a.lc] : 256;
    } else if (c.size() != 5 + a.lc) {
      return std::nullopt;
    }
    // A view into the caller's buffer, so a Command must not outlive the bytes it was parsed from.
    a.data = c.subspan(5, a.lc);
  }
  return a;
}

B MiniCos::apdu(std::span<const uint8_t> c) {
  const std::optional<Command> a = parse(c);
  if (!a) return sw(0x6700);
  // Each instruction has its class: the ISO ones 00, the card maker's 80.
  const auto want = class_of(a->ins);
  if (!want) return sw(0x6D00);
  if (a->cla != *want) return sw(0x6E00);
  if (a->ins != 0xC0) pending_.clear();
  switch (a->ins) {
    case 0x84:
      return get_challenge(*a);
    case 0xA4:
      return select_command(*a);
    case 0xC0:
      return get_response(*a);
    case 0x0E:
      return erase_mf(*a);
    case 0xE0:
      return create(a->p1, a->p2, a->data);
    case 0x20:
      return verify(*a);
    case 0x24:
      return change_pin(*a);
    case 0xD6:
      if (!a->lc) return sw(0x6700);
      return binary(true, a->p1, a->p2, a->data, 0);
    case 0xB0:
      if (a->lc || !a->has_le) return sw(0x6700);
      return binary(false, a->p1, a->p2, {}, a->le);
    default:
      return sw(0x6D00);
  }
}

B MiniCos::get_challenge(const Command &a) {
  if (!a.has_le || (a.le != 4 && a.le != 8) || a.lc) return sw(0x6700);
  if (a.p1 || a.p2) return sw(0x6A86);
  B r(a.le);
  // The generator starts from a fixed seed, so a new card gives the same challenges on every run.
  for (auto &b : r) b = static_cast<uint8_t>(rng_());
  return with_sw(std::move(r), 0x9000);
}

B MiniCos::select_command(const Command &a) {
  B r = select(a.p1, a.data);
  // T=0 carries no data in and out in one exchange: a case-4 command
  // gets 61xx and the data comes with GET RESPONSE.
  if (r.size() == 2 && r[0] == 0x61 && a.has_le && !t0_) {
    B f = std::move(pending_);
    pending_.clear();
    if (a.le < f.size()) f.resize(a.le);
    return with_sw(std::move(f), 0x9000);
  }
  return r;
}

B MiniCos::get_response(const Command &a) {
  if (pending_.empty()) return sw(0x6985);
  // The answer names the length to ask for and keeps the data: with 23 bytes pending, Le 00 (256)
  // gives 6C17, and a repeat with Le 17 succeeds.
  if (!a.has_le || a.le > pending_.size())
    return sw(static_cast<uint16_t>(0x6C00 | (pending_.size() & 0xFF)));
  B r(pending_.begin(), pending_.begin() + static_cast<long>(a.le));
  pending_.erase(pending_.begin(), pending_.begin() + static_cast<long>(a.le));
  // A partial read announces the remainder: 10 of 23 bytes taken leaves 13, so the status is 610D.
  return with_sw(std::move(r), pending_.empty() ? 0x9000 : static_cast<uint16_t>(0x6100 | pending_.size()));
}

B MiniCos::erase_mf(const Command &a) {
  if (!mf_exists_) return sw(0x6A82);
  if (a.data.size() != 0 && a.data.size() != 8) return sw(0x6700);
  // The key is compared only when eight bytes came along; a command without data goes straight to
  // the erase.
  if (a.data.size() == 8 && !std::equal(a.data.begin(), a.data.end(), key_.begin())) return sw(0x6982);
  // Key and name stay in memory, but selecting, reading and creating files answer 6A82 until a new
  // MF is created, which overwrites both.
  mf_exists_ = building_ = false;
  efs_.clear();
  current_ = -1;
  return sw(0x9000);
}

B MiniCos::check_pin(std::span<const uint8_t> pin) {
  if (pin_tries_ == 0) return sw(0x6983);
  if (std::equal(pin.begin(), pin.end(), pin_.begin(), pin_.end())) {
    pin_tries_ = kPinTries;
    pin_verified_ = true;
    return sw(0x9000);
  }
  pin_verified_ = false;
  if (--pin_tries_ == 0) return sw(0x6983);
  return sw(static_cast<uint16_t>(0x63C0 | pin_tries_));
}

B MiniCos::verify(const Command &a) {
  if (a.p1 != 0x00) return sw(0x6A86);
  if (a.p2 != 0x01) return sw(0x6A88);
  if (a.lc == 0) {  // how many tries are left, or whether the PIN is verified
    if (pin_tries_ == 0) return sw(0x6983);
    return sw(pin_verified_ ? 0x9000 : static_cast<uint16_t>(0x63C0 | pin_tries_));
  }
  if (a.data.size() != pin_.size()) return sw(0x6700);
  return check_pin(a.data);
}

B MiniCos::change_pin(const Command &a) {
  if (a.p1 != 0x00) return sw(0x6A86);
  if (a.p2 != 0x01) return sw(0x6A88);
  if (a.data.size() != 2 * pin_.size()) return sw(0x6700);
  B r = check_pin(a.data.first(pin_.size()));
  if (r != sw(0x9000)) return r;
  std::copy(a.data.begin() + static_cast<long>(pin_.size()), a.data.end(), pin_.begin());
  return r;
}

std::optional<uint8_t> MiniCos::class_of(uint8_t ins) {
  switch (ins) {
    case 0x20:
    case 0x24:
    case 0x84:
    case 0xA4:
    case 0xC0:
    case 0xB0:
    case 0xD6:
      return 0x00;
    case 0x0E:
    case 0xE0:
      return 0x80;
    default:
      return std::nullopt;
  }
}

bool MiniCos::allowed(const Ef &e, bool write) const {
  // The two create forms come from two card operating systems that order the
  // nibbles of an access byte differently: the contact form gives the lowest
  // security state first (0F: from 0 up), the contactless form last (F0).
  // Access needs lowest <= state <= highest.
  const uint8_t r = write ? e.write_right : e.read_right;
  const uint8_t lo = e.contact_form ? r >> 4 : r & 0x0F;
  const uint8_t hi = e.contact_form ? r & 0x0F : r >> 4;
  // A contact file with 0F has lowest 0 and highest 15, so state 0 opens it. The same 0F in a
  // contactless file means lowest 15 and highest 0, which no state satisfies.
  return lo <= security_state_ && security_state_ <= hi;
}

B MiniCos::select(uint8_t p1, std::span<const uint8_t> d) {
  if (!mf_exists_) return sw(0x6A82);
  if (p1 == 0x04) {
    // The name must match in full; a leading part of it is not enough.
    if (!std::equal(d.begin(), d.end(), name_.begin(), name_.end())) return sw(0x6A82);
  } else if (p1 == 0x00 || p1 == 0x02) {
    if (d.size() != 2) return sw(0x6700);
    const uint16_t fid = static_cast<uint16_t>(d[0] << 8 | d[1]);
    if (fid != 0x3F00) {
      for (size_t i = 0; i < efs_.size(); ++i)
        if (efs_[i].fid == fid) {
          // An EF answers plain 9000 without an FCI. A failed search leaves the current file as it
          // was.
          current_ = static_cast<int>(i);
          return sw(0x9000);
        }
      return sw(0x6A82);
    }
  } else {
    return sw(0x6A86);
  }
  // Selecting the MF deselects any EF, so a READ or UPDATE with a plain offset then gets 6986.
  current_ = -1;
  pending_ = fci();
  return sw(static_cast<uint16_t>(0x6100 | pending_.size()));
}

B MiniCos::create(uint8_t p1, uint8_t p2, std::span<const uint8_t> d) {
  // Two data bytes can only be the end of creation, as the other forms need at least seven. Ending
  // it a second time also answers 9000.
  if (d.size() == 2) {  // end of MF creation: 80 E0 00 01 02 3F 00
    if (p1 != 0x00 || p2 != 0x01 || d[0] != 0x3F || d[1] != 0x00) return sw(0x6A80);
    if (!mf_exists_) return sw(0x6A82);
    building_ = false;
    return sw(0x9000);
  }
  if (p1 == 0 && p2 == 0) {  // create the MF
    // Eight key bytes, two bytes that are accepted unread, then a name of 0 to 16 bytes.
    if (d.size() < 10 || d.size() > 10 + 16) return sw(0x6700);
    if (mf_exists_) return sw(0x6A89);
    std::copy(d.begin(), d.begin() + 8, key_.begin());
    name_.assign(d.begin() + 10, d.end());
    mf_exists_ = building_ = true;
    efs_.clear();
    current_ = -1;
    return sw(0x9000);
  }
  if (d.size() != 7) return sw(0x6700);
  if (!mf_exists_) return sw(0x6A82);
  if (!building_) return sw(0x6985);  // creation of the MF has been ended
  Ef e{};
  size_t size = 0;
  if (d[0] == 0x28) {  // contactless form: P1P2 = identifier
    e.fid = static_cast<uint16_t>(p1 << 8 | p2);
    size = size_t{d[1]} << 8 | d[2];
    e.read_right = d[3], e.write_right = d[4];
  } else if (p1 == 0x02 && p2 == 0x00) {  // contact form
    e.fid = static_cast<uint16_t>(d[0] << 8 | d[1]);
    e.read_right = d[3], e.write_right = d[4];
    e.contact_form = true;
    size = size_t{d[5]} << 8 | d[6];
  } else {
    return sw(0x6A86);
  }
  if (size == 0) return sw(0x6A80);
  if (e.fid == 0x3F00 || find(e.fid)) return sw(0x6A89);
  size_t used = 0;
  for (const auto &x : efs_) used += x.data.size();
  // Only file contents count towards the limit. A size of exactly what is left is still accepted.
  if (used + size > kMemory) return sw(0x6A84);
  e.data.assign(size, 0x00);
  // Growing the vector may move the files, which is why current_ is an index and not a pointer.
  efs_.push_back(std::move(e));
  return sw(0x9000);
}

B MiniCos::binary(bool write, uint8_t p1, uint8_t p2, std::span<const uint8_t> data, size_t le) {
  if (!mf_exists_) return sw(0x6A82);
  Ef *ef = nullptr;
  size_t offset = 0;
  if (p1 & 0x80) {
    // 1 0 0 s s s s s: bits 7 and 6 must be clear, identifier 1-30.
    if ((p1 & 0x60) || (p1 & 0x1F) == 0 || (p1 & 0x1F) == 0x1F) return sw(0x6A86);
    ef = find(p1 & 0x1F);
    if (!ef) return sw(0x6A82);
    // The short form also makes the file current, even if the access is refused further down. P1
    // 81 finds the EF whose whole identifier is 0001.
    current_ = static_cast<int>(ef - efs_.data());
    offset = p2;
  } else {
    if (current_ < 0) return sw(0x6986);
    ef = &efs_[static_cast<size_t>(current_)];
    offset = size_t{p1} << 8 | p2;
  }
  if (!allowed(*ef, write)) return sw(0x6982);
  if (offset >= ef->data.size()) return sw(0x6B00);
  const size_t avail = ef->data.size() - offset;
  if (write) {
    // A write is done whole or not at all, and never extends the file.
    if (data.size() > avail) return sw(0x6A84);
    std::copy(data.begin(), data.end(), ef->data.begin() + static_cast<long>(offset));
    return sw(0x9000);
  }
  // A read past the end is refused with the count that would fit: 16 bytes left and Le 00 (256)
  // give 6C10.
  if (le > avail) return sw(static_cast<uint16_t>(0x6C00 | (avail > 255 ? 0 : avail)));
  B r(ef->data.begin() + static_cast<long>(offset), ef->data.begin() + static_cast<long>(offset + le));
  return with_sw(std::move(r), 0x9000);
}

std::vector<uint8_t> MiniCos::save() const {
  B out(kMagic, kMagic + 6);
  out.push_back(mf_exists_);
  out.push_back(building_);
  out.insert(out.end(), key_.begin(), key_.end());
  out.push_back(static_cast<uint8_t>(name_.size()));
  out.insert(out.end(), name_.begin(), name_.end());
  out.push_back(static_cast<uint8_t>(efs_.size() >> 8));
  out.push_back(static_cast<uint8_t>(efs_.size()));
  for (const auto &e : efs_) {
    out.insert(out.end(), {static_cast<uint8_t>(e.fid >> 8), static_cast<uint8_t>(e.fid), e.read_right,
                           e.write_right, static_cast<uint8_t>(e.data.size() >> 8),
                           static_cast<uint8_t>(e.data.size()), static_cast<uint8_t>(e.contact_form)});
    out.insert(out.end(), e.data.begin(), e.data.end());
  }
  return out;
}

bool MiniCos::load(std::span<const uint8_t> in) {
  size_t pos = 0;
  auto take = [&](size_t n) -> std::optional<std::span<const uint8_t>> {
    // pos never passes the end, so this subtraction cannot wrap.
    if (in.size() - pos < n) return std::nullopt;
    auto s = in.subspan(pos, n);
    pos += n;
    return s;
  };
  auto magic = take(6);
  if (!magic) return false;
  // Version 1 images carry no create form: the smaller nibble is taken as
  // the lowest state, which is what those files were created with.
  const bool v1 = std::memcmp(magic->data(), "VXCOS1", 6) == 0;
  if (!v1 && std::memcmp(magic->data(), kMagic, 6) != 0) return false;
  auto head = take(2 + 8 + 1);
  if (!head) return false;
  // The image is read into a separate card that replaces this one only at the end, so a bad image
  // changes nothing. What the image does not hold, t0_ included, then has its initial value.
  MiniCos c;
  c.mf_exists_ = (*head)[0] != 0;
  c.building_ = (*head)[1] != 0;
  std::copy(head->begin() + 2, head->begin() + 10, c.key_.begin());
  auto name = take((*head)[10]);
  if (!name || name->size() > 16) return false;
  c.name_.assign(name->begin(), name->end());
  auto count = take(2);
  if (!count) return false;
  const size_t n = size_t{(*count)[0]} << 8 | (*count)[1];
  size_t used = 0;
  for (size_t i = 0; i < n; ++i) {
    auto h = take(v1 ? 6 : 7);
    if (!h || (!v1 && (*h)[6] > 1)) return false;
    const uint8_t r = (*h)[2];
    // In version 1 the read byte alone settles the form for both rights: 0F is taken as contact,
    // F0 as contactless.
    const bool contact_form = v1 ? (r >> 4) <= (r & 0x0F) : (*h)[6] != 0;
    Ef e{static_cast<uint16_t>((*h)[0] << 8 | (*h)[1]), r, (*h)[3], contact_form, {}};
    const size_t size = size_t{(*h)[4]} << 8 | (*h)[5];
    auto d = take(size);
    used += size;
    // The same limits as in create(), so an image cannot bring in a file that a command could not
    // have made.
    if (!d || size == 0 || used > kMemory || e.fid == 0x3F00 || c.find(e.fid)) return false;
    e.data.assign(d->begin(), d->end());
    c.efs_.push_back(std::move(e));
  }
  if (pos != in.size()) return false;
  *this = std::move(c);
  return true;
}

std::string MiniCos::describe() const {
  if (!mf_exists_) return "  no MF (erased)\n";
  std::string s = "  MF 3F00 \"" + std::string(name_.begin(), name_.end()) + "\"" +
                  (building_ ? " (being created)" : "") + "\n";
  char line[64];
  for (const auto &e : efs_) {
    std::snprintf(line, sizeof line, "  EF %04X, %zu bytes:", e.fid, e.data.size());
    s += line;
    for (size_t i = 0; i < e.data.size() && i < 32; ++i) {
      std::snprintf(line, sizeof line, " %02X", e.data[i]);
      s += line;
    }
    s += e.data.size() > 32 ? " ...\n" : "\n";
  }
  return s;
}

}  // namespace vexsim
