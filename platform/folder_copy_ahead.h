// Folder copies made ahead on worker threads while their caller does other
// work (publishes earlier copies, flushes, reports), each staged under a
// temp name beside its target. The caller takes them in the order it gave
// and publishes each itself (CStagedFolderCopy::Commit), so what readers
// see changes in the caller's order only.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/folder_copy.h"

namespace platform {

class CFolderCopyAhead {
 public:
  struct Job {
    std::wstring from;
    std::wstring to;
    // What to's folder does; keepIdentical: a target that already holds
    // exactly from's files is left as it is (CStagedFolderCopy::Stage).
    CFolderAbilities abilities = {};
    bool keepIdentical = false;
    // When given: to's folder, held open, and to's name in it; the copy is
    // made relative to that folder, never by to's path.
    std::shared_ptr<const CDeliveryFolder> parent = {};
    std::wstring name = {};
  };

  // jobs: every copy the caller may ask for, in the order it will ask.
  // maxAhead: how many copies may be under way or wait to be taken (what a
  // stop throws away). workers: threads that copy, taking the jobs in
  // order; they start at once.
  CFolderCopyAhead(std::vector<Job> jobs, std::size_t maxAhead, int workers = 2);
  ~CFolderCopyAhead();
  CFolderCopyAhead(const CFolderCopyAhead&) = delete;
  CFolderCopyAhead& operator=(const CFolderCopyAhead&) = delete;

  // The staged copy of from into to, waiting while the worker is making it.
  // Earlier jobs not taken by now are given up (their copies removed).
  // Null when the job is not planned or taken already, when the worker had
  // not started it (it will not start it now), or when its copy failed: the
  // caller copies itself then, and meets any error itself.
  std::unique_ptr<CStagedFolderCopy> Take(const std::wstring& from, const std::wstring& to);

  // Ends the worker (a copy under way ends early) and removes the copies
  // nobody took. The destructor calls it.
  void Stop();

  // How many copies the caller got ready-made so far.
  std::size_t Served() const;

 private:
  enum class EState { kPending, kCopying, kAbandoned, kReady, kGone };
  struct CSlot {
    Job job;
    EState state = EState::kPending;
    std::unique_ptr<CStagedFolderCopy> copy;
  };

  void Run();

  mutable std::mutex m_mutex;
  std::condition_variable m_changed;
  std::vector<CSlot> m_slots;
  std::size_t m_maxAhead;
  std::size_t m_next = 0;    // the first job no worker has looked at
  std::size_t m_ahead = 0;   // slots in kCopying or kReady
  std::size_t m_served = 0;
  std::atomic<bool> m_stop{false};
  std::vector<std::thread> m_workers;
};

}  // namespace platform
