// The version resource (VS_VERSIONINFO, RT_VERSION id 1) of a PE image, as
// Windows shows it in a file's properties: the fixed file information (file
// and product version as four 16-bit numbers) and the texts of the first
// string table (ProductName, ProductVersion, FileVersion ...).
//
// Read only from the part of the image that its Authenticode signature
// covers (pe_resource.h FindSignedPeResource), so a signed file's version
// information is what its signer signed. Every length and offset is checked
// against the resource's bytes; a hostile resource is refused.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>

namespace platform {

class CFileHandle;

struct PeVersionInfo {
  bool hasFixedInfo = false;
  std::uint16_t fileVersion[4] = {};
  std::uint16_t productVersion[4] = {};
  // The first string table's texts by key (keys compare exactly).
  std::map<std::wstring, std::wstring> strings;

  // "%d.%d.%d.%d" of the fixed product version; empty without fixed info.
  std::wstring ProductVersionText() const;
  // The text of key, empty when missing.
  std::wstring Text(const std::wstring& key) const;
};

// Parses the bytes of a VS_VERSIONINFO resource. False when they are not one.
bool ParsePeVersionInfo(const std::uint8_t* data, std::size_t size, PeVersionInfo* out);

// The version resource of an open PE image (see above). False when the file
// is not a PE image or carries no well-formed one in its signed part.
bool ReadSignedPeVersionInfo(const CFileHandle& file, PeVersionInfo* out);

}  // namespace platform
