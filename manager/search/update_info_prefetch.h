// CUpdateInfoPrefetch: one update-information file fetched ahead on a helper
// thread while the search parses the file before it. The fetch's log lines
// are held back and written when the search takes its result, so the log
// reads as if the files had been fetched one after the other. At most one
// fetch at a time; the downloads themselves stay one at a time because the
// search does not download while a fetch runs.
#pragma once

#include <functional>
#include <string>
#include <thread>

class CUpdateInfoPrefetch {
 public:
  // A fetch: a result code and, on success, the path of the expanded file.
  using Fetch = std::function<int(std::wstring* path)>;

  CUpdateInfoPrefetch() = default;
  // Waits for a fetch not taken, writes its lines and deletes its file.
  ~CUpdateInfoPrefetch();
  CUpdateInfoPrefetch(const CUpdateInfoPrefetch&) = delete;
  CUpdateInfoPrefetch& operator=(const CUpdateInfoPrefetch&) = delete;

  // Starts fetch on a helper thread; false (nothing started) when a fetch is
  // already under way or the thread cannot be made.
  bool Start(Fetch fetch);
  bool IsStarted() const { return m_thread.joinable(); }
  // Waits for the fetch, writes its held log lines and gives its result and
  // path. Only after a successful Start.
  int Take(std::wstring* path);

 private:
  std::thread m_thread;
  int m_result = 0;
  std::wstring m_path;
  std::string m_lines;  // the fetch's log lines, in the log's bytes
};
