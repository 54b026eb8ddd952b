// Compound-file reader: header, DIFAT/FAT, mini FAT, directory tree, streams.
#include "platform/compound_file.h"

#include <algorithm>
#include <cstring>
#include <unordered_set>

namespace platform {
namespace {

constexpr std::uint8_t kSignature[8] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
constexpr std::uint32_t kMaxRegularSector = 0xFFFFFFFA;
constexpr std::uint32_t kEndOfChain = 0xFFFFFFFE;
constexpr std::uint32_t kNoStream = 0xFFFFFFFF;
constexpr std::size_t kHeaderSize = 512;
constexpr std::size_t kHeaderDifatCount = 109;
constexpr std::size_t kEntrySize = 128;
constexpr std::uint32_t kMiniSectorSize = 64;
constexpr std::uint32_t kMiniStreamCutoff = 4096;
constexpr std::size_t kMaxRun = 1 << 20;  // bytes read at once from contiguous sectors

std::uint16_t Le16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }
std::uint32_t Le32(const std::uint8_t* p) {
  return std::uint32_t(p[0]) | (std::uint32_t(p[1]) << 8) | (std::uint32_t(p[2]) << 16) | (std::uint32_t(p[3]) << 24);
}
std::uint64_t Le64(const std::uint8_t* p) { return Le32(p) | (std::uint64_t(Le32(p + 4)) << 32); }

// One directory entry as it is stored.
struct RawEntry {
  const std::uint8_t* bytes;
  std::uint16_t nameLength() const { return Le16(bytes + 0x40); }
  std::uint8_t type() const { return bytes[0x42]; }
  std::uint32_t left() const { return Le32(bytes + 0x44); }
  std::uint32_t right() const { return Le32(bytes + 0x48); }
  std::uint32_t child() const { return Le32(bytes + 0x4C); }
};

// A stored name: an even length of 4..64 bytes with the terminator, which is
// the only zero code unit.
bool TakeName(const RawEntry& raw, std::vector<std::uint8_t>* name) {
  const std::uint16_t length = raw.nameLength();
  if (length < 4 || length > 64 || (length & 1)) return false;
  // The length counts bytes with the terminator. For a two-letter name it is 6, so units is 2:
  // units 0 and 1 must be non-zero, unit 2 must be zero, and 4 bytes are copied.
  const std::size_t units = length / 2 - 1;
  for (std::size_t i = 0; i < units; ++i) {
    if (Le16(raw.bytes + 2 * i) == 0) return false;
  }
  if (Le16(raw.bytes + 2 * units) != 0) return false;
  name->assign(raw.bytes, raw.bytes + 2 * units);
  return true;
}

}  // namespace

bool CCompoundFile::HasSignature(const std::uint8_t* data, std::size_t size) {
  return data && size >= sizeof kSignature && std::memcmp(data, kSignature, sizeof kSignature) == 0;
}

bool CCompoundFile::Open(ReadFn read, std::uint64_t fileSize) {
  read_ = std::move(read);
  fileSize_ = fileSize;
  // entries_ and difatSectors_ are appended to while loading, so they must start empty when the
  // same object opens another file.
  entries_.clear();
  chains_.clear();
  fatSectors_.clear();
  difatSectors_.clear();
  directorySectors_.clear();
  miniFatSectors_.clear();
  miniStreamSectors_.clear();
  // The order matters: the header gives the sector size and counts, Chain needs fat_, the
  // directory supplies the root entry whose size and start LoadMiniStream follows, and
  // AssignChains needs the entries and the sector lists. The first step that fails ends the
  // sequence.
  if (read_ && ReadHeader() && LoadFat() && LoadDirectory() && LoadMiniStream() && AssignChains()) return true;
  entries_.clear();
  chains_.clear();
  fat_.clear();
  miniFat_.clear();
  miniStreamSectors_.clear();
  return false;
}

