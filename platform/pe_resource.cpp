/*
 * Finds resources in PE images by parsing the raw file layout, from a memory block or an open
 * file. Reader does the bounds-checked reads, ParseLayout collects the section table and data
 * directories, MapRva turns virtual addresses into file offsets, and ResourceTree walks the
 * directory levels; FindResourceIn runs these in that order. The signed variant uses the same path
 * with a Reader that ends at the certificate table. MappedFile supplies the memory block for
 * ReadPeRcData.
 */
#include "platform/pe_resource.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/fileutil.h"
#include "platform/temp_file.h"

namespace platform {

namespace {

// Little-endian reads that fail instead of reading past the end, from
// memory or from an open file.
class Reader {
 public:
  // Keeps only the pointer, or below the address of the handle, so the source must outlive the
  // Reader.
  Reader(const BYTE* data, std::size_t size) : m_data(data), m_size(size) {}
  // A limit below the file's size makes reads beyond it fail as if the file ended there.
  explicit Reader(const CFileHandle& file, std::uint64_t limit = UINT64_MAX)
      : m_file(&file), m_size(std::min<std::uint64_t>(file.Size(), limit)) {}
  bool U16(std::uint64_t off, std::uint16_t* v) const {
    BYTE b[2];
    if (!Bytes(off, 2, b)) return false;
    *v = static_cast<std::uint16_t>(b[0] | (b[1] << 8));
    return true;
  }
  bool U32(std::uint64_t off, std::uint32_t* v) const {
    BYTE b[4];
    if (!Bytes(off, 4, b)) return false;
    *v = static_cast<std::uint32_t>(b[0]) | (static_cast<std::uint32_t>(b[1]) << 8) |
         (static_cast<std::uint32_t>(b[2]) << 16) | (static_cast<std::uint32_t>(b[3]) << 24);
    return true;
  }
  // Compares by subtraction because off + len could wrap; off <= m_size is tested first so that
  // the subtraction cannot. With size 100, off 98 and len 4, 4 > 2 and the read is refused.
  bool Has(std::uint64_t off, std::uint64_t len) const { return off <= m_size && len <= m_size - off; }
  std::uint64_t size() const { return m_size; }

 private:
  bool Bytes(std::uint64_t off, std::size_t len, BYTE* out) const {
    if (!Has(off, len)) return false;
    if (m_file) return m_file->ReadAt(off, out, len);
    std::memcpy(out, m_data + off, len);
    return true;
  }

