/*
 * Expands a cabinet, held in memory or as a byte range of an open file, below an existing target
 * folder with libmspack. The entry points at the end describe the input in a Context and pass it
 * to Expand, whose callbacks serve libmspack's reads from that input and send its output to the
 * one descriptor ExtractAll has opened. The order matters: names and declared sizes are checked
 * first, then the target, then everything is extracted into a staging folder, and only then are
 * files renamed into place. A damaged cabinet or an exceeded limit therefore ends the work before
 * an existing file is touched. Folders are walked one component at a time through descriptors, so
 * no step below the target follows a symbolic link.
 */
#include "platform/cabinet.h"

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <ctime>
#include <unordered_map>

#include <QList>
#include <QString>

#include <fcntl.h>
#include <mspack.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/codepage.h"
#include "platform/fileutil.h"
#include "platform/strformat.h"
#include "platform/temp_file.h"

namespace platform {

namespace {

// ---------------------------------------------------------------------------
// An mspack_system over a cabinet in memory or in an open file, writing each
// expanded file to one descriptor prepared by the caller.

struct Context;

// What libmspack holds as an mspack_file. For input, pos counts from the start of the cabinet, not
// from the start of the file that contains it.
struct CabFile {
  enum Kind { Input, Output } kind;
  Context* ctx;
  off_t pos = 0;
};

// State shared by the callbacks for one Expand call. A negative inputFd selects the memory input;
// otherwise data is not used.
struct Context {
  mspack_system sys;  // first member: libmspack hands back this pointer
  // Input: either memory or a descriptor.
  const BYTE* data = nullptr;
  // Length of the cabinet for both kinds of input; SysRead and SysSeek keep every position within
  // it.
  std::size_t size = 0;
  int inputFd = -1;
  off_t inputBase = 0;  // where the cabinet starts in the descriptor's file
  // Output of the current extraction.
  int outputFd = -1;
  // Lets ExtractAll tell a failed write to the target from bad cabinet data.
  bool writeFailed = false;
  // Sum over all files of the cabinet, so it is not reset between files as fileWritten is. A
  // maximum of 0 means no limit.
  std::uint64_t written = 0;
  std::uint64_t maxTotal = 0;
  std::uint64_t fileWritten = 0;  // of the current file
  std::uint64_t maxFile = 0;
  bool limitHit = false;
};

// The cast holds only while sys is the first member of Context.
Context* Ctx(mspack_system* self) { return reinterpret_cast<Context*>(self); }

// Markers rather than paths: Expand and ExtractAll pass them to libmspack, and SysOpen compares
// them without touching the file system.
constexpr char kInputName[] = "<cabinet>";
constexpr char kOutputName[] = "<output>";

mspack_file* SysOpen(mspack_system* self, const char* filename, int mode) {
  Context* ctx = Ctx(self);
  if (mode == MSPACK_SYS_OPEN_READ && std::strcmp(filename, kInputName) == 0)
    return reinterpret_cast<mspack_file*>(new CabFile{CabFile::Input, ctx});
  if (mode == MSPACK_SYS_OPEN_WRITE && std::strcmp(filename, kOutputName) == 0 && ctx->outputFd >= 0)
    return reinterpret_cast<mspack_file*>(new CabFile{CabFile::Output, ctx});
  return nullptr;  // never opens anything else (no other cabinet of a set, no path)
}

void SysClose(mspack_file* file) { delete reinterpret_cast<CabFile*>(file); }

// Returns the bytes read, 0 at the end of the cabinet and -1 on error. A request over the end is
// cut short: with size 100 and pos 90, asking for 64 bytes gives 10.
int SysRead(mspack_file* file, void* buffer, int bytes) {
  auto* f = reinterpret_cast<CabFile*>(file);
  if (f->kind != CabFile::Input || bytes < 0) return -1;
  Context* ctx = f->ctx;
  if (ctx->inputFd < 0) {
    if (f->pos < 0 || static_cast<std::size_t>(f->pos) >= ctx->size) return 0;
    std::size_t n = std::min<std::size_t>(static_cast<std::size_t>(bytes), ctx->size - static_cast<std::size_t>(f->pos));
    std::memcpy(buffer, ctx->data + f->pos, n);
    f->pos += static_cast<off_t>(n);
    return static_cast<int>(n);
  }
  if (f->pos < 0 || static_cast<std::size_t>(f->pos) >= ctx->size) return 0;
  // The cut keeps reads inside the cabinet even where the containing file goes on. With inputBase
  // 4096, size 1000 and pos 990, a request for 64 bytes reads 10 bytes at file offset 5086.
  bytes = static_cast<int>(std::min<std::size_t>(static_cast<std::size_t>(bytes), ctx->size - static_cast<std::size_t>(f->pos)));
  int total = 0;
  while (total < bytes) {
    // pread leaves the descriptor's own file offset alone, so the caller's handle is not
    // disturbed.
    ssize_t n = ::pread(ctx->inputFd, static_cast<char*>(buffer) + total, static_cast<std::size_t>(bytes - total),
                        ctx->inputBase + f->pos);
    if (n < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    if (n == 0) break;
    total += static_cast<int>(n);
    f->pos += n;
  }
  return total;
}

int SysWrite(mspack_file* file, void* buffer, int bytes) {
  auto* f = reinterpret_cast<CabFile*>(file);
  if (f->kind != CabFile::Output || bytes < 0) return -1;
  Context* ctx = f->ctx;
  // Checked before anything is written and against the bytes really produced, not the declared
  // lengths. With maxFile 100 and 90 bytes written, a block of 10 passes and one of 11 is refused
  // whole.
  if ((ctx->maxTotal && ctx->written + static_cast<std::uint64_t>(bytes) > ctx->maxTotal) ||
      (ctx->maxFile && ctx->fileWritten + static_cast<std::uint64_t>(bytes) > ctx->maxFile)) {
    ctx->limitHit = true;
    return -1;
  }
  int total = 0;
  // write may take only part of a block, so the rest is offered again until all of it is out.
  while (total < bytes) {
    ssize_t n = ::write(ctx->outputFd, static_cast<char*>(buffer) + total, static_cast<std::size_t>(bytes - total));
    if (n < 0) {
      if (errno == EINTR) continue;
      ctx->writeFailed = true;
      return -1;
    }
    total += static_cast<int>(n);
  }
  ctx->written += static_cast<std::uint64_t>(bytes);
  ctx->fileWritten += static_cast<std::uint64_t>(bytes);
  f->pos += bytes;
  return bytes;
}

// Moves the input position only. The end itself is a valid target, where SysRead then returns 0; a
// target outside the cabinet fails and leaves pos unchanged.
int SysSeek(mspack_file* file, off_t offset, int mode) {
  auto* f = reinterpret_cast<CabFile*>(file);
  if (f->kind != CabFile::Input) return -1;
  Context* ctx = f->ctx;
  const off_t size = static_cast<off_t>(ctx->size);
  off_t base;
  switch (mode) {
    case MSPACK_SYS_SEEK_START: base = 0; break;
    case MSPACK_SYS_SEEK_CUR: base = f->pos; break;
    case MSPACK_SYS_SEEK_END: base = size; break;
    default: return -1;
  }
  // Only a positive offset can overflow, because base is never negative.
  if ((offset > 0 && base > std::numeric_limits<off_t>::max() - offset)) return -1;
  off_t target = base + offset;
  if (target < 0 || target > size) return -1;
  f->pos = target;
  return 0;
}

off_t SysTell(mspack_file* file) { return reinterpret_cast<CabFile*>(file)->pos; }

// Drops libmspack's diagnostic texts; results are judged by return codes alone.
void SysMessage(mspack_file*, const char*, ...) {}

void* SysAlloc(mspack_system*, std::size_t bytes) { return std::malloc(bytes); }
void SysFree(void* ptr) { std::free(ptr); }
// libmspack passes the source first, memmove takes the destination first.
void SysCopy(void* src, void* dest, std::size_t bytes) { std::memmove(dest, src, bytes); }

void InitSystem(Context* ctx) {
  std::memset(&ctx->sys, 0, sizeof ctx->sys);
  ctx->sys.open = SysOpen;
  ctx->sys.close = SysClose;
  ctx->sys.read = SysRead;
  ctx->sys.write = SysWrite;
  ctx->sys.seek = SysSeek;
  ctx->sys.tell = SysTell;
  ctx->sys.message = SysMessage;
  ctx->sys.alloc = SysAlloc;
  ctx->sys.free = SysFree;
  ctx->sys.copy = SysCopy;
  ctx->sys.null_ptr = nullptr;
}

// ---------------------------------------------------------------------------
// Safe file-system steps below the target folder's descriptor.

class Fd {
 public:
  // Takes ownership of the descriptor. Negative means none, so the result of a failed open can be
  // wrapped directly and tested with get().
  explicit Fd(int fd = -1) : m_fd(fd) {}
  ~Fd() { Reset(); }
  // The source is emptied so that the descriptor is closed only once.
  Fd(Fd&& o) noexcept : m_fd(o.m_fd) { o.m_fd = -1; }
  Fd& operator=(Fd&& o) noexcept {
    if (this != &o) {
      Reset();
      m_fd = o.m_fd;
      o.m_fd = -1;
    }
    return *this;
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return m_fd; }
  // Hands the descriptor to the caller, who must close it; ExtractAll uses this to see the result
  // of close.
  int Release() {
    int fd = m_fd;
    m_fd = -1;
    return fd;
  }
  void Reset() {
    if (m_fd >= 0) ::close(m_fd);
    m_fd = -1;
  }

 private:
  int m_fd;
};

// Keeps empty parts: "a//b" gives "a", "" and "b", and an empty path gives one empty part.
// NormaliseCabinetName drops them.
std::vector<std::string> SplitPath(const std::string& path) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string::npos) end = path.size();
    parts.push_back(path.substr(start, end - start));
    start = end + 1;
  }
  return parts;
}

