// CDecompressor: unpacks a downloaded update module into a folder.
//
// The vendor's update modules are self-extracting packages (PE programs that
// carry their files as a cabinet in the RCDATA resource "CABINET") which
// extract with the switches "/C /T:\"<folder>\"". Such a package cannot run
// here, so Decompress reads that cabinet out of the package and expands it
// into the output folder itself, with the same result codes. A package that
// is a native (ELF) program is run with the switches (no shell) and judged by
// its exit code.
//
// Result codes: 0 extracted; 2 missing argument; 24 the package does not
// exist or is a folder; 25 the package could not be started or unpacked, or
// it ended with a non-zero exit code.
#pragma once

#include <string>

#include "manager/app/result_codes.h"

enum : int {
  DECOMPRESS_RESULT_SUCCESS = kResultSuccess,
  DECOMPRESS_RESULT_MISSING_ARGUMENT = kResultMissingArgument,
  DECOMPRESS_RESULT_FILE_NOT_FOUND = kResultFileNotFound,
  DECOMPRESS_RESULT_FAILED = kResultExtractFailed,
};

class CDecompressor {
 public:
  virtual ~CDecompressor();
  virtual int Decompress(const std::wstring& package, const std::wstring& outputDirectory);
};