bool CCompoundFile::ReadHeader() {
  std::uint8_t h[kHeaderSize];
  if (fileSize_ < kHeaderSize || !read_(0, kHeaderSize, h)) return false;
  if (!HasSignature(h, sizeof h)) return false;
  const std::uint16_t major = Le16(h + 0x1A), byteOrder = Le16(h + 0x1C), shift = Le16(h + 0x1E);
  // The mini sector shift must be 6 (1 << 6 = 64 bytes) and the cut-off 4096, because later code
  // uses the constants kMiniSectorSize and kMiniStreamCutoff instead of the stored values.
  if (byteOrder != 0xFFFE || Le16(h + 0x20) != 6 || Le32(h + 0x38) != kMiniStreamCutoff) return false;
  if (major == 3 && shift == 9) {
    version4_ = false;
    if (Le32(h + 0x28) != 0) return false;  // no directory sector count in version 3
  } else if (major == 4 && shift == 12) {
    version4_ = true;
  } else {
    return false;
  }
  sectorSize_ = 1u << shift;
  if (fileSize_ <= sectorSize_) return false;
  // The header fills the space of one sector, so sector n starts at (n + 1) * sectorSize_. A
  // partial last sector counts: with 1600 bytes and 512-byte sectors, (1600 - 512 + 511) / 512 =
  // 3, the third holding 64 bytes.
  sectorCount_ = std::min<std::uint64_t>((fileSize_ - sectorSize_ + sectorSize_ - 1) / sectorSize_, kMaxRegularSector);
  fatSectorCount_ = Le32(h + 0x2C);
  firstDirectorySector_ = Le32(h + 0x30);
  firstMiniFatSector_ = Le32(h + 0x3C);
  miniFatSectorCount_ = Le32(h + 0x40);
  firstDifatSector_ = Le32(h + 0x44);
  difatSectorCount_ = Le32(h + 0x48);
  if (fatSectorCount_ == 0 || fatSectorCount_ > sectorCount_ || difatSectorCount_ > sectorCount_ ||
      miniFatSectorCount_ > sectorCount_)
    return false;
  headerDifat_.resize(kHeaderDifatCount);
  for (std::size_t i = 0; i < kHeaderDifatCount; ++i) headerDifat_[i] = Le32(h + 0x4C + 4 * i);
  return true;
}

// Places the sectors one after another in out, in the order given. Each must be whole, since a
// full sectorSize_ is requested; a partial last sector can serve stream content, which ReadStream
// asks for by exact length, but not a table or the directory.
bool CCompoundFile::ReadSectors(const std::vector<std::uint32_t>& sectors, std::vector<std::uint8_t>* out) const {
  out->resize(sectors.size() * std::size_t(sectorSize_));
  for (std::size_t i = 0; i < sectors.size(); ++i) {
    if (sectors[i] >= sectorCount_) return false;
    if (!read_((std::uint64_t(sectors[i]) + 1) * sectorSize_, sectorSize_, out->data() + i * sectorSize_))
      return false;
  }
  return true;
}

bool CCompoundFile::LoadFat() {
  // Where the FAT sectors are: the first 109 in the header, the rest in the
  // DIFAT chain (each DIFAT sector ends with the number of the next one).
  // A FAT needs no more sectors than it takes to describe every sector of
  // the file, and a DIFAT no more than it takes to list those; a DIFAT
  // sector met twice is a loop.
  const std::size_t perFat = sectorSize_ / 4;
  const std::size_t perDifat = perFat - 1;
  // Rounded up: 1000 sectors of 512 bytes need (1000 + 127) / 128 = 8 FAT sectors, so a stated
  // count of 9 is refused.
  const std::uint64_t fatNeeded = (sectorCount_ + perFat - 1) / perFat;
  if (fatSectorCount_ > fatNeeded) return false;
  const std::uint64_t difatNeeded =
      fatSectorCount_ > kHeaderDifatCount ? (fatSectorCount_ - kHeaderDifatCount + perDifat - 1) / perDifat : 0;
  if (difatSectorCount_ > difatNeeded) return false;
  std::vector<std::uint32_t> fatSectors;
  fatSectors.reserve(fatSectorCount_);
  for (std::size_t i = 0; i < kHeaderDifatCount && fatSectors.size() < fatSectorCount_; ++i)
    fatSectors.push_back(headerDifat_[i]);
  std::uint32_t difat = firstDifatSector_;
  std::unordered_set<std::uint32_t> seenDifat;
  std::vector<std::uint8_t> sector;
  // When the header already lists every FAT sector, the loop body does not run and
  // firstDifatSector_ is not looked at. Otherwise DIFAT sectors are read until the stated number
  // of FAT sectors is known; running out of them first is an error.
  for (std::uint32_t k = 0; fatSectors.size() < fatSectorCount_; ++k) {
    if (k >= difatSectorCount_) return false;
    if (!seenDifat.insert(difat).second) return false;
    if (!ReadSectors({difat}, &sector)) return false;
    difatSectors_.push_back(difat);
    for (std::size_t i = 0; i < perDifat && fatSectors.size() < fatSectorCount_; ++i)
      fatSectors.push_back(Le32(sector.data() + 4 * i));
    difat = Le32(sector.data() + 4 * perDifat);
  }
  std::vector<std::uint8_t> bytes;
  if (!ReadSectors(fatSectors, &bytes)) return false;
  fatSectors_ = fatSectors;
  fat_.resize(bytes.size() / 4);
  for (std::size_t i = 0; i < fat_.size(); ++i) fat_[i] = Le32(bytes.data() + 4 * i);
  return true;
}

