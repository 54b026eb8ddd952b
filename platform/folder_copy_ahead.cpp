/*
 * Worker threads stage folder copies in job order, and a finished copy waits in its slot until
 * Take hands it out. m_mutex guards the slot states and counters, while the copying itself runs
 * outside it. Workers pause once m_ahead reaches m_maxAhead, until a Take, a failed copy or Stop
 * wakes them through m_changed.
 */
#include "platform/folder_copy_ahead.h"

#include <system_error>
#include <utility>

namespace platform {

// A maxAhead of 0 becomes 1, as m_ahead < 0 could never hold and no job would start.
CFolderCopyAhead::CFolderCopyAhead(std::vector<Job> jobs, std::size_t maxAhead, int workers)
    : m_maxAhead(maxAhead == 0 ? 1 : maxAhead) {
  // The vector never grows after the threads start, so references into it stay valid across waits.
  m_slots.reserve(jobs.size());
  for (Job& job : jobs) m_slots.push_back(CSlot{std::move(job), EState::kPending, nullptr});
  try {
    for (int i = 0; i < workers; ++i) m_workers.emplace_back([this] { Run(); });
  } catch (const std::system_error&) {
    // Fewer threads (or none: every Take then finds its job not started).
  }
}

CFolderCopyAhead::~CFolderCopyAhead() { Stop(); }

void CFolderCopyAhead::Run() {
  for (;;) {
    std::size_t k = 0;
    Job job;
    {
      std::unique_lock lock(m_mutex);
      m_changed.wait(lock, [&] { return m_stop.load() || m_next == m_slots.size() || m_ahead < m_maxAhead; });
      if (m_stop.load() || m_next == m_slots.size()) return;
      k = m_next++;
      if (m_slots[k].state != EState::kPending) continue;  // given up or claimed by the caller
      m_slots[k].state = EState::kCopying;
      ++m_ahead;
      job = m_slots[k].job;
    }
    auto copy = std::make_unique<CStagedFolderCopy>();
    const LONG code = job.parent ? copy->Stage(job.from, *job.parent, job.name, /*flush=*/false, &m_stop,
                                               job.abilities, job.keepIdentical)
                                 : copy->Stage(job.from, job.to, /*flush=*/false, &m_stop, job.abilities,
                                               job.keepIdentical);
    const bool staged = code == ERROR_SUCCESS;
    std::unique_ptr<CStagedFolderCopy> unused;
    {
      std::lock_guard lock(m_mutex);
      CSlot& slot = m_slots[k];
      if (staged && slot.state == EState::kCopying) {
        slot.copy = std::move(copy);
        slot.state = EState::kReady;
      } else {
        // Failed, or given up by the caller meanwhile (kAbandoned).
        slot.state = EState::kGone;
        unused = std::move(copy);  // removed outside the lock
        // An abandoned copy gives back its place in m_ahead only here; Take leaves the count alone
        // for it.
        --m_ahead;
      }
    }
    m_changed.notify_all();
  }
}

std::unique_ptr<CStagedFolderCopy> CFolderCopyAhead::Take(const std::wstring& from, const std::wstring& to) {
  // Declared outside the lock's scope, so the given-up copies are removed from disk only after the
  // mutex is free.
  std::vector<std::unique_ptr<CStagedFolderCopy>> givenUp;
  std::unique_ptr<CStagedFolderCopy> taken;
  {
    std::unique_lock lock(m_mutex);
    std::size_t k = 0;
    while (k < m_slots.size() &&
           (m_slots[k].state == EState::kGone || m_slots[k].state == EState::kAbandoned || m_slots[k].job.from != from || m_slots[k].job.to != to))
      ++k;
    if (k == m_slots.size()) return nullptr;
    // With jobs A, B and C, a Take of C while A is ready and B still copying gives up A's copy,
    // lowers m_ahead from 2 to 1 and marks B abandoned.
    for (std::size_t e = 0; e < k; ++e) {
      CSlot& earlier = m_slots[e];
      if (earlier.state == EState::kReady) {
        givenUp.push_back(std::move(earlier.copy));
        --m_ahead;
      }
      // One still being copied is thrown away by its worker when it ends.
      earlier.state = earlier.state == EState::kCopying ? EState::kAbandoned : EState::kGone;
    }
    CSlot& slot = m_slots[k];
    // A pending slot passes straight through, becomes kGone below and yields null, so a worker
    // that reaches it later skips it.
    m_changed.wait(lock, [&] { return slot.state != EState::kCopying; });
    if (slot.state == EState::kReady) {
      taken = std::move(slot.copy);
      --m_ahead;
      ++m_served;
    }
    slot.state = EState::kGone;
  }
  m_changed.notify_all();
  return taken;
}

void CFolderCopyAhead::Stop() {
  m_stop.store(true);
  m_changed.notify_all();
  // Joined first, so no worker can still turn a slot ready after the sweep below.
  for (std::thread& worker : m_workers)
    if (worker.joinable()) worker.join();
  std::vector<std::unique_ptr<CStagedFolderCopy>> unused;
  {
    std::lock_guard lock(m_mutex);
    for (CSlot& slot : m_slots) {
      if (slot.state == EState::kReady) unused.push_back(std::move(slot.copy));
      slot.state = EState::kGone;
    }
    m_ahead = 0;
  }
}

std::size_t CFolderCopyAhead::Served() const {
  std::lock_guard lock(m_mutex);
  return m_served;
}

}  // namespace platform
