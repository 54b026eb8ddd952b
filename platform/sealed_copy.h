// CSealedCopy: a private, unchangeable copy of an open file, for a check and
// the use after it when someone else may write the original (a package that
// the updater runs as root, say): the bytes are copied once into an
// anonymous memory file (memfd) that is then sealed against writing,
// shrinking and growing, so what is checked is exactly what is used, however
// the original changes meanwhile.
#pragma once

#include <cstdint>

#include "platform/temp_file.h"

namespace platform {

class CSealedCopy : public CFileHandle {
 public:
  CSealedCopy() = default;
  ~CSealedCopy() override;

  // Copies source as it is now (at most maxBytes, 0 = no limit; a file that
  // is longer, or changes its length while it is copied, is refused).
  // ERROR_SUCCESS; ERROR_INVALID_HANDLE (source not open); ERROR_FILE_CORRUPT
  // (longer than maxBytes or changed length); other codes from the system.
  LONG CopyFrom(const CFileHandle& source, std::uint64_t maxBytes = 0);
};

}  // namespace platform