  const BYTE* m_data = nullptr;
  const CFileHandle* m_file = nullptr;
  std::uint64_t m_size;
};

struct Section {
  std::uint32_t virtualAddress;
  std::uint32_t rawSize;
  std::uint32_t rawOffset;
};

struct PeLayout {
  std::vector<Section> sections;
  std::uint32_t resourceRva = 0;
  std::uint32_t resourceSize = 0;
  std::uint32_t certificateOffset = 0;  // the certificate table (a file offset), 0 when none
};

constexpr std::uint32_t kMaxSections = 96;  // the loader's limit

// Goes from the MZ header through the PE signature and COFF header to the optional header and
// section table. On false, layout may be partly filled.
bool ParseLayout(const Reader& r, PeLayout* layout) {
  std::uint16_t mz;
  if (!r.U16(0, &mz) || mz != 0x5A4D) return false;
  std::uint32_t peOff;
  if (!r.U32(0x3C, &peOff)) return false;
  std::uint32_t sig;
  if (!r.U32(peOff, &sig) || sig != 0x00004550) return false;
  // Widened to 64 bits so that a peOff near the 32-bit maximum cannot wrap to a small offset that
  // passes the checks.
  const std::uint64_t coff = static_cast<std::uint64_t>(peOff) + 4;
  std::uint16_t sectionCount, optSize;
  if (!r.U16(coff + 2, &sectionCount) || !r.U16(coff + 16, &optSize)) return false;
  const std::uint64_t opt = coff + 20;
  std::uint16_t magic;
  if (!r.U16(opt, &magic)) return false;
  std::uint64_t countOff, dirOff;
  // PE32 and PE32+ differ in where the data directories start; their count is the four bytes just
  // before.
  if (magic == 0x10B) {
    countOff = 92;
    dirOff = 96;
  } else if (magic == 0x20B) {
    countOff = 108;
    dirOff = 112;
  } else {
    return false;
  }
  if (optSize < dirOff || !r.Has(opt, optSize)) return false;
  std::uint32_t dirCount;
  if (!r.U32(opt + countOff, &dirCount)) return false;
  // The resource table is data directory 2; it must lie inside the optional header.
  if (dirCount > 2 && dirOff + 3 * 8 <= optSize) {
    // Each directory entry is 8 bytes, address then size. In PE32 entry 2 is at 96 + 16 = 112, so
    // the optional header needs at least 120 bytes; a shorter one leaves resourceRva 0, meaning no
    // resources.
    if (!r.U32(opt + dirOff + 16, &layout->resourceRva) || !r.U32(opt + dirOff + 20, &layout->resourceSize))
      return false;
  }
  // The certificate table is data directory 4.
  if (dirCount > 4 && dirOff + 5 * 8 <= optSize) {
    if (!r.U32(opt + dirOff + 32, &layout->certificateOffset)) return false;
  }
  if (sectionCount > kMaxSections) return false;
  // The table starts where optSize says the optional header ends, not at a fixed distance.
  const std::uint64_t sectionTable = opt + optSize;
  if (!r.Has(sectionTable, static_cast<std::uint64_t>(sectionCount) * 40)) return false;
  for (std::uint16_t i = 0; i < sectionCount; ++i) {
    const std::uint64_t s = sectionTable + static_cast<std::uint64_t>(i) * 40;
    Section sec{};
    if (!r.U32(s + 12, &sec.virtualAddress) || !r.U32(s + 16, &sec.rawSize) || !r.U32(s + 20, &sec.rawOffset))
      return false;
    layout->sections.push_back(sec);
  }
  return true;
}

// Maps [rva, rva+len) to a file offset; the whole range must lie in the raw
// data of one section and inside the file. limit receives the end of that
// section's raw data in the file.
bool MapRva(const Reader& r, const PeLayout& layout, std::uint32_t rva, std::uint64_t len, std::uint64_t* offset,
            std::uint64_t* limit = nullptr) {
  // With virtualAddress 0x1000, rawSize 0x200 and rawOffset 0x400, rva 0x1010 and len 16 give
  // offset 0x410 and limit 0x600. A len of 0x1F8 exceeds the 0x1F0 bytes left, so that section is
  // passed over.
  for (const Section& s : layout.sections) {
    if (rva < s.virtualAddress) continue;
    const std::uint64_t delta = static_cast<std::uint64_t>(rva) - s.virtualAddress;
    if (delta >= s.rawSize || len > s.rawSize - delta) continue;
    const std::uint64_t off = static_cast<std::uint64_t>(s.rawOffset) + delta;
    // The first section that fits decides: if its raw data runs past the file's end, no later
    // section is tried.
    if (!r.Has(off, len)) return false;
    *offset = off;
    if (limit) {
      std::uint64_t end = static_cast<std::uint64_t>(s.rawOffset) + s.rawSize;
      *limit = std::min<std::uint64_t>(end, r.size());
    }
    return true;
  }
  return false;
}

// The resource directory: offsets are relative to its start, and every read
// must stay inside the section that holds it.
class ResourceTree {
 public:
  // Holds a reference to the Reader, which must outlive the tree.
  ResourceTree(const Reader& r, std::uint64_t base, std::uint64_t limit) : m_r(r), m_base(base), m_limit(limit) {}

  bool U16(std::uint32_t rel, std::uint16_t* v) const { return InRange(rel, 2) && m_r.U16(m_base + rel, v); }
  bool U32(std::uint32_t rel, std::uint32_t* v) const { return InRange(rel, 4) && m_r.U32(m_base + rel, v); }
  bool InRange(std::uint64_t rel, std::uint64_t len) const {
    return m_base + rel <= m_limit && len <= m_limit - (m_base + rel);
  }

