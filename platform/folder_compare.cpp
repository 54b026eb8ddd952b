#include "platform/folder_compare.h"

#include <dirent.h>
#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <tuple>

#include "platform/fileutil.h"
#include "platform/strformat.h"
#include "platform/unique_fd.h"

namespace platform {
namespace {

constexpr int kMaxDepth = 64;
constexpr std::size_t kReadChunk = std::size_t{1} << 20;
// Reads of a delivered file against its reference: the size a FUSE or SMB
// client passes on in one or two requests, as rsync reads.
constexpr std::size_t kCompareChunk = std::size_t{256} << 10;

using Digest = std::array<unsigned char, 32>;

struct CFileFacts {
  bool regular = false;
  std::uint64_t size = 0;
};

int OpenFolderAt(int dirFd, const char* name) {
  return ::openat(dirFd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

// Every entry below dir by relative path: regular files with their sizes,
// anything else that is not a folder as not regular. Folders are walked,
// never through a link.
// foreign, when given, is set when an entry is not the running user's;
// seen, when given, gets every entry's stat (folders too).
void ListBelow(int dir, const std::string& prefix, int depth, std::map<std::string, CFileFacts>* out,
               bool* foreign = nullptr, CSeenEntries* seen = nullptr) {
  if (depth > kMaxDepth) return;
  const int dup = ::openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dup < 0) return;
  DIR* listing = ::fdopendir(dup);
  if (!listing) {
    ::close(dup);
    return;
  }
  std::vector<std::string> folders;
  while (dirent* e = ::readdir(listing)) {
    const std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    struct stat st;
    if (::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (foreign && st.st_uid != ::geteuid()) *foreign = true;
    if (seen) (*seen)[FromUtf8(prefix + name)] = EntryStatOf(st);
    if (S_ISDIR(st.st_mode)) {
      folders.push_back(name);
    } else {
      (*out)[prefix + name] = {S_ISREG(st.st_mode), static_cast<std::uint64_t>(st.st_size)};
    }
  }
  ::closedir(listing);
  for (const std::string& name : folders) {
    CFd sub(OpenFolderAt(dir, name.c_str()));
    if (sub.ok()) ListBelow(sub.get(), prefix + name + "/", depth + 1, out, foreign, seen);
  }
}

// Opens the relative path below dir one name at a time, never following a
// link in any of its names (a folder on the way swapped for a link since
// it was listed leads nowhere).
int OpenBelow(int dir, const std::string& path, int flags) {
  CFd held;
  int at = dir;
  std::size_t from = 0;
  for (std::size_t slash; (slash = path.find('/', from)) != std::string::npos; from = slash + 1) {
    const std::string name = path.substr(from, slash - from);
    CFd next(OpenFolderAt(at, name.c_str()));
    if (!next.ok()) return -1;
    held.reset(next.release());
    at = held.get();
  }
  return ::openat(at, path.c_str() + from, flags | O_NOFOLLOW | O_CLOEXEC);
}

// The SHA-256 of the regular file at path below dir, read only when it is
// still a regular file of exactly size bytes (no link followed, a FIFO not
// waited for). False otherwise.
// The regular file at path below dir opened for reading while it is
// exactly size bytes (no link followed, a FIFO not waited for); -1 otherwise.
int OpenSized(int dir, const std::string& path, std::uint64_t size) {
  CFd fd(OpenBelow(dir, path, O_RDONLY | O_NONBLOCK));
  struct stat st;
  if (!fd.ok() || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || static_cast<std::uint64_t>(st.st_size) != size)
    return -1;
  return fd.release();
}

bool HashFile(int dir, const std::string& path, std::uint64_t size, Digest* out) {
  CFd fd(OpenSized(dir, path, size));
  if (!fd.ok()) return false;
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1) return false;
  std::vector<unsigned char> buffer(kReadChunk);
  std::uint64_t done = 0;
  // One byte more than the size is asked for at the end: a file that grew
  // meanwhile does not count as equal.
  while (done <= size) {
    const ssize_t n = ::read(fd.get(), buffer.data(), buffer.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (n == 0) break;
    done += static_cast<std::uint64_t>(n);
    if (done > size || EVP_DigestUpdate(ctx.get(), buffer.data(), static_cast<std::size_t>(n)) != 1) return false;
  }
  unsigned int length = 0;
  return done == size && EVP_DigestFinal_ex(ctx.get(), out->data(), &length) == 1 && length == out->size();
}

// The SHA-256 of reference files already read, by what identifies an
// unchanged file (device, inode, size, modification and change times): a
// run that compares the cache with several delivery folders reads each
// cache file once.
using FileKey = std::tuple<dev_t, ino_t, std::uint64_t, std::int64_t, std::int64_t>;
constexpr std::size_t kMaxRemembered = 100000;
std::mutex g_rememberedMutex;
std::map<FileKey, Digest> g_remembered;

bool KeyOf(int dir, const std::string& path, FileKey* key) {
  struct stat st;
  CFd fd(OpenBelow(dir, path, O_PATH));
  if (!fd.ok() || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  *key = {st.st_dev, st.st_ino, static_cast<std::uint64_t>(st.st_size),
          static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec,
          static_cast<std::int64_t>(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec};
  return true;
}

bool RememberedHash(int dir, const std::string& path, Digest* out) {
  FileKey key;
  if (!KeyOf(dir, path, &key)) return false;
  std::lock_guard lock(g_rememberedMutex);
  const auto it = g_remembered.find(key);
  if (it == g_remembered.end()) return false;
  *out = it->second;
  return true;
}

bool IsRemembered(const FileKey& key) {
  std::lock_guard lock(g_rememberedMutex);
  return g_remembered.count(key) != 0;
}

// Remembers the hash of the file at path below dir, made from its bytes
// since it showed key before, when it still shows that key (it did not
// change while it was read).
void Remember(int dir, const std::string& path, const FileKey& before, const Digest& digest) {
  FileKey after;
  if (!KeyOf(dir, path, &after) || after != before) return;
  std::lock_guard lock(g_rememberedMutex);
  if (g_remembered.size() >= kMaxRemembered) g_remembered.clear();
  g_remembered[before] = digest;
}

bool ReferenceHash(int dir, const std::string& path, std::uint64_t size, Digest* out) {
  FileKey before;
  if (!KeyOf(dir, path, &before) || !HashFile(dir, path, size, out)) return false;
  Remember(dir, path, before, *out);
  return true;
}

// Reads up to n bytes (fewer only at the end of the file).
ssize_t ReadFull(int fd, unsigned char* to, std::size_t n) {
  std::size_t got = 0;
  while (got < n) {
    const ssize_t r = ::read(fd, to + got, n - got);
    if (r < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    if (r == 0) break;
    got += static_cast<std::size_t>(r);
  }
  return static_cast<ssize_t>(got);
}

enum class ESameBytes { kSame, kDiffers, kReferenceUnreadable };

// Whether the file path below have holds the bytes of the file path below
// want, both regular files of exactly size bytes (no link followed, a FIFO
// not waited for). The two are read side by side and compared as they
// come, so a delivered file costs one read of it and no hashing; the
// reference's SHA-256, when not known yet, is made from the same bytes and
// remembered for the delivery records of this run.
ESameBytes CompareFile(int want, int have, const std::string& path, std::uint64_t size) {
  FileKey before;
  if (!KeyOf(want, path, &before)) return ESameBytes::kReferenceUnreadable;
  bool hashing = !IsRemembered(before);
  CFd reference(OpenSized(want, path, size));
  if (!reference.ok()) return ESameBytes::kReferenceUnreadable;
  CFd delivered(OpenSized(have, path, size));
  if (!delivered.ok()) return ESameBytes::kDiffers;
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(hashing ? EVP_MD_CTX_new() : nullptr, EVP_MD_CTX_free);
  if (hashing && (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1)) hashing = false;
  // Small files (most of a module folder's) need no chunk-sized buffers.
  const std::size_t bufferSize = static_cast<std::size_t>(std::min<std::uint64_t>(kCompareChunk, size + 1));
  std::vector<unsigned char> theirs(bufferSize), ours(bufferSize);
  std::uint64_t done = 0;
  for (;;) {
    // One byte more than the size is asked for at the end: a file that grew
    // meanwhile does not count as equal.
    const std::size_t wanted = static_cast<std::size_t>(std::min<std::uint64_t>(kCompareChunk, size - done + 1));
    const ssize_t n = ReadFull(delivered.get(), theirs.data(), wanted);
    if (n < 0) return ESameBytes::kDiffers;
    const ssize_t m = ReadFull(reference.get(), ours.data(), wanted);
    if (m < 0) return ESameBytes::kReferenceUnreadable;
    if (done + static_cast<std::uint64_t>(m) > size) return ESameBytes::kReferenceUnreadable;  // it grew
    if (hashing && EVP_DigestUpdate(ctx.get(), ours.data(), static_cast<std::size_t>(m)) != 1) hashing = false;
    if (n != m || std::memcmp(theirs.data(), ours.data(), static_cast<std::size_t>(n)) != 0)
      return m < static_cast<ssize_t>(wanted) && done + static_cast<std::uint64_t>(m) < size
                 ? ESameBytes::kReferenceUnreadable  // the reference was cut meanwhile
                 : ESameBytes::kDiffers;
    done += static_cast<std::uint64_t>(n);
    if (static_cast<std::size_t>(n) < wanted) break;
  }
  if (done != size) return ESameBytes::kReferenceUnreadable;
  Digest digest{};
  unsigned int length = 0;
  if (hashing && EVP_DigestFinal_ex(ctx.get(), digest.data(), &length) == 1 && length == digest.size())
    Remember(want, path, before, digest);
  return ESameBytes::kSame;
}

}  // namespace

EFolderState FolderStateOf(const std::wstring& path) {
  struct stat st;
  if (path.empty() || ::lstat(NativePath(path).c_str(), &st) != 0) return EFolderState::kMissing;
  return S_ISDIR(st.st_mode) ? EFolderState::kFolder : EFolderState::kNotFolder;
}

bool CompareFolderFiles(const std::wstring& reference, const std::wstring& folder,
                        std::vector<CFileDifference>* differences, bool firstOnly) {
  CFd have(::open(NativePath(folder).c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  return CompareFolderFiles(reference, have.get(), differences, firstOnly);
}

bool CompareFolderFiles(const std::wstring& reference, const CDeliveryFolder& folder, const std::wstring& name,
                        std::vector<CFileDifference>* differences, bool firstOnly, CSeenEntries* seen) {
  CDeliveryFolder have;
  if (folder.OpenFolder(name, &have) != ERROR_SUCCESS) return false;
  return CompareFolderFiles(reference, have.Descriptor(), differences, firstOnly, nullptr, seen);
}

bool CompareFolderFiles(const std::wstring& reference, int folderFd, std::vector<CFileDifference>* differences,
                        bool firstOnly, bool* foreign, CSeenEntries* seen) {
  if (!differences) return false;
  differences->clear();
  if (seen) seen->clear();
  if (foreign) *foreign = false;
  CFd want(::open(NativePath(reference).c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  const int have = folderFd;
  if (!want.ok() || have < 0) return false;
  std::map<std::string, CFileFacts> wanted, held;
  ListBelow(want.get(), "", 0, &wanted);
  ListBelow(have, "", 0, &held, foreign, seen);
  struct stat self;
  if (foreign && (::fstat(have, &self) != 0 || self.st_uid != ::geteuid())) *foreign = true;
  if (foreign && *foreign) return true;  // the caller asks "ours and the same": not ours
  auto add = [&](CFileDifference::EKind kind, const std::string& path, std::uint64_t size, std::uint64_t ref) {
    differences->push_back({kind, FromUtf8(path), size, ref});
    return firstOnly;
  };
  for (const auto& [path, facts] : wanted) {
    if (!facts.regular) continue;  // the copy leaves out what is not a regular file
    const auto it = held.find(path);
    if (it == held.end()) {
      if (add(CFileDifference::kMissing, path, 0, facts.size)) return true;
    } else if (!it->second.regular) {
      if (add(CFileDifference::kNotRegular, path, 0, facts.size)) return true;
    } else if (it->second.size != facts.size) {
      if (add(CFileDifference::kSize, path, it->second.size, facts.size)) return true;
    } else {
      switch (CompareFile(want.get(), have, path, facts.size)) {
        case ESameBytes::kSame:
          break;
        case ESameBytes::kDiffers:
          if (add(CFileDifference::kContent, path, it->second.size, facts.size)) return true;
          break;
        case ESameBytes::kReferenceUnreadable:
          if (add(CFileDifference::kUnreadable, path, 0, facts.size)) return true;
          break;
      }
    }
  }
  for (const auto& [path, facts] : held) {
    const auto it = wanted.find(path);
    if (it == wanted.end() || !it->second.regular) {
      if (add(CFileDifference::kExtra, path, facts.size, 0)) return true;
    }
  }
  return true;
}

void ForgetRememberedHashes() {
  std::lock_guard lock(g_rememberedMutex);
  g_remembered.clear();
}

bool FileSha256(const CDeliveryFolder& folder, const std::wstring& path, std::uint64_t size, std::string* hex) {
  Digest digest{};
  if (!hex || !folder.IsOpen()) return false;
  const std::string native = ToUtf8(path);
  if (!RememberedHash(folder.Descriptor(), native, &digest) &&
      !ReferenceHash(folder.Descriptor(), native, size, &digest))
    return false;
  static const char kDigits[] = "0123456789abcdef";
  hex->clear();
  for (unsigned char c : digest) {
    *hex += kDigits[c >> 4];
    *hex += kDigits[c & 15];
  }
  return true;
}

bool HoldsSameFiles(const std::wstring& reference, const std::wstring& folder) {
  std::vector<CFileDifference> differences;
  return CompareFolderFiles(reference, folder, &differences, /*firstOnly=*/true) && differences.empty();
}

}  // namespace platform
