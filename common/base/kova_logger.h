// CKOVALogger: a program's plain-text log, <prefix>00.log .. <prefix>10.log
// in the log folder: the tool's veskam_00.log .., veskactl's veskactl_00.log
// ... (the same folder and line format, each rotated on its own). A file
// that another process of ours still writes is never deleted nor written
// over by a rotation (platform/log_files.h).
#pragma once

#include <atomic>
#include <mutex>
#include <set>
#include <string>

#include "platform/strformat.h"
#include "platform/win32.h"

class CKOVALogger {
 public:
  enum Level { LevelNone = 0, LevelInfo = 1, LevelWarn = 2, LevelError = 3, LevelDebug = 4 };

  // The tool's log files; veskactl's have their own prefix.
  static constexpr const wchar_t* kToolPrefix = L"veskam_";
  static constexpr const wchar_t* kCommandLinePrefix = L"veskactl_";

  explicit CKOVALogger(const std::wstring& folder, const std::wstring& prefix = kToolPrefix);
  virtual ~CKOVALogger();

  // While a burst lives, the lines its thread writes to this log are gathered
  // and written together: when 64 KiB have gathered, with the next warning or
  // error, and when the burst ends. The lines and their order are the same as
  // without it; a crash loses at most the lines gathered since the last
  // write. Meant for loops that log a line per item (a module per line of a
  // 20,000-module search). A null logger, or a burst inside another on the
  // same thread, does nothing of its own.
  //
  // A holding burst (Hold) writes nothing itself while it lives: it keeps
  // every line of its thread, warnings and errors too, until Take() hands
  // them over for WriteHeld on any thread. Work done ahead on a helper thread
  // (the next download while this one is parsed) then stands in the log
  // where it would have stood had it been done in turn. Lines not taken are
  // written when it ends.
  class CBurst {
   public:
    enum Mode { Gather, Hold };
    explicit CBurst(CKOVALogger* logger, Mode mode = Gather);
    ~CBurst();
    CBurst(const CBurst&) = delete;
    CBurst& operator=(const CBurst&) = delete;
    // The lines held so far, in their log bytes; the burst keeps none of them.
    std::string Take();

   private:
    friend class CKOVALogger;
    CKOVALogger* m_logger = nullptr;
    bool m_hold = false;
    std::string m_bytes;
  };
  // Writes lines that a holding burst handed over, in one piece; 0 or 1.
  int WriteHeld(std::string bytes) { return Flush(bytes); }

  virtual void SetEnabled(BOOL enabled);

  // Each formats once (Windows wide printf conventions, platform/strformat.h)
  // and writes the result literally.
  template <class... A> int Error(const wchar_t* format, const A&... a) { return Emit(LevelError, format, platform::Format(format ? format : L"", a...)); }
  template <class... A> int Warn(const wchar_t* format, const A&... a) { return Emit(LevelWarn, format, platform::Format(format ? format : L"", a...)); }
  template <class... A> int Info(const wchar_t* format, const A&... a) { return Emit(LevelInfo, format, platform::Format(format ? format : L"", a...)); }
  template <class... A> int Debug(const wchar_t* format, const A&... a) {
    if (!IsDebug()) return 0;
    return Emit(LevelDebug, format, platform::Format(format ? format : L"", a...));
  }
  template <class... A> int Write(int level, BOOL withTime, const wchar_t* format, const A&... a) {
    if (!format) return 2;
    return WriteLine(level, withTime, platform::Format(format, a...).c_str());
  }

  virtual int WriteBlankLine(BOOL withTime);
  virtual int WriteHttpResponse(const wchar_t* responseHeaders);
  virtual void SetDebug(BOOL debug);
  virtual BOOL IsEnabled() const;
  // The only operation that touches the file.
  virtual int WriteLine(int level, BOOL withTime, const wchar_t* text);
  virtual std::wstring GetFilePath(int number) const;
  virtual std::wstring GetFileName(int number) const;
  virtual std::wstring GetLevelTag(int level) const;
  virtual BOOL IsLoggedHttpLine(const std::wstring& line);
  virtual std::wstring GetHttpHeaderName(const std::wstring& line) const;
  virtual BOOL IsLoggedHttpHeader(const std::wstring& name) const;
  virtual BOOL IsDebug() const;
  const std::wstring& GetCurrentPath() const { return m_currentPath; }

 protected:
  virtual int GetFile();  // opens (with rotation) on first use

 private:
  int Flush(std::string& bytes);
  int Emit(int level, const wchar_t* format, const std::wstring& text) {
    if (!format) return 2;
    return WriteLine(level, TRUE, text.c_str());
  }

  std::wstring m_folder;
  std::wstring m_prefix;
  std::wstring m_currentPath;
  std::atomic<int> m_fd{-1};  // opened O_APPEND: each line is one write(), so lines never mix
  std::mutex m_openMutex;  // guards the first open (rotation) only
  BOOL m_enabled = TRUE;
  // Fixed when the logger is made: threads that log read it without a lock.
  const std::set<std::wstring> m_loggedHeaderNames{L"Date", L"Content-Length"};
  BOOL m_debug = FALSE;
};
