/*
 * Remembers, module by module, what was delivered into a folder, so that an untouched module can
 * be recognised later without reading its delivered files. RecordModule combines the stats of the
 * delivered entries with hashes of the cache's copies, and Save writes them as the text that Text
 * builds. Load brings that text back through Parse, and Unchanged then holds the delivered folder,
 * the cache and the record against each other. Doubt counts as changed: a failed Load leaves a
 * record without modules, and Unchanged is false for a module that is not recorded.
 */
#include "platform/delivery_record.h"

#include <openssl/evp.h>
#include <sys/statfs.h>

#include <array>
#include <charconv>
#include <vector>

#include "platform/folder_compare.h"
#include "platform/folder_copy.h"
#include "platform/strformat.h"
#include "platform/temp_file.h"

namespace platform {
namespace {

// Parse compares this whole line, number included, so changing it makes Load reject the records
// already on disk.
constexpr std::string_view kMagic = "veska-delivery-record 1";
// 64 MiB, or 67108864 bytes; a larger record file is not loaded.
constexpr std::uint64_t kMaxRecordBytes = std::uint64_t{64} << 20;
constexpr int kMaxDepth = 64;

// Lower case is part of the format: digests are compared as text and IsHexDigest refuses capitals.
// The byte 0xAF becomes "af".
std::string Hex(const unsigned char* data, std::size_t size) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(size * 2);
  for (std::size_t i = 0; i < size; ++i) {
    out += kDigits[data[i] >> 4];
    out += kDigits[data[i] & 15];
  }
  return out;
}

std::string Sha256Hex(std::string_view text) {
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int length = 0;
  // A failed digest gives an empty string, which IsHexDigest would refuse in a file line.
  if (EVP_Digest(text.data(), text.size(), digest.data(), &length, EVP_sha256(), nullptr) != 1) return {};
  return Hex(digest.data(), length);
}

bool IsHexDigest(std::string_view s) {
  if (s.size() != 64) return false;
  for (char c : s)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

// A name as one token: bytes that would end it (spaces, line ends, other
// controls) and '%' as %XX.
std::string Escape(const std::wstring& name) {
  std::string out;
  // The bytes must be unsigned: as signed values the UTF-8 bytes from 0x80 up would be negative
  // and count as controls. "a b%" becomes "a%20b%25", and letters outside ASCII stay as they are.
  for (unsigned char c : ToUtf8(name)) {
    if (c <= 0x20 || c == '%' || c == 0x7f) {
      static const char kDigits[] = "0123456789ABCDEF";
      out += '%';
      out += kDigits[c >> 4];
      out += kDigits[c & 15];
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

// Only capitals are accepted, as Escape writes them, so "%7f" is refused where "%7F" is read.
int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool Unescape(std::string_view token, std::wstring* out) {
  std::string bytes;
  for (std::size_t i = 0; i < token.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(token[i]);
    if (c <= 0x20 || c == 0x7f) return false;
    if (c != '%') {
      bytes += static_cast<char>(c);
      continue;
    }
    // Two digits must follow the '%': in "%20" the test is 2 >= 3 and passes on, in "%2" it is 2
    // >= 2 and refuses.
    if (i + 2 >= token.size()) return false;
    const int hi = HexValue(token[i + 1]), lo = HexValue(token[i + 2]);
    if (hi < 0 || lo < 0) return false;
    const unsigned char value = static_cast<unsigned char>(hi * 16 + lo);
    // Only bytes that Escape would have escaped may appear so: "%41" for "A" is refused.
    if (!(value <= 0x20 || value == '%' || value == 0x7f)) return false;  // one spelling per name
    bytes += static_cast<char>(value);
    i += 2;
  }
  if (bytes.empty()) return false;
  *out = FromUtf8(bytes);
  return ToUtf8(*out) == bytes;  // a name that is not UTF-8 would not name the same entry
}

std::vector<std::string_view> Split(std::string_view line) {
  std::vector<std::string_view> tokens;
  std::size_t from = 0;
  // Every space ends a token, so "d  a" gives three, the middle one empty, and fails the count
  // checks in Parse. An empty line still gives one empty token, which is why Parse may read t[0]
  // unasked. The tokens are views and live only as long as the text.
  while (from <= line.size()) {
    const std::size_t space = line.find(' ', from);
    const std::size_t end = space == std::string_view::npos ? line.size() : space;
    tokens.push_back(line.substr(from, end - from));
    if (space == std::string_view::npos) break;
    from = space + 1;
  }
  return tokens;
}

template <class T>
bool Number(std::string_view token, T* out) {
  // Twenty characters hold the largest unsigned 64-bit value as well as the smallest signed one
  // with its '-'. "0" is accepted, "07" is not.
  if (token.empty() || token.size() > 20 || (token.size() > 1 && token[0] == '0') || token[0] == '+') return false;
  const auto [end, error] = std::from_chars(token.data(), token.data() + token.size(), *out);
  // A value out of T's range is reported as an error, and a token such as "12x" fails because its
  // end was not reached.
  return error == std::errc() && end == token.data() + token.size();
}

// A relative path below a module folder: names joined by '/', none of them
// empty, "." or "..".
bool IsRelativePath(const std::wstring& path) {
  // A leading, doubled or trailing '/' shows up as an empty name, so "/a", "a//b" and "a/" are all
  // refused. A path that passes cannot climb out of the module folder.
  std::size_t from = 0;
  for (;;) {
    const std::size_t slash = path.find(L'/', from);
    const std::wstring name = path.substr(from, slash == std::wstring::npos ? std::wstring::npos : slash - from);
    if (name.empty() || name == L"." || name == L"..") return false;
    if (slash == std::wstring::npos) return true;
    from = slash + 1;
  }
}

// Every entry below dir (files, folders and anything else) by its path
// relative to it, never through a link. False when a folder on the way
// cannot be opened or the tree is deeper than any module folder is.
bool EntriesBelow(const CDeliveryFolder& dir, const std::wstring& prefix, int depth,
                  std::map<std::wstring, CEntryStat>* out) {
  if (depth > kMaxDepth) return false;
  for (const std::wstring& name : dir.List()) {
    const CEntryStat stat = dir.Stat(name);
    if (stat.kind == CEntryStat::kMissing) return false;  // gone while looked at
    (*out)[prefix + name] = stat;
    // The folder itself was stored just above, so an empty folder also counts as an entry.
    if (stat.kind != CEntryStat::kFolder) continue;
    CDeliveryFolder sub;
    if (dir.OpenFolder(name, &sub) != ERROR_SUCCESS || !EntriesBelow(sub, prefix + name + L"/", depth + 1, out))
      return false;
  }
  return true;
}

bool EntriesOf(const CDeliveryFolder& parent, const std::wstring& id, std::map<std::wstring, CEntryStat>* out,
               CEntryStat* self = nullptr) {
  CDeliveryFolder module;
  if (parent.OpenFolder(id, &module) != ERROR_SUCCESS) return false;
  // Taken from the same descriptor whose entries are then walked, so both describe one folder.
  if (self) *self = module.Self();
  return EntriesBelow(module, L"", 0, out);
}

}  // namespace

CStatTrust StatTrustOf(const CDeliveryFolder& folder) {
  // SMB and FUSE: the times and numbers their clients show are made up
  // from what the server or daemon tells (a FUSE daemon may hand out new
  // inode numbers, SMB clients show change times the server keeps, with
  // its granularity): only size and modification time are compared there.
  struct statfs fs;
  // Both flags false is also the answer when the file system cannot be determined, which leaves
  // size and modification time to compare.
  if (!folder.IsOpen() || ::fstatfs(folder.Descriptor(), &fs) != 0 ||
      IsOwnerMappingFileSystem(static_cast<long>(fs.f_type)))
    return {};
  return {true, true};
}

std::wstring CDeliveryRecord::FileName(const std::wstring& folder) {
  // Hashing gives a name of fixed length without any '/' from the path. Only half of the digest is
  // used, but the folder line inside the record is compared as well, so a record of another folder
  // is not taken for this one.
  return FromUtf8(Sha256Hex(ToUtf8(folder)).substr(0, 32)) + L".record";
}

std::string CDeliveryRecord::Text() const {
  std::string text;
  text += kMagic;
  text += "\nfolder " + Escape(m_folder) + "\n";
  text += std::string("trust ") + (m_trust.changeTime ? "1" : "0") + " " + (m_trust.inode ? "1" : "0") + "\n";
  for (const auto& [id, entries] : m_modules) {
    text += "module " + Escape(id) + "\n";
    for (const auto& [path, e] : entries) {
      if (e.folder) {
        text += "d " + Escape(path) + "\n";
        continue;
      }
      // Eight tokens, the count Parse asks for. Escape keeps the path a single token: "bin/my
      // tool" is written as "bin/my%20tool".
      text += "f " + std::to_string(e.size) + " " + std::to_string(e.mtimeNs) + " " + std::to_string(e.ctimeNs) + " " +
              std::to_string(e.inode) + " " + std::to_string(e.device) + " " + e.sha256 + " " + Escape(path) + "\n";
    }
  }
  // The hash is computed before the line is appended, so it covers everything up to and including
  // the line end before "end".
  text += "end " + Sha256Hex(text) + "\n";
  return text;
}

bool CDeliveryRecord::Parse(std::string_view text, const std::wstring& folder, CDeliveryRecord* out) {
  if (!out) return false;
  *out = CDeliveryRecord(folder);
  // The checksum line closes the text: anything cut off or changed before it fails here.
  if (text.size() < 70 || text.back() != '\n') return false;
  // The minimum of 70 bytes is "end ", 64 digits and a line end, 69 together, plus at least one
  // byte of body. The search starts before the final line end and so finds the one that closes the
  // body.
  const std::size_t last = text.rfind('\n', text.size() - 2);
  if (last == std::string_view::npos) return false;
  const std::string_view body = text.substr(0, last + 1);
  // In a text of 169 bytes last is 99: the body is the first 100 bytes and end the 68 after them,
  // without the final line end.
  const std::string_view end = text.substr(last + 1, text.size() - last - 2);
  if (end.substr(0, 4) != "end " || end.substr(4) != Sha256Hex(body)) return false;

  // Filled aside, so that a refusal further down leaves *out as the empty record set at the start.
  CDeliveryRecord record(folder);
  std::size_t from = 0;
  int lineNo = 0;
  // Null until the first module line, which makes an entry line before it fall through to the
  // refusal.
  Module* module = nullptr;
  while (from < body.size()) {
    // The body ends with a line end, so this search always finds one.
    const std::size_t eol = body.find('\n', from);
    const std::string_view line = body.substr(from, eol - from);
    from = eol + 1;
    const std::vector<std::string_view> t = Split(line);
    std::wstring name;
    // The first three lines are known by position. Their continue goes on with the loop, past the
    // module and entry handling below.
    switch (lineNo++) {
      case 0:
        if (line != kMagic) return false;
        continue;
      case 1:
        if (t.size() != 2 || t[0] != "folder" || !Unescape(t[1], &name) || name != folder) return false;
        continue;
      case 2:
        if (t.size() != 3 || t[0] != "trust" || (t[1] != "0" && t[1] != "1") || (t[2] != "0" && t[2] != "1"))
          return false;
        record.m_trust = {t[1] == "1", t[2] == "1"};
        continue;
      default:
        break;
    }
    // IsRelativePath alone would allow "a/b", hence the separate test for '/'. A module listed
    // twice is refused.
    if (t[0] == "module" && t.size() == 2) {
      if (!Unescape(t[1], &name) || name.find(L'/') != std::wstring::npos || !IsRelativePath(name) ||
          record.m_modules.count(name))
        return false;
      module = &record.m_modules[name];
    } else if (t[0] == "d" && t.size() == 2 && module) {
      CRecordedEntry e;
      e.folder = true;
      // emplace reports false when the path was already in the module, so duplicates make the
      // whole text invalid.
      if (!Unescape(t[1], &name) || !IsRelativePath(name) || !module->emplace(name, e).second) return false;
    } else if (t[0] == "f" && t.size() == 8 && module) {
      CRecordedEntry e;
      if (!Number(t[1], &e.size) || !Number(t[2], &e.mtimeNs) || !Number(t[3], &e.ctimeNs) ||
          !Number(t[4], &e.inode) || !Number(t[5], &e.device) || !IsHexDigest(t[6]))
        return false;
      e.sha256 = std::string(t[6]);
      if (!Unescape(t[7], &name) || !IsRelativePath(name) || !module->emplace(name, e).second) return false;
    } else {
      return false;
    }
  }
  // The three head lines are required, modules are not: a record of an empty delivery is valid.
  if (lineNo < 3) return false;
  *out = std::move(record);
  return true;
}

bool CDeliveryRecord::Load(const std::wstring& recordsFolder, const std::wstring& folder, CStatTrust trust,
                           CDeliveryRecord* out) {
  if (!out) return false;
  *out = CDeliveryRecord(folder, trust);
  CDeliveryFolder records;
  std::string text;
  CDeliveryRecord read;
  // Each step needs the one before it. A record saved under other trust flags is dropped as well,
  // and *out stays empty with the flags that hold now.
  if (records.Open(recordsFolder) != ERROR_SUCCESS ||
      records.ReadFile(FileName(folder), kMaxRecordBytes, &text) != EFolderRead::kRead ||
      !Parse(text, folder, &read) || read.m_trust != trust)
    return false;
  *out = std::move(read);
  return true;
}

LONG CDeliveryRecord::Save(const std::wstring& recordsFolder) const {
  CDeliveryFolder records;
  if (const LONG code = records.Create(recordsFolder)) return code;
  // The temporary file is created in the records folder itself, where the final rename takes
  // place. An error before Commit leaves an earlier record under its name as it was.
  CTempFile temp;
  if (const LONG code = temp.Create(records, /*privateFile=*/true)) return code;
  const std::string text = Text();
  if (const LONG code = temp.Write(text.data(), text.size())) return code;
  // The rename replaces whatever has the name (a link itself, never what it points to).
  return temp.Commit(FileName(m_folder), true);
}

bool CDeliveryRecord::Unchanged(const CDeliveryFolder& folder, const CDeliveryFolder& cache, const std::wstring& id,
                                bool ownersMatter) const {
  const auto recorded = m_modules.find(id);
  if (recorded == m_modules.end()) return false;
  std::map<std::wstring, CEntryStat> delivered, cached;
  CEntryStat self;
  if (!EntriesOf(folder, id, &delivered, &self) || !EntriesOf(cache, id, &cached)) return false;
  if (ownersMatter && !self.ours) return false;
  const Module& entries = recorded->second;
  // Equal counts, together with every delivered path being found in both other maps below, prove
  // that the three sets of paths are the same. An added file already fails here.
  if (delivered.size() != entries.size() || cached.size() != entries.size()) return false;
  // The delivered entries by their stat first (no reading), the cache's
  // files by their content after.
  for (const auto& [path, stat] : delivered) {
    const auto it = entries.find(path);
    if (it == entries.end() || (ownersMatter && !stat.ours)) return false;
    const CRecordedEntry& e = it->second;
    const auto c = cached.find(path);
    if (c == cached.end()) return false;
    if (e.folder) {
      if (stat.kind != CEntryStat::kFolder || c->second.kind != CEntryStat::kFolder) return false;
      continue;
    }
    if (stat.kind != CEntryStat::kFile || c->second.kind != CEntryStat::kFile || stat.size != e.size ||
        c->second.size != e.size || stat.mtimeNs != e.mtimeNs)
      return false;
    // A program can set a file's modification time back but not its change time, so this notices a
    // rewrite of equal size with a restored time.
    if (m_trust.changeTime && stat.ctimeNs != e.ctimeNs) return false;
    // A file replaced by another through a rename has a different inode even when size and times
    // agree.
    if (m_trust.inode && (stat.inode != e.inode || stat.device != e.device)) return false;
  }
  CDeliveryFolder cacheModule;
  if (cache.OpenFolder(id, &cacheModule) != ERROR_SUCCESS) return false;
  for (const auto& [path, e] : entries) {
    std::string sha;
    // The cache copy is hashed, as its stats are not recorded. A file that cannot be hashed counts
    // as changed.
    if (!e.folder && (!FileSha256(cacheModule, path, e.size, &sha) || sha != e.sha256)) return false;
  }
  return true;
}

bool CDeliveryRecord::RecordModule(const CDeliveryFolder& folder, const CDeliveryFolder& cache, const std::wstring& id,
                                   const std::map<std::wstring, CEntryStat>* seen) {
  // Erased first, so a failure below leaves the module unrecorded and not with outdated entries.
  m_modules.erase(id);
  std::map<std::wstring, CEntryStat> listed, cached;
  if (!seen && !EntriesOf(folder, id, &listed)) return false;
  // With seen the caller's earlier stats are recorded and the delivered folder is not listed
  // again.
  const std::map<std::wstring, CEntryStat>& delivered = seen ? *seen : listed;
  if (!EntriesOf(cache, id, &cached) || delivered.size() != cached.size()) return false;
  CDeliveryFolder cacheModule;
  if (cache.OpenFolder(id, &cacheModule) != ERROR_SUCCESS) return false;
  Module entries;
  for (const auto& [path, stat] : delivered) {
    const auto c = cached.find(path);
    if (c == cached.end()) return false;
    CRecordedEntry e;
    if (stat.kind == CEntryStat::kFolder && c->second.kind == CEntryStat::kFolder) {
      e.folder = true;
    } else if (stat.kind == CEntryStat::kFile && c->second.kind == CEntryStat::kFile &&
               stat.size == c->second.size) {
      e.size = stat.size;
      e.mtimeNs = stat.mtimeNs;
      e.ctimeNs = stat.ctimeNs;
      e.inode = stat.inode;
      e.device = stat.device;
      // The hash comes from the cache's copy; the delivered file contributes its stat and is not
      // read.
      if (!FileSha256(cacheModule, path, e.size, &e.sha256)) return false;
    } else {
      // Links, devices and the like, or entries whose kind or size differs between the two
      // folders, cannot be recorded.
      return false;
    }
    entries.emplace(path, std::move(e));
  }
  // Stored only after every entry has passed, so a module is recorded whole or not at all.
  m_modules[id] = std::move(entries);
  return true;
}

// Makes this record agree with from for one module, which includes forgetting it when from does
// not have it. The trust flags are not taken over.
void CDeliveryRecord::CopyModule(const CDeliveryRecord& from, const std::wstring& id) {
  const auto it = from.m_modules.find(id);
  if (it == from.m_modules.end()) {
    m_modules.erase(id);
  } else {
    m_modules[id] = it->second;
  }
}

}  // namespace platform
