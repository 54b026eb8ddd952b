/*
 * Reads and writes the state of staged delivery as text values of one settings file, with the kept
 * tables as files in a folder beside it. All access goes through read and write, so a missing
 * settings path gives defaults and refused writes throughout. RecordGeneration turns a table into
 * a numbered generation and drops those that KeptNumbers no longer lists. SetFolder and RecordHeld
 * tie delivery folders to these numbers, and KeptNumbers reads those ties back. Values that cannot
 * be parsed fall back to a default or to "unknown".
 */
#include "manager/distribution/delivery_rings.h"

#include <algorithm>
#include <exception>
#include <set>
#include <string_view>

#include <QCryptographicHash>
#include <QFile>
#include <QString>

#include "common/base/kova_app.h"
#include "common/base/settings.h"
#include "manager/updateinfo/distribution_info_reader.h"
#include "platform/codepage.h"
#include "platform/fileutil.h"
#include "platform/profile.h"
#include "platform/shared_files.h"
#include "platform/temp_file.h"
#include "platform/strformat.h"

namespace {

constexpr const wchar_t* kRingsSection = L"RINGS";
constexpr const wchar_t* kGenerationsSection = L"GENERATIONS";
constexpr const wchar_t* kGenerationsFolder = L"Generations";
constexpr DWORD kValueChars = 32768;
// 64 MiB, the limit ReadTable hands to ReadWholeFile.
constexpr std::uint64_t kMaxTableBytes = 64ull * 1024 * 1024;

// Gives -1 for whatever is not 1 to 18 decimal digits, a sign or a space included. Eighteen digits
// fit into 64 bits, so stoll cannot throw here. Callers turn the -1 into their own default.
std::int64_t ToNumber(const std::wstring& text) {
  if (text.empty() || text.size() > 18 || text.find_first_not_of(L"0123456789") != std::wstring::npos) return -1;
  return std::stoll(text);
}

// Returns at least one part: an empty text gives one empty part. With maxParts the last part takes
// the rest, separators included, so "a|b|c" split into 2 gives "a" and "b|c".
std::vector<std::wstring> Split(const std::wstring& text, wchar_t separator, std::size_t maxParts = 0) {
  std::vector<std::wstring> parts;
  std::size_t start = 0;
  for (;;) {
    const std::size_t at = maxParts && parts.size() + 1 == maxParts ? std::wstring::npos : text.find(separator, start);
    parts.push_back(text.substr(start, at == std::wstring::npos ? std::wstring::npos : at - start));
    if (at == std::wstring::npos) return parts;
    start = at + 1;
  }
}

std::wstring Text(std::int64_t n) { return std::to_wstring(n); }

// "ring|generation|since|pinned|path" (the path last: it may hold '|').
std::wstring FolderRecord(const CFolderRing& r, const std::wstring& path) {
  return std::wstring(r.pilot ? L"pilot" : L"broad") + L"|" + Text(r.generation) + L"|" + Text(r.since) + L"|" +
         (r.pinned ? L"1" : L"0") + L"|" + path;
}

bool ParseFolderRecord(const std::wstring& text, CFolderRing* r, std::wstring* path) {
  const std::vector<std::wstring> parts = Split(text, L'|', 5);
  // An empty slot reads as "" and gives a single part, so it is reported as not used.
  if (parts.size() != 5) return false;
  r->pilot = parts[0] == L"pilot";
  // A number that cannot be read becomes 0, which stands for an unknown generation.
  r->generation = static_cast<int>(std::max<std::int64_t>(0, ToNumber(parts[1])));
  r->since = std::max<std::int64_t>(0, ToNumber(parts[2]));
  r->pinned = parts[3] == L"1";
  *path = parts[4];
  return true;
}

// Adds the files below folder to hash, going down into subfolders. The names are sorted first,
// because the digest must not depend on the order in which the file system lists them. A subfolder
// without files adds nothing. Anything that is neither a real folder nor a readable regular file
// clears ok, and the digest must then not be used.
void HashFolder(const std::wstring& folder, const std::wstring& relative, QCryptographicHash* hash, bool* ok) {
  std::vector<std::wstring> names = platform::ListFolder(folder);
  std::sort(names.begin(), names.end());
  for (const std::wstring& name : names) {
    const std::wstring path = platform::JoinPath(folder, name);
    const std::wstring rel = relative.empty() ? name : relative + L"/" + name;
    if (platform::IsRealFolder(path)) {
      HashFolder(path, rel, hash, ok);
      continue;
    }
    QFile file(QString::fromStdWString(path));
    if (!platform::IsRegularFile(path) || !file.open(QIODevice::ReadOnly)) {
      *ok = false;
      return;
    }
    // Name and size go in before the content, so that bytes cannot move between a name and a
    // content unnoticed. A file a.bin of 3 bytes adds "a.bin", a newline, "3", a newline and then
    // its 3 bytes.
    const QByteArray head = QString::fromStdWString(rel + L"\n" + Text(file.size()) + L"\n").toUtf8();
    hash->addData(head);
    if (!hash->addData(&file)) {
      *ok = false;
      return;
    }
  }
}

// The text between open and close in line, or false.
bool Between(std::string_view line, std::string_view open, std::string_view close, std::string* out) {
  const std::size_t a = line.find(open);
  if (a == std::string_view::npos) return false;
  const std::size_t b = line.find(close, a + open.size());
  if (b == std::string_view::npos) return false;
  out->assign(line.substr(a + open.size(), b - a - open.size()));
  return true;
}

}  // namespace

