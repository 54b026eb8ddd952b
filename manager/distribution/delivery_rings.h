// CDeliveryRings: the machine-wide state of staged delivery, shared by every
// administrator of the machine: the generations (each table a run wrote
// into the local cache, kept with the modules it names), the ring of each
// delivery folder (pilot or broad), the generation each folder holds and
// since when, the folders pinned by a rollback, the halt switch, and the
// settings KeepGenerations and SoakHours.
//
// It lives beside the delivery folders' list: section RINGS (settings, the
// halt, one record per folder, Folder1..Folder5) and section GENERATIONS
// (one record per kept generation) of VESKAManagerSettings.ini, and the
// kept tables in the folder Generations next to it (<number>.tbl), all
// readable and writable by the administrators' group only. Writers hold the
// distribution lock. A folder's record is found by its path, so records
// follow their folders when the list closes up.
//
// Nothing here changes what a run does unless a folder is made pilot, a
// folder is pinned or the halt is set.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/win32.h"

struct CGeneration {
  int number = 0;
  std::int64_t time = 0;                  // when its table reached the local cache (seconds since 1970)
  std::vector<std::wstring> ids;          // the module folders it names, in table order
  std::vector<std::wstring> fingerprints; // per module: SHA-256 over its cache folder's names, sizes and content
};

struct CFolderRing {
  bool pilot = false;
  int generation = 0;      // the generation the folder holds whole; 0 unknown or none
  std::int64_t since = 0;  // since when it holds it
  bool pinned = false;     // held at generation by a rollback: runs and promotions leave it alone
};

// A module as a kept table names it.
struct CTableModule {
  std::wstring id, key, name, version;  // version: its first target's, empty when none has one
};
// The modules of a table in the writer's layout (empty when it is not one).
std::vector<CTableModule> TableModules(const std::string& table);

class CDeliveryRings {
 public:
  static constexpr DWORD kDefaultKeepGenerations = 3;
  static constexpr DWORD kMinKeepGenerations = 2;
  static constexpr DWORD kDefaultSoakHours = 24;

  // The machine's settings file (empty when the machine folder is missing).
  CDeliveryRings();
  explicit CDeliveryRings(std::wstring settingsFile);

  const std::wstring& SettingsFile() const { return m_file; }
  // KeepGenerations (default 3, at least 2) and SoakHours (default 24, 0 none).
  DWORD KeepGenerations() const;
  std::int64_t SoakSeconds() const;

  bool IsHalted(std::int64_t* since = nullptr) const;
  bool SetHalted(bool halted, std::int64_t now);

  // The kept generations, oldest first.
  std::vector<CGeneration> Generations() const;
  int NewestGeneration() const;
  bool FindGeneration(int number, CGeneration* out) const;
  std::wstring TablePath(int number) const;
  bool ReadTable(int number, std::string* out) const;

  // After a run wrote table (its bytes) into the local cache cacheFolder:
  // the newest generation when it has the same bytes, else a new one (its
  // table kept first, then its record; generations beyond KeepGenerations
  // that no folder holds are forgotten). 0 when it could not be recorded.
  int RecordGeneration(const std::string& table, const std::vector<std::wstring>& ids, const std::wstring& cacheFolder,
                       std::int64_t now, const std::vector<std::wstring>& folders);

  CFolderRing Folder(const std::wstring& path) const;
  // Stores path's record; folders: the configured delivery folders (a
  // record of a folder no longer among them may be reused).
  bool SetFolder(const std::wstring& path, const CFolderRing& ring, const std::vector<std::wstring>& folders);
  // Records that path now holds generation (since now when it is another one).
  void RecordHeld(const std::wstring& path, int generation, std::int64_t now, const std::vector<std::wstring>& folders);
  bool AnyPilot(const std::vector<std::wstring>& folders) const;

  // The generations that must stay whole: the newest KeepGenerations and
  // every one a configured folder holds or is pinned to.
  std::vector<int> KeptNumbers(const std::vector<std::wstring>& folders) const;

  // SHA-256 (hex) over the names, sizes and content of the files in a module
  // folder; empty when it is missing or not a folder itself.
  static std::wstring Fingerprint(const std::wstring& moduleFolder);

 private:
  std::wstring read(const wchar_t* section, const std::wstring& key) const;
  bool write(const wchar_t* section, const std::wstring& key, const std::wstring& value) const;
  std::wstring generationsFolder() const;
  std::vector<int> keptList() const;

  std::wstring m_file;
};