  // Finds in the directory at dirRel an entry by id or by name. On success
  // *target is the entry's OffsetToData word.
  bool FindEntry(std::uint32_t dirRel, bool byName, WORD id, const std::wstring& name, std::uint32_t* target) const {
    std::uint16_t named, ids;
    // A directory starts with a 16-byte header whose last two words count the named and the id
    // entries; the 8-byte entries follow.
    if (!U16(dirRel + 12, &named) || !U16(dirRel + 14, &ids)) return false;
    const std::uint32_t total = static_cast<std::uint32_t>(named) + ids;
    for (std::uint32_t i = 0; i < total; ++i) {
      const std::uint64_t entry = static_cast<std::uint64_t>(dirRel) + 16 + static_cast<std::uint64_t>(i) * 8;
      // Keeps entry and entry + 4 within 32 bits, so the casts below lose nothing.
      if (entry > 0xFFFFFFF0u) return false;
      std::uint32_t nameWord, dataWord;
      if (!U32(static_cast<std::uint32_t>(entry), &nameWord) || !U32(static_cast<std::uint32_t>(entry + 4), &dataWord))
        return false;
      // The top bit of an entry's first word marks a name; the other 31 bits are then the offset
      // of its string within the tree.
      const bool isName = (nameWord & 0x80000000u) != 0;
      if (byName != isName) continue;
      if (!byName) {
        if ((nameWord & 0xFFFF) == id && (nameWord >> 16) == 0) {
          *target = dataWord;
          return true;
        }
        continue;
      }
      if (NameEquals(nameWord & 0x7FFFFFFFu, name)) {
        *target = dataWord;
        return true;
      }
    }
    return false;
  }

  // The first entry of the directory at dirRel.
  bool FirstEntry(std::uint32_t dirRel, std::uint32_t* target) const {
    std::uint16_t named, ids;
    if (!U16(dirRel + 12, &named) || !U16(dirRel + 14, &ids)) return false;
    if (named == 0 && ids == 0) return false;
    // 20 is the 16-byte header plus the 4-byte name or id word of the first entry.
    return U32(dirRel + 20, target);
  }

 private:
  // The stored name is a 16-bit length followed by that many UTF-16 units, without a terminator,
  // so the lengths must match before the units are compared.
  bool NameEquals(std::uint32_t rel, const std::wstring& name) const {
    std::uint16_t len;
    if (!U16(rel, &len)) return false;
    if (len != name.size()) return false;
    if (!InRange(static_cast<std::uint64_t>(rel) + 2, static_cast<std::uint64_t>(len) * 2)) return false;
    for (std::uint16_t i = 0; i < len; ++i) {
      std::uint16_t c;
      if (!m_r.U16(m_base + rel + 2 + static_cast<std::uint64_t>(i) * 2, &c)) return false;
      if (Upper(c) != Upper(static_cast<std::uint32_t>(name[i]))) return false;
    }
    return true;
  }
  // Folds ASCII letters only; all other characters must match exactly.
  static std::uint32_t Upper(std::uint32_t c) { return (c >= 'a' && c <= 'z') ? c - 32 : c; }

