// CDecompressor: unpacks a downloaded update module into a folder.
//
// The vendor's update modules are self-extracting packages (PE programs that
// carry their files as a cabinet in the RCDATA resource "CABINET") which
// extract with the switches "/C /T:\"<folder>\"". Such a package cannot run
// here, and nothing downloaded is ever run: Decompress copies the package
// once into a private sealed copy (platform/sealed_copy.h), checks on that
// copy that it is a PE package with a "CABINET" resource or a cabinet of its
// own, and that it carries the vendor's valid signature (as
// IsSignedByVendor), and expands that cabinet from the same copy into the
// output folder, within the update-module expansion
// limits (common/package/expansion_limits.h). The expansion is all or nothing.
// Anything else (a native program, a script, an unsigned or foreign-signed
// package) is refused with 25 and nothing of it runs.
//
// Result codes: 0 extracted; 2 missing argument; 24 the package does not
// exist or is a folder; 25 the package was refused or could not be unpacked.
#pragma once

#include <string>

#include "common/base/result_codes.h"

enum : int {
  DECOMPRESS_RESULT_SUCCESS = kResultSuccess,
  DECOMPRESS_RESULT_MISSING_ARGUMENT = kResultMissingArgument,
  DECOMPRESS_RESULT_FILE_NOT_FOUND = kResultFileNotFound,
  DECOMPRESS_RESULT_FAILED = kResultExtractFailed,
};

namespace platform {
class CSealedCopy;
}

class CDecompressor {
 public:
  virtual ~CDecompressor();
  virtual int Decompress(const std::wstring& package, const std::wstring& outputDirectory);
  // The checks and the extraction on a copy already made (a caller that
  // looks at the package first uses the same copy).
  virtual int Decompress(const platform::CSealedCopy& package, const std::wstring& outputDirectory);
};
