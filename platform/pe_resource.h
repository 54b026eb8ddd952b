// Reading resources of PE files (PE32 and PE32+) without loading them: the
// resource directory is walked with every offset and size checked against the
// file, so a hostile file is refused, never read out of bounds.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/win32.h"

namespace platform {

enum : WORD { RT_RCDATA_ID = 10, RT_VERSION_ID = 16 };

struct PeResourceLocation {
  std::uint64_t offset = 0;  // in the file
  std::uint32_t size = 0;
};

// True when data starts with an MZ header whose PE header and optional header
// (PE32 or PE32+) lie inside data.
bool IsPeImage(const BYTE* data, std::size_t size);

// Finds the resource of the given type id and name (names compare ignoring
// ASCII case, as FindResource does) with any language; the first language
// entry wins. False when data is not a PE image or holds no such resource.
bool FindPeResource(const BYTE* data, std::size_t size, WORD typeId, const std::wstring& name,
                    PeResourceLocation* out);

// The same two for an open file, read where needed (never reopened by name).
class CFileHandle;
bool IsPeImage(const CFileHandle& file);
bool FindPeResource(const CFileHandle& file, WORD typeId, const std::wstring& name, PeResourceLocation* out);

// The part of a PE image that an Authenticode signature covers runs up to
// its certificate table: the table's offset, or the file's size when it has
// none; 0 when the file is not a PE image.
std::uint64_t PeSignedPartSize(const CFileHandle& file);

// Finds the resource of the given type id and id (first language) with every
// read of the image, its resource tree and the resource's bytes inside the
// signed part (above): what it finds is covered by the file's signature.
bool FindSignedPeResource(const CFileHandle& file, WORD typeId, WORD id, PeResourceLocation* out);

// A read-only mapping of a whole file.
class MappedFile {
 public:
  MappedFile() = default;
  ~MappedFile();
  MappedFile(const MappedFile&) = delete;
  MappedFile& operator=(const MappedFile&) = delete;

  // False when the file cannot be opened or is not a regular file.
  bool Open(const std::wstring& path);
  void Close();
  const BYTE* data() const { return m_data; }
  std::size_t size() const { return m_size; }

 private:
  const BYTE* m_data = nullptr;
  std::size_t m_size = 0;
  bool m_mapped = false;
};

// The bytes of the RCDATA resource "name" of a PE file. ERROR_SUCCESS,
// ERROR_FILE_NOT_FOUND (no such file), ERROR_INVALID_DATA (not a PE file),
// ERROR_RESOURCE_NOT_FOUND (no such resource).
enum : LONG { ERROR_RESOURCE_NOT_FOUND = 1814 };
LONG ReadPeRcData(const std::wstring& path, const std::wstring& name, std::vector<BYTE>* out);

}  // namespace platform
