// Sets TZ for a scope and puts the previous value back.
#pragma once

#include <cstdlib>
#include <ctime>
#include <string>

namespace veska_test {

class ScopedTimeZone {
 public:
  explicit ScopedTimeZone(const char* tz) {
    const char* old = std::getenv("TZ");
    if (old) m_old = old, m_had = true;
    ::setenv("TZ", tz, 1);
    ::tzset();
  }
  ~ScopedTimeZone() {
    if (m_had) ::setenv("TZ", m_old.c_str(), 1); else ::unsetenv("TZ");
    ::tzset();
  }
  ScopedTimeZone(const ScopedTimeZone&) = delete;
  ScopedTimeZone& operator=(const ScopedTimeZone&) = delete;

 private:
  std::string m_old;
  bool m_had = false;
};

}  // namespace veska_test
