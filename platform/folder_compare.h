// Whether a folder holds exactly the files of a reference folder: the same
// relative names of regular files, the same sizes and the same bytes.
// Reads only, never follows a symbolic link, never opens what
// is not a regular file (a FIFO or device planted in the folder is reported,
// not opened), and reads only the files whose name and size the reference
// has, so the time it takes is bounded by the reference's size and the
// number of entries, not by what someone put into the folder.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "platform/delivery_folder.h"

namespace platform {

struct CFileDifference {
  enum EKind {
    kMissing,     // in the reference, not in the folder
    kSize,        // sizes differ (size, referenceSize)
    kContent,     // same size, other SHA-256
    kExtra,       // in the folder, not in the reference
    kNotRegular,  // in the folder under a reference file's name, but a link, FIFO, folder ...
    kUnreadable,  // a reference file that cannot be read
  };
  EKind kind;
  std::wstring path;  // relative to the folders, '/' between names
  std::uint64_t size = 0;
  std::uint64_t referenceSize = 0;
};

enum class EFolderState { kFolder, kMissing, kNotFolder };

// What a comparison saw of a folder's entries, by relative path ('/'
// between names): files, folders and anything else, each as stat gave it
// before anything was read.
using CSeenEntries = std::map<std::wstring, CEntryStat>;

// What is at path, without following a link in its last name: a folder, a
// missing entry, or something else (a link, a file ...).
EFolderState FolderStateOf(const std::wstring& path);

// The differences of folder against reference (empty when it holds exactly
// the reference's files). firstOnly: stop at the first one, for a caller
// that only asks "the same or not". False when either folder cannot be
// opened as a folder (a link counts as not one).
bool CompareFolderFiles(const std::wstring& reference, const std::wstring& folder,
                        std::vector<CFileDifference>* differences, bool firstOnly = false);

// The same for the entry name of folder (a folder itself, not a link).
// seen, when given, gets what the comparison saw of the folder's entries.
bool CompareFolderFiles(const std::wstring& reference, const CDeliveryFolder& folder, const std::wstring& name,
                        std::vector<CFileDifference>* differences, bool firstOnly = false,
                        CSeenEntries* seen = nullptr);
// For the platform layer: the same for the folder open as folderFd.
// foreign, when given, tells whether the folder or anything in it is not
// the running user's (then the comparison stops there).
bool CompareFolderFiles(const std::wstring& reference, int folderFd, std::vector<CFileDifference>* differences,
                        bool firstOnly, bool* foreign = nullptr, CSeenEntries* seen = nullptr);

// The SHA-256 (64 lower-case hex digits) of the regular file at the
// relative path ('/' between names) below folder, read only while it is a
// regular file of size bytes, never through a link; remembered like the
// reference files of a comparison, so a file compared in this run is not
// read again.
bool FileSha256(const CDeliveryFolder& folder, const std::wstring& path, std::uint64_t size, std::string* hex);

// Forgets the hashes remembered so far, as a new process starts without
// them (for benchmarks that stand for several runs in one process).
void ForgetRememberedHashes();

// True when folder is a folder holding exactly the files of reference.
bool HoldsSameFiles(const std::wstring& reference, const std::wstring& folder);

}  // namespace platform
