// Exceptions of the platform layer. They never cross the boundaries of the
// download, file-writing and credential operations, which turn them into
// result codes and log lines.
#pragma once

#include <stdexcept>
#include <string>

#include "platform/win32.h"

// CFileException: cause as MFC's (1 generic, 3 bad path, ...) and the system error.
class CFileException : public std::runtime_error {
 public:
  enum Cause { none = 0, genericException = 1, fileNotFound = 2, badPath = 3, accessDenied = 5 };
  CFileException(int cause, LONG osError, const std::string& what = "file exception")
      : std::runtime_error(what), m_cause(cause), m_lOsError(osError) {}
  int m_cause;
  LONG m_lOsError;
};

class CCryptLibException : public std::runtime_error {
 public:
  explicit CCryptLibException(const std::string& what, unsigned long code = 0)
      : std::runtime_error(what), m_code(code) {}
  unsigned long m_code;
};