// The sectors of a chain: exactly as many as bytes need, or (bytes == 0)
// the whole chain up to its end mark. A chain visits each sector once and
// is never longer than the FAT has entries (nor than the file has sectors).
bool CCompoundFile::Chain(std::uint32_t start, std::uint64_t bytes, std::vector<std::uint32_t>* sectors) const {
  sectors->clear();
  const bool whole = bytes == 0;
  const std::uint64_t limit = std::min<std::uint64_t>(sectorCount_, fat_.size());
  const std::uint64_t need = whole ? limit : (bytes + sectorSize_ - 1) / sectorSize_;
  if (need > limit) return false;
  std::vector<bool> visited(static_cast<std::size_t>(limit), false);
  std::uint32_t s = start;
  while (whole ? s != kEndOfChain : sectors->size() < need) {
    // Checked before fat_[s] is read, so the index stays in range. When a size was given, an end
    // mark met too early also fails here, as it is far above limit.
    if (s >= limit || visited[s] || sectors->size() >= need) return false;
    visited[s] = true;
    sectors->push_back(s);
    // The link of the last needed sector is not followed, so a chain that runs on past the stated
    // size is accepted.
    if (!whole && sectors->size() == need) break;
    s = fat_[s];
  }
  return !sectors->empty();
}

bool CCompoundFile::LoadDirectory() {
  std::vector<std::uint8_t> dir;
  if (!Chain(firstDirectorySector_, 0, &directorySectors_) || !ReadSectors(directorySectors_, &dir)) return false;
  const std::size_t rawCount = dir.size() / kEntrySize;
  auto raw = [&](std::size_t id) { return RawEntry{dir.data() + id * kEntrySize}; };
  std::vector<bool> visited(rawCount, false);

  auto fill = [&](const RawEntry& r, Entry* e) {
    std::memcpy(e->clsid.data(), r.bytes + 0x50, 16);
    std::memcpy(e->stateBits.data(), r.bytes + 0x60, 4);
    std::memcpy(e->creationTime.data(), r.bytes + 0x64, 8);
    std::memcpy(e->modifiedTime.data(), r.bytes + 0x6C, 8);
    e->startSector = Le32(r.bytes + 0x74);
    // Version 3 keeps only the low 32 bits; old writers left junk above.
    e->size = version4_ ? Le64(r.bytes + 0x78) : Le32(r.bytes + 0x78);
  };

  if (rawCount == 0 || raw(0).type() != static_cast<std::uint8_t>(Type::kRoot)) return false;
  entries_.emplace_back();
  entries_[0].type = Type::kRoot;
  fill(raw(0), &entries_[0]);
  if (entries_[0].size > fileSize_) return false;
  visited[0] = true;
  std::vector<std::uint32_t> childLink{raw(0).child()};  // parallel to entries_

  // Each storage's children form a tree through the left and right links
  // below the storage's child link; every entry may appear once in the file.
  std::function<bool(std::size_t, int)> expand = [&](std::size_t storage, int depth) {
    // Siblings are walked with an explicit stack, since their tree can be as deep as the directory
    // has entries. Recursion goes only from storage to storage, where kMaxStorageDepth bounds it.
    std::vector<std::uint32_t> pending{childLink[storage]};
    std::vector<std::size_t> children;
    while (!pending.empty()) {
      const std::uint32_t id = pending.back();
      pending.pop_back();
      if (id == kNoStream) continue;
      // visited is shared by all storages, so this stops both a cycle in the links and an entry
      // claimed by two storages.
      if (id >= rawCount || visited[id]) return false;
      visited[id] = true;
      const RawEntry r = raw(id);
      Entry e;
      if (r.type() == static_cast<std::uint8_t>(Type::kStorage)) {
        e.type = Type::kStorage;
      } else if (r.type() == static_cast<std::uint8_t>(Type::kStream)) {
        e.type = Type::kStream;
        if (r.child() != kNoStream) return false;
      } else {
        return false;
      }
      if (!TakeName(r, &e.name)) return false;
      fill(r, &e);
      if (e.type == Type::kStream && e.size > fileSize_) return false;
      pending.push_back(r.left());
      pending.push_back(r.right());
      // The entry's index is the size before the push. entries_ and childLink must grow together,
      // because childLink is looked up by the same index when the storage is expanded.
      children.push_back(entries_.size());
      entries_.push_back(std::move(e));
      childLink.push_back(r.child());
    }
    // Byte order of the raw names, a shorter name first when one begins the
    // other. (Spelled out: gcc 12 at -O3 warns falsely on vector's <=>.)
    std::sort(children.begin(), children.end(), [&](std::size_t a, std::size_t b) {
      // Comparing UTF-16LE bytes is not the order of the code units: U+0100 is stored as 00 01 and
      // sorts before U+0041, stored as 41 00.
      const auto& x = entries_[a].name;
      const auto& y = entries_[b].name;
      const std::size_t n = std::min(x.size(), y.size());
      const int c = n == 0 ? 0 : std::memcmp(x.data(), y.data(), n);
      return c != 0 ? c < 0 : x.size() < y.size();
    });
    for (std::size_t i = 1; i < children.size(); ++i) {
      if (entries_[children[i - 1]].name == entries_[children[i]].name) return false;
    }
    entries_[storage].children = children;
    // Nested calls append to entries_ and may move its elements, so the loop walks the local
    // vector and reaches each child by index.
    for (std::size_t child : children) {
      if (entries_[child].type != Type::kStorage) continue;
      if (depth + 1 > kMaxStorageDepth || !expand(child, depth + 1)) return false;
    }
    return true;
  };
  return expand(0, 0);
}

