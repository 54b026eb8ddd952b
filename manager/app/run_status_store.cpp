/*
 * Keeps the outcome of runs as short texts in the current user's registry, so that a later process
 * can read them. The Record methods go through Write, which stamps the current time, and the
 * readers go through Read and ParseRecord, where a missing or malformed text becomes a record with
 * present false. Successes are stored a second time under their own name or key, so a later
 * failure replaces the last record but not the last success. The byte total and the announced
 * problem are plain values beside these records.
 */
#include "manager/app/run_status_store.h"

#include <ctime>
#include <cwchar>

#include "common/base/registry_keys.h"
#include "platform/registry.h"
#include "platform/strformat.h"

namespace {

constexpr const wchar_t* kLastSearchValue = L"LastSearch";
constexpr const wchar_t* kLastSearchSuccessValue = L"LastSearchSuccess";
constexpr const wchar_t* kDownloadedBytesValue = L"DownloadedBytes";
constexpr const wchar_t* kLastDistributeRunValue = L"LastDistributeRun";
constexpr const wchar_t* kAnnouncedProblemValue = L"AnnouncedProblem";

// The result of ParseRecord can be ignored: it resets the record first and sets present only once
// the whole text has been accepted.
CRunRecord Read(const wchar_t* key, const std::wstring& name) {
  CRunRecord record;
  std::wstring text;
  if (platform::RegReadString(HKEY_CURRENT_USER, key, name, &text) == ERROR_SUCCESS)
    CRunStatusStore::ParseRecord(text, &record);
  return record;
}

void Write(const wchar_t* key, const std::wstring& name, int result) {
  platform::RegWriteString(HKEY_CURRENT_USER, key, name,
                           CRunStatusStore::FormatRecord(result, static_cast<std::int64_t>(std::time(nullptr))));
}

// The success record, or the last record when it is a success and no
// success record exists yet.
CRunRecord SuccessOr(const CRunRecord& success, const CRunRecord& last) {
  // A success record with a non-zero result is not believed, and the last record is then tried
  // instead.
  if (success.present && success.result == 0) return success;
  return last.present && last.result == 0 ? last : CRunRecord{};
}

}  // namespace

void CRunStatusStore::RecordSearch(int result) {
  Write(kStatusKey, kLastSearchValue, result);
  // A failed run leaves this value alone, so after results 0 and then 5 LastSearch gives 5 while
  // LastSearchSuccess still gives the earlier run.
  if (result == 0) Write(kStatusKey, kLastSearchSuccessValue, result);
}

CRunRecord CRunStatusStore::LastSearch() const { return Read(kStatusKey, kLastSearchValue); }

CRunRecord CRunStatusStore::LastSearchSuccess() const {
  return SuccessOr(Read(kStatusKey, kLastSearchSuccessValue), LastSearch());
}

void CRunStatusStore::RecordDelivery(const std::wstring& folder, int result) {
  // The folder path serves as the value name, so an empty one is not recorded; both readers answer
  // it with an absent record.
  if (folder.empty()) return;
  Write(kDeliveryResultsKey, folder, result);
  if (result == 0) Write(kDeliverySuccessesKey, folder, result);
}

void CRunStatusStore::RecordDistributeRun(int result) { Write(kStatusKey, kLastDistributeRunValue, result); }

CRunRecord CRunStatusStore::LastDistributeRun() const { return Read(kStatusKey, kLastDistributeRunValue); }

CRunRecord CRunStatusStore::LastDeliverySuccess(const std::wstring& folder) const {
  if (folder.empty()) return {};
  return SuccessOr(Read(kDeliverySuccessesKey, folder), LastDelivery(folder));
}

void CRunStatusStore::AddDownloadedBytes(std::uint64_t bytes) {
  std::uint64_t total = 0;
  // The result can be ignored: on failure total keeps its 0, so an absent or unreadable value
  // starts the sum again from bytes.
  DownloadedBytes(&total);
  platform::RegWriteString(HKEY_CURRENT_USER, kStatusKey, kDownloadedBytesValue, std::to_wstring(total + bytes));
}

// A value that cannot be read counts as 0, the same as no problem announced.
int CRunStatusStore::AnnouncedHealthProblem() const {
  DWORD value = 0;
  return platform::RegReadDword(HKEY_CURRENT_USER, kStatusKey, kAnnouncedProblemValue, &value) == ERROR_SUCCESS
             ? static_cast<int>(value)
             : 0;
}

void CRunStatusStore::SetAnnouncedHealthProblem(int problem) {
  platform::RegWriteDword(HKEY_CURRENT_USER, kStatusKey, kAnnouncedProblemValue, static_cast<DWORD>(problem));
}

bool CRunStatusStore::DownloadedBytes(std::uint64_t* out) const {
  std::wstring text;
  // At most 19 digits are taken: the largest, 9999999999999999999, still fits in 64 unsigned bits,
  // so stoull below cannot throw for range, and the digit test keeps it from throwing for bad
  // text.
  if (platform::RegReadString(HKEY_CURRENT_USER, kStatusKey, kDownloadedBytesValue, &text) != ERROR_SUCCESS ||
      text.empty() || text.size() > 19 || text.find_first_not_of(L"0123456789") != std::wstring::npos)
    return false;
  *out = std::stoull(text);
  return true;
}

CRunRecord CRunStatusStore::LastDelivery(const std::wstring& folder) const {
  if (folder.empty()) return {};
  return Read(kDeliveryResultsKey, folder);
}

std::wstring CRunStatusStore::FormatRecord(int result, std::int64_t time) {
  return platform::Format(L"%d %I64d", result, static_cast<long long>(time));
}

bool CRunStatusStore::ParseRecord(const std::wstring& text, CRunRecord* out) {
  if (!out) return false;
  *out = {};
  const std::size_t space = text.find(L' ');
  // Both parts must be non-empty, which also makes digits[0] below valid. The longest text that
  // number accepts on both sides is 19 + 1 + 18 = 38 characters, so the limit of 40 refuses no
  // good record.
  if (space == std::wstring::npos || space == 0 || space + 1 >= text.size() || text.size() > 40) return false;
  auto number = [](const std::wstring& digits, bool sign, long long* value) {
    std::size_t i = sign && digits[0] == L'-' ? 1 : 0;
    // Eighteen digits stay below 10^18, so v cannot overflow; a lone "-" has no digits left and
    // fails here.
    if (i >= digits.size() || digits.size() - i > 18) return false;
    long long v = 0;
    for (; i < digits.size(); ++i) {
      if (digits[i] < L'0' || digits[i] > L'9') return false;
      v = v * 10 + (digits[i] - L'0');
    }
    *value = sign && digits[0] == L'-' ? -v : v;
    return true;
  };
  long long result = 0, time = 0;
  // "-5 1700000000" gives result -5 and that time. A minus before the time or a second space fails
  // the digit test, and a result beyond 32 bits is refused before the cast below.
  if (!number(text.substr(0, space), true, &result) || !number(text.substr(space + 1), false, &time) ||
      result < INT32_MIN || result > INT32_MAX)
    return false;
  out->present = true;
  out->result = static_cast<int>(result);
  out->time = time;
  return true;
}