  const Reader& m_r;
  std::uint64_t m_base;
  std::uint64_t m_limit;
};

// name empty: the resource with the id nameId.
bool FindResourceIn(const Reader& r, WORD typeId, const std::wstring& name, WORD nameId, PeResourceLocation* out) {
  PeLayout layout;
  if (!ParseLayout(r, &layout) || layout.resourceRva == 0) return false;
  std::uint64_t base = 0, limit = 0;
  // Asks for 16 bytes, the size of the root directory's header. base becomes the origin of the
  // tree's offsets, and limit the end of its section.
  if (!MapRva(r, layout, layout.resourceRva, 16, &base, &limit)) return false;
  ResourceTree tree(r, base, limit);

  // Three fixed levels: type, name, language. Each step must lead to a
  // sub-directory except the last, which must lead to a data entry.
  std::uint32_t typeWord, nameWord, langWord;
  // In the entry's second word the top bit means a sub-directory, and the rest is its offset from
  // the tree's start.
  if (!tree.FindEntry(0, false, typeId, L"", &typeWord) || !(typeWord & 0x80000000u)) return false;
  if (!tree.FindEntry(typeWord & 0x7FFFFFFFu, !name.empty(), nameId, name, &nameWord) || !(nameWord & 0x80000000u))
    return false;
  if (!tree.FirstEntry(nameWord & 0x7FFFFFFFu, &langWord) || (langWord & 0x80000000u)) return false;
  std::uint32_t dataRva, dataSize;
  // A data entry begins with the address and size of the bytes. That address is an RVA rather than
  // an offset in the tree, so it goes through MapRva again, which also checks that all dataSize
  // bytes are in the file.
  if (!tree.U32(langWord, &dataRva) || !tree.U32(langWord + 4, &dataSize)) return false;
  std::uint64_t offset = 0;
  if (!MapRva(r, layout, dataRva, dataSize, &offset)) return false;
  out->offset = offset;
  out->size = dataSize;
  return true;
}

}  // namespace

bool IsPeImage(const BYTE* data, std::size_t size) {
  if (!data) return false;
  Reader r(data, size);
  PeLayout layout;
  return ParseLayout(r, &layout);
}

bool IsPeImage(const CFileHandle& file) {
  if (!file.IsOpen()) return false;
  Reader r(file);
  PeLayout layout;
  return ParseLayout(r, &layout);
}

bool FindPeResource(const BYTE* data, std::size_t size, WORD typeId, const std::wstring& name,
                    PeResourceLocation* out) {
  // An empty name is refused here because FindResourceIn would take it as a search by id.
  if (!data || !out || name.empty()) return false;
  return FindResourceIn(Reader(data, size), typeId, name, 0, out);
}

bool FindPeResource(const CFileHandle& file, WORD typeId, const std::wstring& name, PeResourceLocation* out) {
  if (!file.IsOpen() || !out || name.empty()) return false;
  return FindResourceIn(Reader(file), typeId, name, 0, out);
}

std::uint64_t PeSignedPartSize(const CFileHandle& file) {
  if (!file.IsOpen()) return 0;
  Reader r(file);
  PeLayout layout;
  if (!ParseLayout(r, &layout)) return 0;
  // A table offset beyond the end of the file is treated like a missing table.
  if (layout.certificateOffset == 0 || layout.certificateOffset > r.size()) return r.size();
  return layout.certificateOffset;
}

bool FindSignedPeResource(const CFileHandle& file, WORD typeId, WORD id, PeResourceLocation* out) {
  const std::uint64_t signedPart = PeSignedPartSize(file);
  if (signedPart == 0 || !out) return false;
  // The headers are parsed again under the shorter limit. With the table at 9000, a resource of 20
  // bytes at 8990 would end at 9010 and is not found, even if the file is longer.
  return FindResourceIn(Reader(file, signedPart), typeId, std::wstring(), id, out);
}

MappedFile::~MappedFile() { Close(); }

bool MappedFile::Open(const std::wstring& path) {
  // Lets one object be opened repeatedly; after a failed Open it is empty rather than still
  // showing the previous file.
  Close();
  int fd = ::open(NativePath(path).c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return false;
  }
  m_size = static_cast<std::size_t>(st.st_size);
  // mmap refuses a length of zero, so an empty file points at a static byte instead. data() is
  // then not null, and m_mapped stays false so that Close does not unmap it.
  if (m_size == 0) {
    ::close(fd);
    static const BYTE kEmpty = 0;
    m_data = &kEmpty;
    return true;
  }
  // The mapping stays valid after its descriptor is closed.
  void* p = ::mmap(nullptr, m_size, PROT_READ, MAP_PRIVATE, fd, 0);
  ::close(fd);
  if (p == MAP_FAILED) {
    m_size = 0;
    return false;
  }
  m_data = static_cast<const BYTE*>(p);
  m_mapped = true;
  return true;
}

void MappedFile::Close() {
  // Must come before the resets below, as munmap needs the original address and length. Clearing
  // m_mapped makes a second Close harmless.
  if (m_mapped) ::munmap(const_cast<BYTE*>(m_data), m_size);
  m_data = nullptr;
  m_size = 0;
  m_mapped = false;
}

LONG ReadPeRcData(const std::wstring& path, const std::wstring& name, std::vector<BYTE>* out) {
  if (!out) return ERROR_INVALID_PARAMETER;
  MappedFile file;
  if (!file.Open(path)) return ERROR_FILE_NOT_FOUND;
  // Checked separately because FindPeResource returns false both for a file that is no PE image
  // and for a missing resource.
  if (!IsPeImage(file.data(), file.size())) return ERROR_INVALID_DATA;
  PeResourceLocation loc;
  if (!FindPeResource(file.data(), file.size(), RT_RCDATA_ID, name, &loc)) return ERROR_RESOURCE_NOT_FOUND;
  // Copied out because the mapping ends with this function; MapRva has already checked the range
  // against the file's size.
  out->assign(file.data() + loc.offset, file.data() + loc.offset + loc.size);
  return ERROR_SUCCESS;
}

}  // namespace platform