bool CCompoundFile::LoadMiniStream() {
  const Entry& root = entries_.front();
  if (root.size > 0 && !Chain(root.startSector, root.size, &miniStreamSectors_)) return false;
  // This keeps a count of 0 from reaching Chain, where 0 bytes would mean the whole chain. Any
  // other count, multiplied by the sector size, asks for exactly that many sectors.
  if (miniFatSectorCount_ == 0) return true;
  std::vector<std::uint8_t> bytes;
  if (!Chain(firstMiniFatSector_, std::uint64_t(miniFatSectorCount_) * sectorSize_, &miniFatSectors_) ||
      !ReadSectors(miniFatSectors_, &bytes))
    return false;
  miniFat_.resize(bytes.size() / 4);
  for (std::size_t i = 0; i < miniFat_.size(); ++i) miniFat_[i] = Le32(bytes.data() + 4 * i);
  return true;
}

// Follows every stream's chain once and gives each sector (and mini
// sector) to one owner only.
bool CCompoundFile::AssignChains() {
  std::vector<bool> owned(static_cast<std::size_t>(sectorCount_), false);
  auto claim = [&](const std::vector<std::uint32_t>& sectors) {
    for (std::uint32_t s : sectors) {
      if (s >= owned.size() || owned[s]) return false;
      owned[s] = true;
    }
    return true;
  };
  if (!claim(fatSectors_) || !claim(difatSectors_) || !claim(directorySectors_) || !claim(miniFatSectors_) ||
      !claim(miniStreamSectors_))
    return false;
  const std::uint64_t miniCount = std::uint64_t(miniStreamSectors_.size()) * sectorSize_ / kMiniSectorSize;
  std::vector<bool> miniOwned(static_cast<std::size_t>(miniCount), false);
  chains_.assign(entries_.size(), {});
  for (std::size_t i = 0; i < entries_.size(); ++i) {
    const Entry& e = entries_[i];
    if (e.type != Type::kStream || e.size == 0) continue;
    std::vector<std::uint32_t>& chain = chains_[i];
    // A stream of exactly 4096 bytes lies in regular sectors; one of 4095 bytes takes (4095 + 63)
    // / 64 = 64 mini sectors.
    if (e.size >= kMiniStreamCutoff) {
      if (!Chain(e.startSector, e.size, &chain) || !claim(chain)) return false;
      continue;
    }
    // Mini sectors of 64 bytes inside the root's mini stream.
    const std::uint64_t need = (e.size + kMiniSectorSize - 1) / kMiniSectorSize;
    std::uint32_t m = e.startSector;
    while (chain.size() < need) {
      if (m >= miniCount || miniOwned[m]) return false;
      miniOwned[m] = true;
      chain.push_back(m);
      if (chain.size() == need) break;
      if (m >= miniFat_.size()) return false;
      m = miniFat_[m];
    }
  }
  return true;
}

