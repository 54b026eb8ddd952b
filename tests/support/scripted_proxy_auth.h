// A proxy account manager whose "dialog" answers from a script, for tests of
// the account logic and of downloads through an authenticating proxy. Each
// call records what the dialog would have shown.
#pragma once

#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "manager/net/proxy_auth_manager.h"

namespace veska_test {

class ScriptedProxyAuthManager : public CProxyAuthManager {
 public:
  struct Answer {
    int result = 0;  // 0 = OK, 29 = cancel
    std::wstring userName;
    std::wstring password;
    int remember = 0;
  };
  struct Shown {
    std::wstring userName;
    std::wstring password;
    int remember = 0;
  };

  void Push(const Answer& a) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_answers.push_back(a);
  }
  std::vector<Shown> shown() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_shown;
  }

  int ShowAccountDialog(CWorkerObserver*, std::wstring* userName, std::wstring* password, int* remember) override {
    if (!userName || !password || !remember) return 2;
    std::lock_guard<std::mutex> lock(m_mutex);
    m_shown.push_back({*userName, *password, *remember});
    if (m_answers.empty()) return 29;  // nobody there: cancel
    Answer a = m_answers.front();
    m_answers.pop_front();
    if (a.result != 0) return a.result;
    *userName = a.userName;
    *password = a.password;
    *remember = a.remember;
    return 0;
  }

 private:
  std::mutex m_mutex;
  std::deque<Answer> m_answers;
  std::vector<Shown> m_shown;
};

}  // namespace veska_test