// The name must be a single component, since O_NOFOLLOW guards only the last one. A link or a
// plain file of that name makes the open fail.
Fd OpenSubFolder(int parentFd, const std::string& name) {
  return Fd(::openat(parentFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
}

// Opens (creating when asked) the folder of the first count components below
// root, never following a symbolic link. createdDirs collects the folders
// made, as component lists.
Fd OpenFolder(int rootFd, const std::vector<std::string>& components, std::size_t count,
              std::vector<std::vector<std::string>>* createdDirs) {
  // A duplicate, so the caller keeps its own descriptor and a count of 0 still yields a usable
  // folder.
  Fd current(::dup(rootFd));
  for (std::size_t i = 0; i < count && current.get() >= 0; ++i) {
    const std::string& c = components[i];
    // A failed mkdirat is not an error here, as the folder may already exist; the open below
    // decides. Only folders really made are recorded, parents before children.
    if (createdDirs && ::mkdirat(current.get(), c.c_str(), 0755) == 0)
      createdDirs->emplace_back(components.begin(), components.begin() + static_cast<long>(i) + 1);
    // The new folder is opened relative to the old one before the assignment closes the old one.
    current = OpenSubFolder(current.get(), c);
  }
  return current;
}

std::string RandomStagingName() {
  std::uint64_t bits = 0;
  // Without random bytes the process id and the time make up the name. Uniqueness does not depend
  // on it, because Expand's mkdirat fails on a name already taken.
  if (::getrandom(&bits, sizeof bits, 0) != static_cast<ssize_t>(sizeof bits)) bits ^= static_cast<std::uint64_t>(::getpid()) << 32 ^ static_cast<std::uint64_t>(::time(nullptr));
  char buf[40];
  std::snprintf(buf, sizeof buf, ".VSK%016llX.TMP", static_cast<unsigned long long>(bits));
  return buf;
}

// Well-formed UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool IsValidUtf8(const char* text) {
  const auto* p = reinterpret_cast<const unsigned char*>(text);
  while (*p) {
    unsigned c = *p++;
    if (c < 0x80) continue;
    int more;
    unsigned cp, min;
    // min is the smallest code point that needs this length, which exposes overlong forms: C0 80
    // decodes to 0, below 0x80, and is refused, while E2 82 AC decodes to 0x20AC and passes.
    if ((c & 0xE0) == 0xC0) more = 1, cp = c & 0x1F, min = 0x80;
    else if ((c & 0xF0) == 0xE0) more = 2, cp = c & 0x0F, min = 0x800;
    else if ((c & 0xF8) == 0xF0) more = 3, cp = c & 0x07, min = 0x10000;
    else return false;
    for (int i = 0; i < more; ++i, ++p) {
      // The terminating zero is no continuation byte either, so a sequence cut off by the end of
      // the text stops here and is never read past.
      if ((*p & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (*p & 0x3F);
    }
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
  }
  return true;
}

// The name as UTF-8; false when a name marked as UTF-8 is not.
bool CabinetNameToUtf8(const mscabd_file* file, std::string* out) {
  const char* raw = file->filename ? file->filename : "";
  *out = raw;
  // The raw bytes are already in out, so Expand can report the refused name even when this returns
  // false.
  if (file->attribs & MSCAB_ATTRIB_UTF_NAME) return IsValidUtf8(raw);
  bool ascii = true;
  for (const char* p = raw; *p; ++p)
    if (static_cast<unsigned char>(*p) >= 0x80) ascii = false;
  // Unmarked names are taken to be in the ANSI code page; pure ASCII ones need no conversion.
  if (!ascii) *out = ToUtf8(AnsiToWide(raw));
  return true;
}

// A name as Windows compares names in a folder: letter case does not count.
// (Simple upper-case mapping of each character, as NTFS's table does.)
std::u32string FoldCase(const std::string& utf8) {
  // Works on whole code points and maps each to exactly one, so characters beyond U+FFFF are
  // folded too and no name changes its length in characters.
  std::u32string out;
  for (char32_t c : QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size())).toUcs4())
    out.push_back(QChar::toUpper(c));
  return out;
}

// file belongs to the cabinet opened in Expand and is valid only until that is closed.
// CMoveIntoPlace keeps pointers to entries, so the vector must not change while files are moved.
struct Entry {
  mscabd_file* file;
  std::string name;                     // normalised, '/'-separated
  std::vector<std::string> components;  // of name
};

// The names of the cabinet against each other: two names that differ only
// in letter case (one file on Windows) are refused; a file whose name is
// also a folder of another file cannot be written.
LONG CheckNamesAgainstEachOther(const std::vector<Entry>& entries, CabinetResult* result) {
  std::unordered_map<std::u32string, std::string> files;  // folded -> name
  std::unordered_map<std::u32string, std::string> folders;
  for (const Entry& e : entries) {
    std::string prefix;
    for (std::size_t i = 0; i + 1 < e.components.size(); ++i) {
      prefix += (prefix.empty() ? "" : "/") + e.components[i];
      // Each leading folder is registered: "a/b/c.txt" adds "a" and "a/b". Meeting a folder again
      // in the same spelling is fine, but "Bin/x" beside "bin/y" is refused.
      auto [it, added] = folders.emplace(FoldCase(prefix), prefix);
      if (!added && it->second != prefix) {
        if (result) result->refusedName = FromUtf8(e.name);
        return ERROR_BAD_PATHNAME;
      }
    }
    auto [it, added] = files.emplace(FoldCase(e.name), e.name);
    // The same name twice in identical spelling is refused as well.
    if (!added) {
      if (result) result->refusedName = FromUtf8(e.name);
      return ERROR_BAD_PATHNAME;
    }
  }
  // A pass of its own, because "data" and "data/x.txt" may come in either order in the cabinet.
  for (const auto& [folded, name] : files) {
    if (folders.count(folded)) {
      if (result) result->refusedName = FromUtf8(name);
      return ERROR_WRITE_FAULT;
    }
  }
  return ERROR_SUCCESS;
}

// What is in the target already: every folder on the way must be a folder
// (not a link, not a file) or absent, and no file may replace a folder.
LONG CheckTargetFits(int rootFd, const std::vector<Entry>& entries) {
  // Only looks and creates nothing, so a refusal leaves the target untouched.
  for (const Entry& e : entries) {
    Fd dir(::dup(rootFd));
    bool absent = false;
    for (std::size_t i = 0; i + 1 < e.components.size() && !absent; ++i) {
      struct stat st;
      if (::fstatat(dir.get(), e.components[i].c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno != ENOENT) return ERROR_WRITE_FAULT;
        // Below a missing folder nothing can be in the way, so the rest of this path needs no
        // check.
        absent = true;
        break;
      }
      if (!S_ISDIR(st.st_mode)) return ERROR_WRITE_FAULT;
      dir = OpenSubFolder(dir.get(), e.components[i]);
      if (dir.get() < 0) return ERROR_WRITE_FAULT;
    }
    if (absent) continue;
    struct stat st;
    // An existing file or link is acceptable: Move later replaces the name itself, not what a link
    // points to.
    if (::fstatat(dir.get(), e.components.back().c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode))
      return ERROR_WRITE_FAULT;
  }
  return ERROR_SUCCESS;
}

// The files of a staging folder moved into the target one by one; every
// step is remembered so that a failure puts the target back as it was.
class CMoveIntoPlace {
 public:
  // Both descriptors are borrowed and must stay open as long as this object is used.
  CMoveIntoPlace(int rootFd, int stagingFd) : m_root(rootFd), m_staging(stagingFd) {}

  // An entry enters m_done only once its file is in place. After false the caller must call
  // RollBack, since folders may already have been made for this entry.
  bool Move(const Entry& e) {
    const std::size_t folders = e.components.size() - 1;
    Fd from = OpenFolder(m_staging, e.components, folders, nullptr);
    Fd to = OpenFolder(m_root, e.components, folders, &m_createdDirs);
    if (from.get() < 0 || to.get() < 0) return false;
    const char* name = e.components.back().c_str();
    // An existing file is swapped with the new one: the old one waits in
    // the staging folder until the end, so it can be put back.
    if (::renameat2(from.get(), name, to.get(), name, RENAME_EXCHANGE) == 0) {
      struct stat old;
      if (::fstatat(from.get(), name, &old, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(old.st_mode)) {
        // A folder appeared there since the check: give it back untouched.
        ::renameat2(from.get(), name, to.get(), name, RENAME_EXCHANGE);
        return false;
      }
      m_done.push_back({&e, true});
      return true;
    }
    // Nothing of that name is in the target. RENAME_NOREPLACE makes the move fail if a file has
    // appeared there in the meantime, instead of overwriting it.
    if (errno == ENOENT) {
      if (::renameat2(from.get(), name, to.get(), name, RENAME_NOREPLACE) != 0) return false;
      m_done.push_back({&e, false});
      return true;
    }
    // These two codes mean that the file system or kernel does not support the swap; any other
    // error ends the move.
    if (errno != EINVAL && errno != ENOSYS) return false;
    // File systems that cannot swap: a plain replace (cannot be undone).
    if (::renameat(from.get(), name, to.get(), name) != 0) return false;
    m_done.push_back({&e, false});
    return true;
  }

  // Undoes the moves in reverse order, files before folders, because a folder can be removed only
  // when empty. The staging folder must still exist, as it holds the replaced files.
  void RollBack() {
    for (auto it = m_done.rbegin(); it != m_done.rend(); ++it) {
      const Entry& e = *it->entry;
      const std::size_t folders = e.components.size() - 1;
      Fd back = OpenFolder(m_staging, e.components, folders, nullptr);
      Fd placed = OpenFolder(m_root, e.components, folders, nullptr);
      if (back.get() < 0 || placed.get() < 0) continue;
      const char* name = e.components.back().c_str();
      // A second swap brings the old file back and returns the new one to staging; a file that was
      // not swapped in is deleted.
      if (it->exchanged) ::renameat2(back.get(), name, placed.get(), name, RENAME_EXCHANGE);
      else ::unlinkat(placed.get(), name, 0);
    }
    m_done.clear();
    // Backwards, so that "a/b" goes before "a".
    for (auto it = m_createdDirs.rbegin(); it != m_createdDirs.rend(); ++it) {
      Fd parent = OpenFolder(m_root, *it, it->size() - 1, nullptr);
      if (parent.get() >= 0) ::unlinkat(parent.get(), it->back().c_str(), AT_REMOVEDIR);  // only when empty
    }
    m_createdDirs.clear();
  }

 private:
  struct Done {
    const Entry* entry;
    bool exchanged;
  };
  int m_root;
  int m_staging;
  std::vector<Done> m_done;
  std::vector<std::vector<std::string>> m_createdDirs;
};

// Every file of the cabinet into the staging folder.
LONG ExtractAll(Context& ctx, mscab_decompressor* cabd, int stagingFd, const std::vector<Entry>& entries) {
  for (const Entry& e : entries) {
    // Passing a list is what makes OpenFolder create folders; its content is not needed, as the
    // staging folder is removed as a whole.
    std::vector<std::vector<std::string>> made;  // below our own staging folder
    Fd dir = OpenFolder(stagingFd, e.components, e.components.size() - 1, &made);
    if (dir.get() < 0) return ERROR_WRITE_FAULT;
    // Names are unique and staging starts empty, so O_EXCL fails only if something else has put a
    // file there.
    Fd out(::openat(dir.get(), e.components.back().c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
    if (out.get() < 0) return ERROR_WRITE_FAULT;
    ctx.outputFd = out.get();
    ctx.writeFailed = false;
    ctx.fileWritten = 0;
    const int err = cabd->extract(cabd, e.file, kOutputName);
    // From here SysOpen refuses to open an output until the next file has its descriptor.
    ctx.outputFd = -1;
    // Closed by hand because some file systems report a failed write only on close.
    const bool closeFailed = ::close(out.Release()) != 0;
    // Tested before err, because SysWrite fails with -1 for a limit and for a write error alike.
    if (ctx.limitHit) return ERROR_FILE_CORRUPT;
    if (err != MSPACK_ERR_OK || closeFailed)
      return (ctx.writeFailed || closeFailed) ? static_cast<LONG>(ERROR_WRITE_FAULT) : static_cast<LONG>(ERROR_INVALID_DATA);
  }
  return ERROR_SUCCESS;
}

// Runs all the steps for an input already described in ctx. The guards below are destroyed in
// reverse order: the staging folder is removed first, then the cabinet is closed, then the
// decompressor is destroyed, and the target's descriptor goes last.
LONG Expand(Context& ctx, const std::wstring& targetFolder, CabinetResult* result, const CabinetOptions& options) {
  ctx.maxTotal = options.maxTotalBytes;
  ctx.maxFile = options.maxFileBytes;
  Fd root(::open(NativePath(targetFolder).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (root.get() < 0) return ERROR_PATH_NOT_FOUND;

  InitSystem(&ctx);
  mscab_decompressor* cabd = mspack_create_cab_decompressor(&ctx.sys);
  if (!cabd) return ERROR_NOT_ENOUGH_MEMORY;
  std::unique_ptr<mscab_decompressor, void (*)(mscab_decompressor*)> cabdGuard(cabd, mspack_destroy_cab_decompressor);
  cabd->set_param(cabd, MSCABD_PARAM_DECOMPBUF, 65536);
  // Salvage mode stays off, so libmspack does not try to rescue files from a damaged cabinet.
  cabd->set_param(cabd, MSCABD_PARAM_SALVAGE, 0);

  mscabd_cabinet* cab = cabd->open(cabd, kInputName);
  if (!cab) return ERROR_INVALID_DATA;
  struct CloseCab {
    mscab_decompressor* d;
    mscabd_cabinet* c;
    ~CloseCab() { d->close(d, c); }
  } closeCab{cabd, cab};

  // Every name first: one refused name refuses the whole cabinet.
  std::vector<Entry> entries;
  std::uint64_t declared = 0;
  for (mscabd_file* f = cab->files; f; f = f->next) {
    std::string utf8;
    std::string normal;
    if (!CabinetNameToUtf8(f, &utf8) || !NormaliseCabinetName(utf8, &normal)) {
      if (result) result->refusedName = FromUtf8(utf8);
      return ERROR_BAD_PATHNAME;
    }
    // Declared sizes are added up in 64 bits and refused before anything is extracted: with
    // maxTotalBytes 100, lengths of 60 and 50 fail at the second file. SysWrite applies the same
    // limits to the real output.
    declared += f->length;
    if ((options.maxFiles && entries.size() + 1 > options.maxFiles) ||
        (options.maxFileBytes && f->length > options.maxFileBytes) ||
        (options.maxTotalBytes && declared > options.maxTotalBytes))
      return ERROR_FILE_CORRUPT;
    entries.push_back({f, normal, SplitPath(normal)});
  }
  if (LONG rc = CheckNamesAgainstEachOther(entries, result); rc != ERROR_SUCCESS) return rc;
  if (LONG rc = CheckTargetFits(root.get(), entries); rc != ERROR_SUCCESS) return rc;

  // A private staging folder inside the target (same file system, so every
  // file moves into place with a rename); removed with all it holds at the end.
  std::string stagingName;
  // Only a name already taken is worth another try; any other error ends the loop with stagingName
  // empty.
  for (int attempt = 0; attempt < 16 && stagingName.empty(); ++attempt) {
    std::string name = RandomStagingName();
    if (::mkdirat(root.get(), name.c_str(), 0700) == 0) stagingName = name;
    else if (errno != EEXIST) break;
  }
  if (stagingName.empty()) return ERROR_WRITE_FAULT;
  Fd staging = OpenSubFolder(root.get(), stagingName);
  // Runs on every way out from here, success included, when the folder holds the old files that
  // were swapped out. It refers to stagingName, which must not change any more.
  struct RemoveStaging {
    int rootFd;
    const std::string& name;
    ~RemoveStaging() { RemoveTreeAt(rootFd, name); }
  } removeStaging{root.get(), stagingName};
  if (staging.get() < 0) return ERROR_WRITE_FAULT;

  LONG rc = ExtractAll(ctx, cabd, staging.get(), entries);
  if (rc != ERROR_SUCCESS) return rc;

  // Starts only after every file has been expanded in full, so bad data in the last file still
  // leaves the existing files as they were.
  CMoveIntoPlace move(root.get(), staging.get());
  for (const Entry& e : entries) {
    if (!move.Move(e)) {
      move.RollBack();
      return ERROR_WRITE_FAULT;
    }
  }
  // Names are appended only on success; entries already in result->files are kept.
  if (result)
    for (const Entry& e : entries) result->files.push_back(FromUtf8(e.name));
  return ERROR_SUCCESS;
}

}  // namespace

// Turns a cabinet name into a relative path with single slashes: ".\Bin\\a.dll" becomes
// "Bin/a.dll". On false, out is left unchanged; it may be null when only the check is wanted.
bool NormaliseCabinetName(const std::string& name, std::string* out) {
  if (name.empty()) return false;
  std::string s = name;
  // Done first, so that the checks below need to know only one separator.
  std::replace(s.begin(), s.end(), '\\', '/');
  if (s[0] == '/') return false;  // absolute, also "\\server\share"
  if (s.size() >= 2 && s[1] == ':' &&
      ((s[0] >= 'A' && s[0] <= 'Z') || (s[0] >= 'a' && s[0] <= 'z')))
    return false;  // drive-qualified
  std::string result;
  for (const std::string& c : SplitPath(s)) {
    if (c.empty() || c == ".") continue;
    // Refused, not resolved: even "a/../b", which would stay inside the target, is rejected.
    if (c == "..") return false;
    result += (result.empty() ? "" : "/") + c;
  }
  // Names such as "." or "./" have no component left.
  if (result.empty()) return false;
  if (out) *out = result;
  return true;
}

// data may be null only when size is 0, and it must stay valid until the call returns.
LONG ExpandCabinetBytes(const void* data, std::size_t size, const std::wstring& targetFolder, CabinetResult* result,
                        const CabinetOptions& options) {
  if (!data && size) return ERROR_INVALID_PARAMETER;
  Context ctx;
  ctx.data = static_cast<const BYTE*>(data);
  ctx.size = size;
  // Gives an empty input a pointer that is not null; with size 0 its byte is never read.
  static const BYTE kEmpty = 0;
  if (!ctx.data) ctx.data = &kEmpty;
  return Expand(ctx, targetFolder, result, options);
}

// Expands the size bytes at offset within an open file. The descriptor is only borrowed, so the
// handle must stay open during the call.
LONG ExpandCabinet(const CFileHandle& file, std::uint64_t offset, std::uint64_t size, const std::wstring& targetFolder,
                   CabinetResult* result, const CabinetOptions& options) {
  if (!file.IsOpen()) return ERROR_FILE_NOT_FOUND;
  const std::uint64_t fileSize = file.Size();
  // Compared by subtraction because offset + size could overflow. In a file of 1000 bytes, offset
  // 900 leaves 100, so a size of 200 is refused.
  if (offset > fileSize || size > fileSize - offset ||
      offset > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max()))
    return ERROR_INVALID_DATA;
  Context ctx;
  ctx.inputFd = file.Descriptor();
  ctx.inputBase = static_cast<off_t>(offset);
  ctx.size = static_cast<std::size_t>(size);
  return Expand(ctx, targetFolder, result, options);
}

LONG ExpandCabinetFile(const std::wstring& cabinetPath, const std::wstring& targetFolder, CabinetResult* result,
                       const CabinetOptions& options) {
  CReadOnlyFile file;
  // Whatever the reason for the failed open, the caller sees ERROR_FILE_NOT_FOUND.
  if (file.Open(cabinetPath) != ERROR_SUCCESS) return ERROR_FILE_NOT_FOUND;
  return ExpandCabinet(file, 0, file.Size(), targetFolder, result, options);
}

}  // namespace platform