bool CCompoundFile::ReadStream(const Entry& stream, const SinkFn& sink) const {
  // The entry's address gives its index into chains_, so stream must be an element of this
  // object's Entries(); a copy of an Entry is refused.
  if (entries_.empty() || &stream < entries_.data() || &stream >= entries_.data() + entries_.size()) return false;
  if (stream.type != Type::kStream) return false;
  const std::vector<std::uint32_t>& chain = chains_[static_cast<std::size_t>(&stream - entries_.data())];
  std::uint64_t remaining = stream.size;
  std::vector<std::uint8_t> buffer;
  // Must match the cut-off test in AssignChains, which decided whether the chain holds mini or
  // regular sector numbers. An empty stream enters neither loop and succeeds without calling sink.
  if (remaining > 0 && remaining < kMiniStreamCutoff) {
    buffer.resize(kMiniSectorSize);
    for (std::uint32_t m : chain) {
      const std::uint64_t at = std::uint64_t(m) * kMiniSectorSize;
      const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(remaining, kMiniSectorSize));
      // Mini sector 10 lies at byte 640 of the mini stream: with 512-byte sectors that is entry 1
      // of miniStreamSectors_, offset 128. If that entry is 7, the file offset is 8 * 512 + 128 =
      // 4224. As 64 divides the sector size, a mini sector never spans two sectors.
      const std::uint32_t sector = miniStreamSectors_[at / sectorSize_];
      const std::uint64_t offset = (std::uint64_t(sector) + 1) * sectorSize_ + at % sectorSize_;
      if (!read_(offset, n, buffer.data()) || !sink(buffer.data(), n)) return false;
      remaining -= n;
    }
    return remaining == 0;
  }
  // Runs of consecutive sectors are read at once.
  for (std::size_t i = 0; i < chain.size() && remaining > 0;) {
    // j ends one past the run. For the chain 5, 6, 7, 9 with 512-byte sectors, the first read
    // covers three sectors from offset 6 * 512 = 3072 and the second covers sector 9 alone.
    // kMaxRun keeps the buffer within 1 MiB.
    std::size_t j = i + 1;
    while (j < chain.size() && chain[j] == chain[j - 1] + 1 && (j - i + 1) * std::size_t(sectorSize_) <= kMaxRun) ++j;
    const std::uint64_t offset = (std::uint64_t(chain[i]) + 1) * sectorSize_;
    // Cut to the remaining bytes, so sink does not see the padding of the last sector, and a
    // partial sector at the end of the file can still be read.
    const std::size_t n =
        static_cast<std::size_t>(std::min<std::uint64_t>(remaining, std::uint64_t(j - i) * sectorSize_));
    buffer.resize(n);
    if (!read_(offset, n, buffer.data()) || !sink(buffer.data(), n)) return false;
    remaining -= n;
    i = j;
  }
  return remaining == 0;
}

// Names are compared byte for byte without the terminator, so case matters. storage must come from
// this object, since its indexes refer to entries_, and the returned pointer does not survive the
// next Open.
const CCompoundFile::Entry* CCompoundFile::Child(const Entry& storage, const std::vector<std::uint8_t>& name) const {
  for (std::size_t index : storage.children) {
    if (entries_[index].name == name) return &entries_[index];
  }
  return nullptr;
}

bool CCompoundFile::EndsWithItsSectors() const {
  constexpr std::uint32_t kFreeSector = 0xFFFFFFFF;
  if (fileSize_ <= sectorSize_ || (fileSize_ - sectorSize_) % sectorSize_ != 0) return false;
  const std::uint64_t sectors = (fileSize_ - sectorSize_) / sectorSize_;
  // sectors is at least 1 here because of the size test above, so sectors - 1 cannot wrap. A file
  // of 2560 bytes with 512-byte sectors has 4, and fat_[3] is examined.
  return sectors <= fat_.size() && fat_[static_cast<std::size_t>(sectors - 1)] != kFreeSector;
}

}  // namespace platform