// Goes through the table line by line instead of parsing XML, which works because the layout is
// fixed. ReadModuleIds decides first whether the table has that layout.
std::vector<CTableModule> TableModules(const std::string& table) {
  std::vector<CTableModule> out;
  std::vector<std::uint64_t> ids;
  if (!distribution_info::ReadModuleIds(std::string_view(table), &ids)) return out;
  std::size_t start = 0;
  while (start < table.size()) {
    std::size_t end = table.find("\r\n", start);
    if (end == std::string::npos) end = table.size();
    const std::string_view line(table.data() + start, end - start);
    // After a last line without a line end this lies beyond the table's size, and the loop ends.
    start = end + 2;
    std::string text;
    // This line opens a new module, and the fields that follow belong to the last one opened.
    // Lines before the first module are passed over.
    if (line.rfind("\t<NorrelModule ", 0) == 0) {
      out.emplace_back();
    } else if (out.empty()) {
      continue;
    } else if (Between(line, "<id>", "</id>", &text)) {
      out.back().id = platform::AnsiToWide(text);
    } else if (Between(line, "<updateInfoKey>", "</updateInfoKey>", &text)) {
      out.back().key = platform::AnsiToWide(text);
    } else if (Between(line, "<name>", "</name>", &text)) {
      // Once a version is set, later targets of the same module do not change it.
      out.back().name = platform::AnsiToWide(text);
    } else if (out.back().version.empty() && line.rfind("\t\t<target ", 0) == 0 &&
               Between(line, "\" version=\"", "\"", &text)) {
      out.back().version = platform::AnsiToWide(text);
    }
  }
  return out;
}

// Without the application object, or when it throws, m_file stays empty. Reads then give empty
// values and writes fail, so nothing is halted, pinned or pilot.
CDeliveryRings::CDeliveryRings() {
  CKOVAApp* app = CKOVAApp::Current();
  if (!app) return;
  try {
    app->GetManagerSettingsFilePath(m_file);
  } catch (const std::exception&) {
    m_file.clear();
  }
}

CDeliveryRings::CDeliveryRings(std::wstring settingsFile) : m_file(std::move(settingsFile)) {}

std::wstring CDeliveryRings::read(const wchar_t* section, const std::wstring& key) const {
  if (m_file.empty()) return {};
  std::wstring buffer(kValueChars, L'\0');
  const DWORD n = GetPrivateProfileStringW(section, key.c_str(), L"", buffer.data(), kValueChars, m_file.c_str());
  buffer.resize(n);
  return buffer;
}

