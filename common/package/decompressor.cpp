#include "common/package/decompressor.h"

#include <cstring>
#include <filesystem>

#include "common/base/kova_app.h"
#include "common/package/expansion_limits.h"
#include "common/package/signature_check.h"
#include "platform/cabinet.h"
#include "platform/fileutil.h"
#include "platform/pe_resource.h"
#include "platform/sealed_copy.h"
#include "platform/strformat.h"
#include "platform/temp_file.h"

namespace {

// What ShellExecuteEx reports for a file that is not a program it can start,
// and for one it may not start.
constexpr int kErrorBadFormat = 11;
constexpr int kErrorAccessDenied = 5;

int Finished(DWORD exitCode) {
  if (exitCode == 0) {
    LogInfo(L"[Decompress]Process is terminate.Result is successfull");
    return DECOMPRESS_RESULT_SUCCESS;
  }
  LogInfo(L"[Decompress]Process is terminate.Result is failed.err is 0x%08x(%d)", exitCode, static_cast<int>(exitCode));
  return DECOMPRESS_RESULT_FAILED;
}

bool IsCabinet(const platform::CFileHandle& file) {
  char magic[4];
  return file.ReadAt(0, magic, sizeof magic) && std::memcmp(magic, "MSCF", 4) == 0;
}

// Where the package's cabinet lies in the file: the whole file, or the
// RCDATA resource "CABINET" of a PE package.
enum class Form { Unknown, Cabinet, PePackage };

Form FormOf(const platform::CFileHandle& file) {
  if (IsCabinet(file)) return Form::Cabinet;
  if (platform::IsPeImage(file)) return Form::PePackage;
  return Form::Unknown;
}

// The self-extractor's own work: the package's cabinet into the folder.
DWORD ExtractPackageCabinet(const platform::CFileHandle& file, Form form, const std::wstring& outputDirectory) {
  std::uint64_t offset = 0, size = file.Size();
  if (form == Form::PePackage) {
    platform::PeResourceLocation where;
    if (!platform::FindPeResource(file, platform::RT_RCDATA_ID, L"CABINET", &where))
      return static_cast<DWORD>(platform::ERROR_RESOURCE_NOT_FOUND);
    offset = where.offset;
    size = where.size;
  }
  // A folder made here goes again when nothing could be put into it.
  const std::filesystem::path folder(platform::NativePath(outputDirectory));
  std::error_code ec;
  const bool existed = std::filesystem::exists(folder, ec);
  std::filesystem::create_directories(folder, ec);
  const LONG rc = platform::ExpandCabinet(file, offset, size, outputDirectory, nullptr,
                                          GetExpansionLimits(ExpansionKind::UpdateModule));
  if (rc != ERROR_SUCCESS && !existed) std::filesystem::remove(folder, ec);  // only when empty
  return static_cast<DWORD>(rc);
}

}  // namespace

CDecompressor::~CDecompressor() = default;

int CDecompressor::Decompress(const std::wstring& package, const std::wstring& outputDirectory) {
  if (package.empty() || outputDirectory.empty()) return DECOMPRESS_RESULT_MISSING_ARGUMENT;
  LogBlankLine(FALSE);
  LogInfo(L"[Decompress]Function Start.Target is \"%s\".OutputDir is \"%s\"", package, outputDirectory);
  LogBlankLine(FALSE);
  if (!platform::FileExists(package)) {
    LogWarn(L"[Decompress]File\"%s\" is not found.", package);
    return DECOMPRESS_RESULT_FILE_NOT_FOUND;
  }
  const std::wstring args = platform::Format(L"/C /T:\"%s\"", outputDirectory);
  LogInfo(L"[Decompress] args is \"%s\"", args);

  // One private, sealed copy of the package for every check and for the
  // extraction: whoever can write the package cannot change what is used.
  platform::CSealedCopy copy;
  {
    platform::CReadOnlyFile file;
    if (file.Open(package) != ERROR_SUCCESS || copy.CopyFrom(file) != ERROR_SUCCESS) {
      LogError(L"[Decompress]Failed.ShellExecute.");
      return DECOMPRESS_RESULT_FAILED;
    }
  }
  return Decompress(copy, outputDirectory);
}

int CDecompressor::Decompress(const platform::CSealedCopy& package, const std::wstring& outputDirectory) {
  if (!package.IsOpen() || outputDirectory.empty()) return DECOMPRESS_RESULT_MISSING_ARGUMENT;
  const Form form = FormOf(package);
  if (form == Form::Unknown) {
    LogError(L"[Decompress]Failed.ShellExecute. err is %d", kErrorBadFormat);
    return DECOMPRESS_RESULT_FAILED;
  }
  if (!IsSignedByVendor(package, GetExpectedPublisherName())) {
    LogError(L"[Decompress]Failed.ShellExecute. err is %d", kErrorAccessDenied);
    return DECOMPRESS_RESULT_FAILED;
  }
  LogInfo(L"[Decompress]ShellExecute is successfull");
  return Finished(ExtractPackageCabinet(package, form, outputDirectory));
}
