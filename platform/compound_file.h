// A bounded reader of compound files (OLE structured storage, the container
// of Windows Installer packages and patches): header, sector tables,
// directory tree and stream contents. Read only.
//
// Every structure of the file is checked when it opens: sector numbers stay
// inside the file, the FAT has no more sectors than the file's size needs
// and its DIFAT no loop, every chain visits a sector once and ends within
// the number of FAT entries and sectors the file has, no
// sector or mini sector belongs to two chains (so reading every stream reads
// each byte of the file at most once), every directory entry belongs to the
// tree at most once, sibling names are unique, names are null-terminated,
// and storages nest at most kMaxStorageDepth deep. A file that breaks any of
// these does not open.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

namespace platform {

class CCompoundFile {
 public:
  // Reads [offset, offset+length) of the file into out; false when that
  // range is outside the file or cannot be read.
  using ReadFn = std::function<bool(std::uint64_t offset, std::size_t length, std::uint8_t* out)>;
  // Takes the next piece of a stream's content; false stops the reading.
  using SinkFn = std::function<bool(const std::uint8_t* data, std::size_t length)>;

  static constexpr int kMaxStorageDepth = 32;

  enum class Type : std::uint8_t { kStorage = 1, kStream = 2, kRoot = 5 };

  struct Entry {
    std::vector<std::uint8_t> name;  // UTF-16LE bytes, without the terminator
    Type type = Type::kStream;
    std::array<std::uint8_t, 16> clsid{};
    std::array<std::uint8_t, 4> stateBits{};
    std::array<std::uint8_t, 8> creationTime{};
    std::array<std::uint8_t, 8> modifiedTime{};
    std::uint32_t startSector = 0;
    std::uint64_t size = 0;            // streams (and the root: its mini stream)
    std::vector<std::size_t> children;  // storages: indexes into Entries(), by name bytes
  };

  // True when the first eight bytes are the compound-file signature.
  static bool HasSignature(const std::uint8_t* data, std::size_t size);

  // Reads the structure of a file of fileSize bytes. False when it is not a
  // well-formed compound file (nothing is kept then).
  bool Open(ReadFn read, std::uint64_t fileSize);

  // The root storage is Entries()[0]; the others are reachable from it.
  const std::vector<Entry>& Entries() const { return entries_; }
  const Entry& Root() const { return entries_.front(); }

  // Feeds the whole content of a stream to sink, in order. False when the
  // stream's sectors cannot be read or sink stops.
  bool ReadStream(const Entry& stream, const SinkFn& sink) const;

  // The child of a storage with exactly this name, or nullptr.
  const Entry* Child(const Entry& storage, const std::vector<std::uint8_t>& name) const;

  // True when nothing trails the file's sectors: the file ends with a whole
  // sector, the FAT describes every sector it has, and the last one is in
  // use (not free).
  bool EndsWithItsSectors() const;

 private:
  bool ReadHeader();
  bool LoadFat();
  bool Chain(std::uint32_t start, std::uint64_t bytes, std::vector<std::uint32_t>* sectors) const;
  bool ReadSectors(const std::vector<std::uint32_t>& sectors, std::vector<std::uint8_t>* out) const;
  bool LoadDirectory();
  bool LoadMiniStream();
  bool AssignChains();

  ReadFn read_;
  std::uint64_t fileSize_ = 0;
  std::uint32_t sectorSize_ = 512;
  std::uint64_t sectorCount_ = 0;  // sectors (whole or partial) behind the header
  bool version4_ = false;
  std::uint32_t firstDirectorySector_ = 0;
  std::uint32_t firstMiniFatSector_ = 0;
  std::uint32_t miniFatSectorCount_ = 0;
  std::uint32_t fatSectorCount_ = 0;
  std::uint32_t firstDifatSector_ = 0;
  std::uint32_t difatSectorCount_ = 0;
  std::vector<std::uint32_t> headerDifat_;
  std::vector<std::uint32_t> fat_;
  std::vector<std::uint32_t> miniFat_;
  std::vector<std::uint32_t> miniStreamSectors_;  // the root's chain
  std::vector<std::uint32_t> fatSectors_, difatSectors_, directorySectors_, miniFatSectors_;
  std::vector<Entry> entries_;
  // Per entry: the sectors of a stream (mini sectors under the cut-off).
  std::vector<std::vector<std::uint32_t>> chains_;
};

}  // namespace platform
