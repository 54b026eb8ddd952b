// What the run delivered into one delivery folder, kept outside that folder
// (in the user's data folder, beside the cache), so that the next run can
// tell an unchanged module folder by looking at it (one stat per entry)
// instead of reading every file back.
//
// For every entry below each module folder the record holds its kind and,
// for a file, what its stat showed right after the delivery (size,
// modification time in ns, and where the folder's file system shows them
// reliably: change time, inode, device) and the SHA-256 of the cache file
// it was copied from. A module folder counts as unchanged when every entry
// below it is still exactly as recorded (no name more, no name less,
// nothing but files and folders) and every cache file of the module still
// has the recorded SHA-256 (the cache is local and read once per run): then
// it holds the cache's content without being read.
//
// The record is a text file that names the folder it describes and ends
// with the SHA-256 of everything before it: a damaged, truncated or other
// folder's record does not parse, and a link or anything else that is not
// a regular file is never read. Such a record is simply not there (every
// module is compared in full) and the run writes a new one.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>

#include "platform/delivery_folder.h"

namespace platform {

struct CRecordedEntry {
  bool folder = false;
  // A file as delivered.
  std::uint64_t size = 0;
  std::int64_t mtimeNs = 0;
  std::int64_t ctimeNs = 0;
  std::uint64_t inode = 0;
  std::uint64_t device = 0;
  // The SHA-256 of the cache file it is a copy of (64 lower-case hex digits).
  std::string sha256;
  bool operator==(const CRecordedEntry&) const = default;
};

// What a folder's stat can be believed for: local file systems show a
// change time no one can set and inodes that stay with a file; SMB and
// FUSE folders show what their server or daemon makes up.
struct CStatTrust {
  bool changeTime = false;
  bool inode = false;
  bool operator==(const CStatTrust&) const = default;
};

class CDeliveryRecord {
 public:
  using Module = std::map<std::wstring, CRecordedEntry>;  // by path relative to the module folder

  explicit CDeliveryRecord(std::wstring folder = {}, CStatTrust trust = {})
      : m_folder(std::move(folder)), m_trust(trust) {}

  const std::wstring& Folder() const { return m_folder; }
  const CStatTrust& Trust() const { return m_trust; }
  const std::map<std::wstring, Module>& Modules() const { return m_modules; }
  bool Has(const std::wstring& id) const { return m_modules.count(id) != 0; }

  // The record's text, and the record of folder read back from one; false
  // (out empty) when the text is damaged, truncated or of another folder.
  std::string Text() const;
  static bool Parse(std::string_view text, const std::wstring& folder, CDeliveryRecord* out);

  // The record of folder in recordsFolder; false (an empty record of the
  // folder) when there is none that can be trusted. Never follows a link.
  static bool Load(const std::wstring& recordsFolder, const std::wstring& folder, CStatTrust trust,
                   CDeliveryRecord* out);
  // Writes the record into recordsFolder (made when missing; its parent
  // must exist) under a temp name, flushed, renamed over the old one.
  LONG Save(const std::wstring& recordsFolder) const;
  // The record's file name for folder (the same folder, the same name).
  static std::wstring FileName(const std::wstring& folder);

  // Whether the module folder id of folder is still exactly as recorded and
  // cache (the folder holding the cache's module folders) still holds the
  // files it was copied from. ownersMatter: every entry must also be the running
  // user's.
  bool Unchanged(const CDeliveryFolder& folder, const CDeliveryFolder& cache, const std::wstring& id,
                 bool ownersMatter) const;
  // Records the module folder id of folder as it is now, a copy of the
  // cache's; false (nothing recorded) when it does not hold the cache's
  // files by name and size or a cache file cannot be read.
  // delivered, when given, is how the module folder's entries looked when
  // they were last read in full (by relative path); they are recorded
  // instead of their stat now.
  bool RecordModule(const CDeliveryFolder& folder, const CDeliveryFolder& cache, const std::wstring& id,
                    const std::map<std::wstring, CEntryStat>* delivered = nullptr);
  // Takes the module's entries from another record.
  void CopyModule(const CDeliveryRecord& from, const std::wstring& id);
  void Forget(const std::wstring& id) { m_modules.erase(id); }

 private:
  std::wstring m_folder;
  CStatTrust m_trust;
  std::map<std::wstring, Module> m_modules;
};

// What the stat of the folder's file system can be believed for.
CStatTrust StatTrustOf(const CDeliveryFolder& folder);

}  // namespace platform
