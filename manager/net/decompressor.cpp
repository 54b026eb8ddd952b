/*
 * Unpacks a package in one of two ways, chosen by its content and not by its file name: an ELF
 * program is started with the extraction switches, while a PE image has its cabinet resource
 * expanded in this process. Decompress checks the arguments and the file first, and both ways end
 * in Finished, which turns an exit code or an error code into the result.
 */
#include "manager/net/decompressor.h"

#include <cstring>
#include <filesystem>
#include <vector>

#include "manager/app/kova_app.h"
#include "platform/cabinet.h"
#include "platform/fileutil.h"
#include "platform/pe_resource.h"
#include "platform/process.h"
#include "platform/strformat.h"

namespace {

// What ShellExecuteEx reports for a file that is not a program it can start.
constexpr int kErrorBadFormat = 11;

// The size test comes first, so that a file under 4 bytes is not read past its end.
bool IsElfProgram(const platform::MappedFile& file) {
  static const unsigned char kMagic[4] = {0x7F, 'E', 'L', 'F'};
  return file.size() >= 4 && std::memcmp(file.data(), kMagic, 4) == 0;
}

// Reduces the code to success or failure: a missing cabinet resource and a program's exit code of
// 3 both return DECOMPRESS_RESULT_FAILED, and the number itself survives only in the log.
int Finished(DWORD exitCode) {
  if (exitCode == 0) {
    LogInfo(L"[Decompress]Process is terminate.Result is successfull");
    return DECOMPRESS_RESULT_SUCCESS;
  }
  LogInfo(L"[Decompress]Process is terminate.Result is failed.err is 0x%08x(%d)", exitCode, static_cast<int>(exitCode));
  return DECOMPRESS_RESULT_FAILED;
}

// The self-extractor's own work: the cabinet of the package into the folder.
DWORD ExtractPackageCabinet(const platform::MappedFile& file, const std::wstring& outputDirectory) {
  // where.offset counts from the start of the mapped file, so the mapping has to stay open until
  // the expansion returns.
  platform::PeResourceLocation where;
  if (!platform::FindPeResource(file.data(), file.size(), platform::RT_RCDATA_ID, L"CABINET", &where))
    return static_cast<DWORD>(platform::ERROR_RESOURCE_NOT_FOUND);
  std::error_code ec;
  std::filesystem::create_directories(platform::NativePath(outputDirectory), ec);
  LONG rc = platform::ExpandCabinetBytes(file.data() + where.offset, where.size, outputDirectory);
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
  // For the log alone; the ELF branch builds its own argument vector.
  const std::wstring args = platform::Format(L"/C /T:\"%s\"", outputDirectory);
  LogInfo(L"[Decompress] args is \"%s\"", args);

  platform::MappedFile file;
  if (!file.Open(package)) {
    LogError(L"[Decompress]Failed.ShellExecute.");
    return DECOMPRESS_RESULT_FAILED;
  }

  if (IsElfProgram(file)) {
    file.Close();
    // The same switches as one argument vector: no shell ever sees the folder name.
    platform::ProcessResult run =
        platform::RunProgram(package, {L"/C", L"/T:" + outputDirectory}, std::wstring(), true);
    if (!run.started) {
      LogError(L"[Decompress]Failed.ShellExecute.");
      return DECOMPRESS_RESULT_FAILED;
    }
    LogInfo(L"[Decompress]ShellExecute is successfull");
    return Finished(static_cast<DWORD>(run.exitCode));
  }

  if (!platform::IsPeImage(file.data(), file.size())) {
    LogError(L"[Decompress]Failed.ShellExecute. err is %d", kErrorBadFormat);
    return DECOMPRESS_RESULT_FAILED;
  }
  LogInfo(L"[Decompress]ShellExecute is successfull");
  return Finished(ExtractPackageCabinet(file, outputDirectory));
}
