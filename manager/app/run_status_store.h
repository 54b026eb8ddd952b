// CRunStatusStore: what the last search and the last distribution into each
// delivery folder ended with, for "veskactl status" and scripts that watch
// unattended runs. Per user, in HKEY_CURRENT_USER:
//   ...\Manager\1.0\Status              LastSearch  REG_SZ "<result> <time>"
//                                       LastSearchSuccess  REG_SZ "0 <time>"
//                                       LastDistributeRun  REG_SZ "<result> <time>"
//                                       DownloadedBytes  REG_SZ "<decimal>"
//                                       AnnouncedProblem  REG_DWORD
//   ...\Manager\1.0\Status\DeliveryResults
//                                       <folder path> REG_SZ "<result> <time>"
//   ...\Manager\1.0\Status\DeliverySuccesses
//                                       <folder path> REG_SZ "0 <time>"
// <result> is the run's result code in decimal, <time> the end in seconds
// since 1970 (UTC). A record that does not read is as none. Failures to
// write are ignored: the record only informs.
#pragma once

#include <cstdint>
#include <string>

struct CRunRecord {
  bool present = false;
  int result = 0;
  std::int64_t time = 0;  // seconds since 1970, UTC
};

class CRunStatusStore {
 public:
  void RecordSearch(int result);
  CRunRecord LastSearch() const;
  void RecordDelivery(const std::wstring& folder, int result);
  CRunRecord LastDelivery(const std::wstring& folder) const;
  // The last unattended distribution run (veskactl distribute) as a whole.
  void RecordDistributeRun(int result);
  CRunRecord LastDistributeRun() const;
  // The last search and delivery that succeeded. Stores written before these
  // were kept give the last record when that one succeeded.
  CRunRecord LastSearchSuccess() const;
  CRunRecord LastDeliverySuccess(const std::wstring& folder) const;
  // The bytes downloaded by distributions, summed over every run; false
  // when nothing was recorded yet (or the value does not read).
  void AddDownloadedBytes(std::uint64_t bytes);
  // The health problem the resident tool last told of in a balloon (0 none),
  // so that it tells each change once, across restarts too.
  int AnnouncedHealthProblem() const;
  void SetAnnouncedHealthProblem(int problem);
  bool DownloadedBytes(std::uint64_t* out) const;

  // "<result> <time>" and back; false when text is not one.
  static std::wstring FormatRecord(int result, std::int64_t time);
  static bool ParseRecord(const std::wstring& text, CRunRecord* out);
};