// An empty value removes the key, since WritePrivateProfileStringW deletes a key whose value is
// null.
bool CDeliveryRings::write(const wchar_t* section, const std::wstring& key, const std::wstring& value) const {
  if (m_file.empty()) return false;
  // Looked up before the write, because the write itself creates the file and the question could
  // not be answered afterwards.
  const bool existed = platform::FileExists(m_file);
  // As the folders' list does: the machine folder is made when it is missing.
  if (!existed && !CreateDirectories(platform::FolderOf(m_file))) return false;
  if (!WritePrivateProfileStringW(section, key.c_str(), value.empty() ? nullptr : value.c_str(), m_file.c_str()))
    return false;
  // Created now: only the administrators may read or change it.
  if (!existed) platform::RestrictToAdminGroup(m_file);
  return true;
}

// A missing or unreadable value gives 3, "1" is raised to 2 and "5000" is lowered to 1000.
DWORD CDeliveryRings::KeepGenerations() const {
  const std::int64_t n = ToNumber(read(kRingsSection, L"KeepGenerations"));
  if (n < 0) return kDefaultKeepGenerations;
  return static_cast<DWORD>(std::clamp<std::int64_t>(n, kMinKeepGenerations, 1000));
}

// Unset gives 24 * 3600 = 86400 seconds, and "0" gives no soak at all. The cap of 100000 hours
// applies before the multiplication.
std::int64_t CDeliveryRings::SoakSeconds() const {
  const std::int64_t n = ToNumber(read(kRingsSection, L"SoakHours"));
  return (n < 0 ? kDefaultSoakHours : std::min<std::int64_t>(n, 100000)) * 3600;
}

bool CDeliveryRings::IsHalted(std::int64_t* since) const {
  const bool halted = read(kRingsSection, L"Halted") == L"1";
  if (since) *since = halted ? std::max<std::int64_t>(0, ToNumber(read(kRingsSection, L"HaltedSince"))) : 0;
  return halted;
}

// When halting, the time is written before the switch, so a failure in between leaves no halt
// without its time. When lifting the halt, the switch goes first for the same reason.
bool CDeliveryRings::SetHalted(bool halted, std::int64_t now) {
  if (!halted) return write(kRingsSection, L"Halted", L"") && write(kRingsSection, L"HaltedSince", L"");
  return write(kRingsSection, L"HaltedSince", Text(now)) && write(kRingsSection, L"Halted", L"1");
}

