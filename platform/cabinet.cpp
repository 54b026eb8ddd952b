#include "platform/cabinet.h"

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <random>

#include <fcntl.h>
#include <mspack.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/codepage.h"
#include "platform/fileutil.h"
#include "platform/strformat.h"

namespace platform {

namespace {

// ---------------------------------------------------------------------------
// An mspack_system over a cabinet in memory or in an open file, writing each
// expanded file to one descriptor prepared by the caller.

struct Context;

struct CabFile {
  enum Kind { Input, Output } kind;
  Context* ctx;
  off_t pos = 0;
};

struct Context {
  mspack_system sys;  // first member: libmspack hands back this pointer
  // Input: either memory or a descriptor.
  const BYTE* data = nullptr;
  std::size_t size = 0;
  int inputFd = -1;
  // Output of the current extraction.
  int outputFd = -1;
  bool writeFailed = false;
  std::uint64_t written = 0;
  std::uint64_t maxTotal = 0;
  bool limitHit = false;
};

Context* Ctx(mspack_system* self) { return reinterpret_cast<Context*>(self); }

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
  int total = 0;
  while (total < bytes) {
    ssize_t n = ::pread(ctx->inputFd, static_cast<char*>(buffer) + total, static_cast<std::size_t>(bytes - total), f->pos);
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
  if (ctx->maxTotal && ctx->written + static_cast<std::uint64_t>(bytes) > ctx->maxTotal) {
    ctx->limitHit = true;
    return -1;
  }
  int total = 0;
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
  f->pos += bytes;
  return bytes;
}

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
  if ((offset > 0 && base > std::numeric_limits<off_t>::max() - offset)) return -1;
  off_t target = base + offset;
  if (target < 0 || target > size) return -1;
  f->pos = target;
  return 0;
}

off_t SysTell(mspack_file* file) { return reinterpret_cast<CabFile*>(file)->pos; }

void SysMessage(mspack_file*, const char*, ...) {}

void* SysAlloc(mspack_system*, std::size_t bytes) { return std::malloc(bytes); }
void SysFree(void* ptr) { std::free(ptr); }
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
  explicit Fd(int fd = -1) : m_fd(fd) {}
  ~Fd() { Reset(); }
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

// Opens (creating when asked) the folder of the given components below root,
// never following a symbolic link. createdDirs collects the folders made.
Fd OpenFolder(int rootFd, const std::vector<std::string>& components, std::size_t count,
              std::vector<std::string>* createdDirs) {
  Fd current(::dup(rootFd));
  std::string rel;
  for (std::size_t i = 0; i < count && current.get() >= 0; ++i) {
    const std::string& c = components[i];
    rel += (rel.empty() ? "" : "/") + c;
    if (createdDirs) {
      if (::mkdirat(current.get(), c.c_str(), 0755) == 0) createdDirs->push_back(rel);
    }
    int next = ::openat(current.get(), c.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    current = Fd(next);
  }
  return current;
}

std::string TempName(std::mt19937_64& rng) {
  char buf[40];
  std::snprintf(buf, sizeof buf, ".VSK%016llx.TMP", static_cast<unsigned long long>(rng()));
  return buf;
}

struct Pending {
  std::vector<std::string> components;  // of the final name
  std::string tempName;                 // in the file's folder
};

void RemoveTemps(int rootFd, const std::vector<Pending>& pending) {
  for (const Pending& p : pending) {
    if (p.tempName.empty()) continue;
    Fd dir = OpenFolder(rootFd, p.components, p.components.size() - 1, nullptr);
    if (dir.get() >= 0) ::unlinkat(dir.get(), p.tempName.c_str(), 0);
  }
}

void RemoveCreatedDirs(int rootFd, const std::vector<std::string>& dirs) {
  for (auto it = dirs.rbegin(); it != dirs.rend(); ++it) {
    std::vector<std::string> parts = SplitPath(*it);
    Fd parent = OpenFolder(rootFd, parts, parts.size() - 1, nullptr);
    if (parent.get() >= 0) ::unlinkat(parent.get(), parts.back().c_str(), AT_REMOVEDIR);  // only when empty
  }
}

std::string CabinetNameToUtf8(const mscabd_file* file) {
  const char* raw = file->filename ? file->filename : "";
  if (file->attribs & MSCAB_ATTRIB_UTF_NAME) return raw;
  bool ascii = true;
  for (const char* p = raw; *p; ++p)
    if (static_cast<unsigned char>(*p) >= 0x80) ascii = false;
  if (ascii) return raw;
  return ToUtf8(AnsiToWide(raw));
}

LONG Expand(Context& ctx, const std::wstring& targetFolder, CabinetResult* result, const CabinetOptions& options) {
  ctx.maxTotal = options.maxTotalBytes;
  Fd root(::open(NativePath(targetFolder).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (root.get() < 0) return ERROR_PATH_NOT_FOUND;

  InitSystem(&ctx);
  mscab_decompressor* cabd = mspack_create_cab_decompressor(&ctx.sys);
  if (!cabd) return ERROR_NOT_ENOUGH_MEMORY;
  std::unique_ptr<mscab_decompressor, void (*)(mscab_decompressor*)> cabdGuard(cabd, mspack_destroy_cab_decompressor);
  cabd->set_param(cabd, MSCABD_PARAM_DECOMPBUF, 65536);
  cabd->set_param(cabd, MSCABD_PARAM_SALVAGE, 0);

  mscabd_cabinet* cab = cabd->open(cabd, kInputName);
  if (!cab) return ERROR_INVALID_DATA;
  auto closeCab = [&] { cabd->close(cabd, cab); };

  // Every name first: one refused name refuses the whole cabinet.
  std::vector<std::pair<mscabd_file*, std::string>> entries;
  for (mscabd_file* f = cab->files; f; f = f->next) {
    std::string utf8 = CabinetNameToUtf8(f);
    std::string normal;
    if (!NormaliseCabinetName(utf8, &normal)) {
      if (result) result->refusedName = FromUtf8(utf8);
      closeCab();
      return ERROR_BAD_PATHNAME;
    }
    entries.emplace_back(f, normal);
    if (options.maxFiles && entries.size() > options.maxFiles) {
      closeCab();
      return ERROR_FILE_CORRUPT;
    }
  }

  std::mt19937_64 rng(std::random_device{}());
  std::vector<Pending> pending;
  std::vector<std::string> createdDirs;
  LONG rc = ERROR_SUCCESS;
  for (auto& [file, name] : entries) {
    Pending p;
    p.components = SplitPath(name);
    Fd dir = OpenFolder(root.get(), p.components, p.components.size() - 1, &createdDirs);
    if (dir.get() < 0) {
      rc = ERROR_WRITE_FAULT;
      break;
    }
    Fd out;
    for (int attempt = 0; attempt < 16 && out.get() < 0; ++attempt) {
      p.tempName = TempName(rng);
      out = Fd(::openat(dir.get(), p.tempName.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
      if (out.get() < 0 && errno != EEXIST) break;
    }
    if (out.get() < 0) {
      rc = ERROR_WRITE_FAULT;
      break;
    }
    pending.push_back(p);
    const int outFd = out.Release();
    ctx.outputFd = outFd;
    ctx.writeFailed = false;
    int err = cabd->extract(cabd, file, kOutputName);
    ctx.outputFd = -1;
    const bool closeFailed = ::close(outFd) != 0;
    if (ctx.limitHit) {
      rc = ERROR_FILE_CORRUPT;
      break;
    }
    if (err != MSPACK_ERR_OK || closeFailed) {
      rc = (ctx.writeFailed || closeFailed) ? static_cast<LONG>(ERROR_WRITE_FAULT) : static_cast<LONG>(ERROR_INVALID_DATA);
      break;
    }
  }
  closeCab();

  if (rc == ERROR_SUCCESS) {
    for (std::size_t i = 0; i < pending.size(); ++i) {
      Pending& p = pending[i];
      Fd dir = OpenFolder(root.get(), p.components, p.components.size() - 1, nullptr);
      if (dir.get() < 0 || ::renameat(dir.get(), p.tempName.c_str(), dir.get(), p.components.back().c_str()) != 0) {
        rc = ERROR_WRITE_FAULT;
        RemoveTemps(root.get(), std::vector<Pending>(pending.begin() + static_cast<long>(i), pending.end()));
        return rc;
      }
      p.tempName.clear();
      if (result) result->files.push_back(FromUtf8(entries[i].second));
    }
    return ERROR_SUCCESS;
  }
  RemoveTemps(root.get(), pending);
  RemoveCreatedDirs(root.get(), createdDirs);
  return rc;
}

}  // namespace

bool NormaliseCabinetName(const std::string& name, std::string* out) {
  if (name.empty()) return false;
  std::string s = name;
  std::replace(s.begin(), s.end(), '\\', '/');
  if (s[0] == '/') return false;  // absolute, also "\\server\share"
  if (s.size() >= 2 && s[1] == ':' &&
      ((s[0] >= 'A' && s[0] <= 'Z') || (s[0] >= 'a' && s[0] <= 'z')))
    return false;  // drive-qualified
  std::string result;
  for (const std::string& c : SplitPath(s)) {
    if (c.empty() || c == ".") continue;
    if (c == "..") return false;
    result += (result.empty() ? "" : "/") + c;
  }
  if (result.empty()) return false;
  if (out) *out = result;
  return true;
}

LONG ExpandCabinetBytes(const void* data, std::size_t size, const std::wstring& targetFolder, CabinetResult* result,
                        const CabinetOptions& options) {
  if (!data && size) return ERROR_INVALID_PARAMETER;
  Context ctx;
  ctx.data = static_cast<const BYTE*>(data);
  ctx.size = size;
  static const BYTE kEmpty = 0;
  if (!ctx.data) ctx.data = &kEmpty;
  return Expand(ctx, targetFolder, result, options);
}

LONG ExpandCabinetFile(const std::wstring& cabinetPath, const std::wstring& targetFolder, CabinetResult* result,
                       const CabinetOptions& options) {
  Fd fd(::open(NativePath(cabinetPath).c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) return ERROR_FILE_NOT_FOUND;
  struct stat st;
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return ERROR_FILE_NOT_FOUND;
  Context ctx;
  ctx.inputFd = fd.get();
  ctx.size = static_cast<std::size_t>(st.st_size);
  return Expand(ctx, targetFolder, result, options);
}

}  // namespace platform
