// The delivery folders: up to five shared folders into which the tool copies
// the update modules, the distribution table and the common settings file.
// They are kept as FOLDER1 .. FOLDER5 in section DELIVERY of
// VESKAManagerSettings.ini (all-users); an empty or missing key means no
// folder in that place. CDistributionTargetManager holds them as a compacted
// list (no empty entries, at most five, in key order). Callers create one,
// loadTargets(nullptr) and read the list; nothing caches it.
#pragma once

#include <string>
#include <vector>

#include "platform/win32.h"

inline constexpr int kMaxDistributionTargets = 5;
inline constexpr const wchar_t* kDeliveryFolderKeyPrefix = L"FOLDER";

// Edits the list of delivery folders for SetTargetDirWithDialog; the tool's
// window gives the folder dialog behind it, tests and the command line give
// their own.
class CDistributionTargetEditor {
 public:
  virtual ~CDistributionTargetEditor() = default;
  // Shows current; true when confirmed, with the new list in entered.
  virtual bool editTargets(const std::vector<std::wstring>& current, std::vector<std::wstring>* entered) = 0;
  // Tells the user that the folders could not be stored.
  virtual void showWriteFailed() {}
};

class CDistributionTargetManager {
 public:
  virtual ~CDistributionTargetManager();

  // Clears the list, then appends every non-empty FOLDER1 .. FOLDER5 of the
  // settings file (the default one for null), in this order. Values longer
  // than 259 characters are cut. Returns the number of folders.
  virtual int loadTargets(const wchar_t* settingsFile);
  virtual int getTargetCount() const;
  // The folder at index, or "" out of range; returns out.
  virtual std::wstring& getTarget(int index, std::wstring& out) const;
  // Edits the folders with editor and writes them: 0, 29 (cancelled) or the
  // result of WriteTarget. changed is 1 only when the written list differs
  // from the one before.
  virtual int SetTargetDirWithDialog(CDistributionTargetEditor* editor, int* changed);
  // Writes a new list (the default settings file for null): 0; 2 without a
  // list; 33 when the file could not be prepared or written. An unchanged
  // list writes nothing.
  virtual int WriteTarget(const wchar_t* settingsFile, const std::vector<std::wstring>* targets);
  // 1 when other is missing, of another length, or differs in any element
  // (exact, case-sensitive); 0 when equal.
  virtual int differsFrom(const std::vector<std::wstring>* other) const;
  // "FOLDER" followed by number; returns out.
  virtual std::wstring& getTargetKeyName(int number, std::wstring& out) const;

  const std::vector<std::wstring>& targets() const { return m_targets; }

  // Loads the folders, writes targets and, when they changed, forgets which
  // modules were delivered (ResetDeliveryRecord): the new folders hold none of
  // them yet. Returns WriteTarget's result; changed as SetTargetDirWithDialog.
  int ChangeTargets(const std::vector<std::wstring>& targets, int* changed);
  // Deletes the record of delivered modules (the Delivery key with
  // everything below it); a Windows error code, 0 also when it was missing.
  static LONG ResetDeliveryRecord();

 private:
  // The settings file to use: path, or the default one ("" when unavailable).
  static std::wstring SettingsFileFor(const wchar_t* path);

  std::vector<std::wstring> m_targets;
};