// Sorted and without duplicates, as the binary search in KeptNumbers needs it. "3,1,x,3" gives 1
// and 3, and an empty value gives an empty list.
std::vector<int> CDeliveryRings::keptList() const {
  std::vector<int> out;
  for (const std::wstring& part : Split(read(kGenerationsSection, L"Kept"), L',')) {
    const std::int64_t n = ToNumber(part);
    if (n > 0 && n < 1000000000) out.push_back(static_cast<int>(n));
  }
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

// The record reads "time|id:fingerprint,id:fingerprint". A missing record has no '|' and gives
// false. out may be null when just the existence matters.
bool CDeliveryRings::FindGeneration(int number, CGeneration* out) const {
  if (number <= 0) return false;
  const std::wstring record = read(kGenerationsSection, L"G" + Text(number));
  const std::vector<std::wstring> parts = Split(record, L'|', 2);
  if (parts.size() != 2) return false;
  CGeneration g;
  g.number = number;
  g.time = std::max<std::int64_t>(0, ToNumber(parts[0]));
  // A generation without modules is stored as "time|". Splitting that empty rest would add a
  // module with an empty id.
  if (!parts[1].empty()) {
    for (const std::wstring& module : Split(parts[1], L',')) {
      const std::vector<std::wstring> idAndPrint = Split(module, L':', 2);
      g.ids.push_back(idAndPrint[0]);
      // Both lists grow together, even when a fingerprint is missing, because RecordGeneration
      // reads them with the same index.
      g.fingerprints.push_back(idAndPrint.size() > 1 ? idAndPrint[1] : std::wstring());
    }
  }
  if (out) *out = std::move(g);
  return true;
}

std::vector<CGeneration> CDeliveryRings::Generations() const {
  std::vector<CGeneration> out;
  for (int n : keptList()) {
    CGeneration g;
    if (FindGeneration(n, &g)) out.push_back(std::move(g));
  }
  return out;
}

int CDeliveryRings::NewestGeneration() const {
  const std::int64_t n = ToNumber(read(kGenerationsSection, L"Newest"));
  return n > 0 && n < 1000000000 ? static_cast<int>(n) : 0;
}

std::wstring CDeliveryRings::generationsFolder() const {
  if (m_file.empty()) return {};
  return platform::JoinPath(platform::FolderOf(m_file), kGenerationsFolder);
}

std::wstring CDeliveryRings::TablePath(int number) const {
  const std::wstring folder = generationsFolder();
  if (folder.empty() || number <= 0) return {};
  return platform::JoinPath(folder, Text(number) + L".tbl");
}

bool CDeliveryRings::ReadTable(int number, std::string* out) const {
  std::vector<std::uint8_t> bytes;
  const std::wstring path = TablePath(number);
  if (path.empty() || !platform::IsRegularFile(path) || !platform::ReadWholeFile(path, &bytes, kMaxTableBytes))
    return false;
  out->assign(bytes.begin(), bytes.end());
  return true;
}

// With the kept list 1,2,3,4,5 and KeepGenerations 3, the loop starts at index 2 and takes 3, 4
// and 5. A folder that holds 1 adds 1. The result is in ascending order, which RecordGeneration
// needs for its binary search.
std::vector<int> CDeliveryRings::KeptNumbers(const std::vector<std::wstring>& folders) const {
  std::set<int> kept;
  std::vector<int> list = keptList();
  const std::size_t keep = KeepGenerations();
  for (std::size_t i = list.size() > keep ? list.size() - keep : 0; i < list.size(); ++i) kept.insert(list[i]);
  for (const std::wstring& folder : folders) {
    const CFolderRing r = Folder(folder);
    if (r.generation > 0 && std::binary_search(list.begin(), list.end(), r.generation)) kept.insert(r.generation);
  }
  return {kept.begin(), kept.end()};
}

int CDeliveryRings::RecordGeneration(const std::string& table, const std::vector<std::wstring>& ids,
                                     const std::wstring& cacheFolder, std::int64_t now,
                                     const std::vector<std::wstring>& folders) {
  if (m_file.empty()) return 0;
  const int newest = NewestGeneration();
  std::string newestTable;
  // The same bytes as the newest table make no new generation, so repeated runs without changes do
  // not push older generations out.
  if (newest > 0 && FindGeneration(newest, nullptr) && ReadTable(newest, &newestTable) && newestTable == table)
    return newest;
  CGeneration before;
  // When there is no such record, before stays empty and the fingerprints below are computed anew.
  FindGeneration(newest, &before);
  const int number = newest + 1;
  const std::wstring folder = generationsFolder();
  if (!platform::FolderExists(folder) && !platform::CreateFolder(folder)) return 0;
  const std::wstring path = TablePath(number);
  // The table is in place before a record names it, so a failure here leaves no record without a
  // table.
  if (!platform::WriteFileAtomically(path, table.data(), table.size())) return 0;
  platform::RestrictToAdminGroup(path);
  std::wstring modules;
  for (const std::wstring& id : ids) {
    // A module's files never change under its id: an earlier fingerprint stands.
    std::wstring print;
    for (std::size_t i = 0; i < before.ids.size(); ++i) {
      if (before.ids[i] == id) print = before.fingerprints[i];
    }
    // Reached for modules new to this generation, and for those whose earlier fingerprint came out
    // empty because their folder could not be read.
    if (print.empty()) print = Fingerprint(platform::JoinPath(cacheFolder, id));
    modules += (modules.empty() ? L"" : L",") + id + L":" + print;
  }
  std::vector<int> list = keptList();
  list.push_back(number);
  std::wstring kept;
  for (int n : list) kept += (kept.empty() ? L"" : L",") + Text(n);
  // The number in Newest is written last. If a write before it fails, the next run still sees the
  // old number and uses this one again.
  if (!write(kGenerationsSection, L"G" + Text(number), Text(now) + L"|" + modules) ||
      !write(kGenerationsSection, L"Kept", kept) || !write(kGenerationsSection, L"Newest", Text(number)))
    return 0;
  // What is no longer kept goes: its record, then its table.
  const std::vector<int> stay = KeptNumbers(folders);
  std::wstring left;
  for (int n : list) {
    if (std::binary_search(stay.begin(), stay.end(), n)) {
      left += (left.empty() ? L"" : L",") + Text(n);
      continue;
    }
    // The record goes before its table, so that an interruption between the two does not leave a
    // record whose table is gone.
    write(kGenerationsSection, L"G" + Text(n), L"");
    platform::DeleteFileW(TablePath(n));
  }
  if (left != kept) write(kGenerationsSection, L"Kept", left);
  return number;
}

// A folder without a record gets the defaults: broad, not pinned and holding no known generation.
CFolderRing CDeliveryRings::Folder(const std::wstring& path) const {
  for (int slot = 1; slot <= 5; ++slot) {
    CFolderRing r;
    std::wstring stored;
    if (ParseFolderRecord(read(kRingsSection, L"Folder" + Text(slot)), &r, &stored) && stored == path) return r;
  }
  return {};
}

// Path keeps the slot it already has. Otherwise it takes the first slot that is empty or belongs
// to a folder no longer configured. The free slot is used after the whole search, so path does not
// get a second record. False when no slot is left.
bool CDeliveryRings::SetFolder(const std::wstring& path, const CFolderRing& ring,
                               const std::vector<std::wstring>& folders) {
  int free = 0;
  for (int slot = 1; slot <= 5; ++slot) {
    CFolderRing r;
    std::wstring stored;
    const bool used = ParseFolderRecord(read(kRingsSection, L"Folder" + Text(slot)), &r, &stored);
    if (used && stored == path) return write(kRingsSection, L"Folder" + Text(slot), FolderRecord(ring, path));
    if (!free && (!used || std::find(folders.begin(), folders.end(), stored) == folders.end())) free = slot;
  }
  return free && write(kRingsSection, L"Folder" + Text(free), FolderRecord(ring, path));
}

// Starts from the stored record, so pilot and pinned survive. Holding the same generation again
// leaves since alone: a folder that got generation 7 yesterday and gets 7 again today keeps
// yesterday's time, and its soak does not start over.
void CDeliveryRings::RecordHeld(const std::wstring& path, int generation, std::int64_t now,
                                const std::vector<std::wstring>& folders) {
  CFolderRing r = Folder(path);
  if (r.generation == generation && (generation == 0 || r.since > 0)) return;
  r.generation = generation;
  r.since = generation > 0 ? now : 0;
  SetFolder(path, r, folders);
}

bool CDeliveryRings::AnyPilot(const std::vector<std::wstring>& folders) const {
  return std::any_of(folders.begin(), folders.end(), [&](const std::wstring& f) { return Folder(f).pilot; });
}

// The result is 64 hex digits. One entry that cannot be read makes it empty, so that a partial
// digest is not taken for the module's fingerprint.
std::wstring CDeliveryRings::Fingerprint(const std::wstring& moduleFolder) {
  if (!platform::IsRealFolder(moduleFolder)) return {};
  QCryptographicHash hash(QCryptographicHash::Sha256);
  bool ok = true;
  HashFolder(moduleFolder, L"", &hash, &ok);
  if (!ok) return {};
  return QString::fromLatin1(hash.result().toHex()).toStdWString();
}
