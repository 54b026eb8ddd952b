/*
 * Fills update module elements and their target entries from XML nodes, and converts their ids,
 * sizes, times and addresses between text and typed values. A caller makes one atoms object for a
 * document and passes it to each parse; ParseModule then walks the node's children once and picks
 * a reader by comparing name pointers. That atoms object also carries two caches, one of decoded
 * attribute texts and one of split URL templates, so repeated values share storage across modules.
 * Addresses stay as a shared template plus an argument and are joined only when read. Atoms must
 * come from the same document as the nodes, or no name will match.
 */
#include "common/updateinfo/update_info_element.h"

#include <cerrno>
#include <climits>
#include <ctime>
#include <cstring>
#include <cwchar>
#include <cwctype>

#include "common/updateinfo/module_marks.h"
#include "common/updateinfo/url_type_map.h"
#include "platform/codepage.h"
#include "platform/local_time.h"
#include "platform/registry.h"
#include "platform/strformat.h"

// Null, or text that does not start with a number, gives 0. Text after the number is ignored, a
// value too large gives the largest 64-bit number, and a minus sign wraps as wcstoull does.
std::uint64_t ReadUnsigned64(const wchar_t* text, int base) {
  if (!text) return 0;
  // The common text, nothing but digits short enough not to overflow, is
  // read here; everything else (white space, signs, prefixes, trailing text,
  // overflow) is left to wcstoull.
  if (base == 16 || base == 10) {
    // Sixteen hex digits fill 64 bits exactly. Nineteen decimal digits reach at most
    // 9999999999999999999, below the limit of 18446744073709551615, while twenty could pass it.
    const std::size_t maxDigits = base == 16 ? 16 : 19;
    std::uint64_t v = 0;
    std::size_t n = 0;
    // The loop may take one digit more than allowed. That makes n exceed maxDigits, so the
    // possibly wrapped v is dropped and wcstoull reads the text again.
    for (; n <= maxDigits; ++n) {
      const wchar_t c = text[n];
      unsigned digit;
      if (c >= L'0' && c <= L'9') {
        digit = static_cast<unsigned>(c - L'0');
      } else if (base == 16 && c >= L'a' && c <= L'f') {
        digit = static_cast<unsigned>(c - L'a' + 10);
      } else if (base == 16 && c >= L'A' && c <= L'F') {
        digit = static_cast<unsigned>(c - L'A' + 10);
      } else {
        break;
      }
      v = v * static_cast<unsigned>(base) + digit;
    }
    // The digits must run to the terminator. In base 16, "1F" returns 31 here, but "0x1F" stops at
    // the x with n at 1 and goes on to wcstoull, which accepts the prefix.
    if (n > 0 && n <= maxDigits && text[n] == L'\0') return v;
  }
  // wcstoull sets errno on overflow; restoring it keeps this function free of side effects for its
  // callers.
  const int saved = errno;
  unsigned long long v = std::wcstoull(text, nullptr, base);
  errno = saved;
  return static_cast<std::uint64_t>(v);
}

namespace {

// Null means "leave the field as it is"; an empty string does clear it.
inline void Assign(std::wstring& field, const wchar_t* value) {
  if (value) field = value;
}

bool IsDigit(wchar_t c) { return c >= L'0' && c <= L'9'; }

// FormatLastWriteTime recognises this text and writes the same layout by hand, so a change here
// needs the same change there.
constexpr const wchar_t* kDefaultTimeFormat = L"%Y.%m.%d %H:%M";

// iswspace, without the locale call for printable ASCII.
inline bool IsSpace(wchar_t c) {
  if (c > L' ' && c < 0x7f) return false;
  if (c == L' ' || (c >= L'\t' && c <= L'\r')) return true;
  return std::iswspace(static_cast<wint_t>(c)) != 0;
}

// One "%d" of swscanf: optional white space, an optional sign, decimal digits.
// Values beyond int saturate (they fail the range checks afterwards).
bool ScanInt(const wchar_t*& p, int* out) {
  while (*p && IsSpace(*p)) ++p;
  bool negative = false;
  if (*p == L'+' || *p == L'-') {
    negative = *p == L'-';
    ++p;
  }
  // On failure p has already moved past the white space and the sign, so a caller cannot retry
  // from the same place.
  if (!IsDigit(*p)) return false;
  long long v = 0;
  while (IsDigit(*p)) {
    // Once v reaches INT_MAX it stops growing, so long long cannot overflow, but the remaining
    // digits are still consumed to leave p after the number.
    if (v < INT_MAX) v = v * 10 + (*p - L'0');
    ++p;
  }
  if (v > INT_MAX) v = INT_MAX;
  *out = static_cast<int>(negative ? -v : v);
  return true;
}

bool ScanLiteral(const wchar_t*& p, wchar_t c) {
  if (*p != c) return false;
  ++p;
  return true;
}

}  // namespace

// ---------------------------------------------------------------------------
// Target entries

void CUpdateInfoTargetElement::SetType(const wchar_t* type) { m_type.Assign(type); }
void CUpdateInfoTargetElement::SetFolder(const wchar_t* folder) { m_folder.Assign(folder); }
void CUpdateInfoTargetElement::SetName(const wchar_t* name) { m_name.Assign(name); }
void CUpdateInfoTargetElement::SetVersion(const wchar_t* version) { m_version.Assign(version); }
void CUpdateInfoTargetElement::SetTimestamp(const wchar_t* timestamp) { m_timestamp.Assign(timestamp); }

// Returns the entry holding raw, or the free slot where it belongs. The table must not be empty
// and must keep a free slot, otherwise the probe for an absent value would not end; Attribute sees
// to both.
CUpdateInfoTextCache::Entry& CUpdateInfoTextCache::Find(std::string_view raw) {
  // The length and the first and last 8 bytes (fewer for short values) make
  // the hash; equal values are found by comparing the bytes.
  std::uint64_t head = 0, tail = 0;
  std::memcpy(&head, raw.data(), raw.size() < 8 ? raw.size() : 8);
  // For a 12-byte value head covers bytes 0 to 7 and tail bytes 4 to 11. Values longer than 16
  // bytes that differ only in the middle hash alike and are told apart by memcmp.
  if (raw.size() > 8) std::memcpy(&tail, raw.data() + raw.size() - 8, 8);
  std::uint64_t hash = head ^ (tail * 0x9E3779B97F4A7C15ull) ^ raw.size();
  hash ^= hash >> 33;  // every input bit reaches the low bits
  hash *= 0xFF51AFD7ED558CCDull;
  hash ^= hash >> 33;
  // The mask works as a modulo because the size is a power of two: Grow starts at 64 and doubles.
  const std::size_t mask = m_entries.size() - 1;
  for (std::size_t i = static_cast<std::size_t>(hash) & mask;; i = (i + 1) & mask) {
    Entry& e = m_entries[i];
    if (!e.used || (e.length == raw.size() && std::memcmp(e.bytes, raw.data(), raw.size()) == 0)) return e;
  }
}

// Every used entry is hashed again, since its slot depends on the table size. References and
// indexes into m_entries are invalid afterwards.
void CUpdateInfoTextCache::Grow() {
  for (std::size_t& last : m_last) last = 0;  // the entries move
  std::vector<Entry> old(m_entries.empty() ? 64 : m_entries.size() * 2);
  old.swap(m_entries);
  for (Entry& e : old) {
    if (e.used) Find(std::string_view(e.bytes, e.length)) = std::move(e);
  }
}

// Gives the trimmed wide text of a raw attribute value, sharing one string between equal values.
// Returns false and leaves out alone when the value is blank. The field number selects a memory of
// the last hit, which skips hashing when neighbouring modules repeat a value: 0 is the module's
// type, 1 to 5 are the target fields.
bool CUpdateInfoTextCache::Attribute(std::string_view raw, CSharedText& out, unsigned field) {
  const bool keep = raw.size() <= kMaxBytes;
  if (keep) {
    if (m_entries.empty()) Grow();
    // Holds the slot index plus one, so that 0 can mean that nothing is remembered.
    std::size_t& last = m_last[field];
    const Entry* e = last ? &m_entries[last - 1] : nullptr;
    if (!e || e->length != raw.size() || std::memcmp(e->bytes, raw.data(), raw.size()) != 0) {
      e = &Find(raw);
      // A free slot is not remembered, because a later insert or Grow could give it to another
      // value.
      last = e->used ? static_cast<std::size_t>(e - m_entries.data()) + 1 : 0;
    }
    if (e->used) {
      // Blank values are cached too, as an empty text, so they are not decoded again.
      if (e->text.IsEmpty()) return false;
      out = e->text;
      return true;
    }
  }
  std::wstring text;
  const bool found = CTvsXmlDocument::DecodeAttribute(raw, text);
  CSharedText shared = found ? CSharedText(text) : CSharedText();
  // A value that is too long, or that arrives when the cache is full, is still decoded and
  // returned, just not kept.
  if (keep && m_count < kMaxTexts) {
    // Keeps the table at most half full: with 64 slots the 33rd text makes 66 > 64 and doubles it.
    // Growing moves the entries, which is why the slot is looked up again below.
    if ((m_count + 1) * 2 > m_entries.size()) Grow();
    Entry& e = Find(raw);
    e.text = shared;
    e.length = static_cast<std::uint8_t>(raw.size());
    e.used = true;
    // The entry keeps its own copy of the bytes, so it does not depend on the document's buffer.
    std::memcpy(e.bytes, raw.data(), raw.size());
    ++m_count;
  }
  if (!found) return false;
  out = std::move(shared);
  return true;
}

// GetAtom creates names the document does not contain, so the atoms are not null and simply match
// no node or attribute.
CUpdateInfoTargetAtoms::CUpdateInfoTargetAtoms(CTvsXmlDocument& document)
    : target(document.GetAtom(std::string_view("target"))),
      type(document.GetAtom(std::string_view("type"))),
      folder(document.GetAtom(std::string_view("folder"))),
      name(document.GetAtom(std::string_view("name"))),
      version(document.GetAtom(std::string_view("version"))),
      timestamp(document.GetAtom(std::string_view("timestamp"))) {}

// Looks up all six names on each call; for many nodes of one document, build the atoms once and
// use the other overload.
int CUpdateInfoTargetElement::ParseFromNode(CTvsXmlDocument* document, const CTvsXmlNode* node) {
  if (!document || !node) return kUpdateInfoMissingArgument;
  return ParseFromNode(CUpdateInfoTargetAtoms(*document), node);
}

int CUpdateInfoTargetElement::ParseFromNode(const CUpdateInfoTargetAtoms& atoms, const CTvsXmlNode* node) {
  if (!node || node->GetName() != atoms.target) return kUpdateInfoMissingArgument;
  // Each field becomes the trimmed attribute, or empty when it is absent or
  // blank. One pass over the attributes; the first of a name counts.
  CSharedText* const fields[] = {&m_type, &m_folder, &m_name, &m_version, &m_timestamp};
  // Must stay in the same order as fields, since one index serves both arrays and the bits of
  // found.
  const CTvsAtom names[] = {atoms.type, atoms.folder, atoms.name, atoms.version, atoms.timestamp};
  unsigned found = 0;
  for (const CTvsXmlAttribute* a = node->GetFirstAttribute(); a; a = a->next) {
    for (unsigned i = 0; i < 5; ++i) {
      if (a->name != names[i]) continue;
      // The slot number is i + 1 because slot 0 of the text cache belongs to the module's own type
      // attribute.
      if (!(found & (1u << i)) && !atoms.texts.Attribute(a->View(), *fields[i], i + 1)) fields[i]->Clear();
      found |= 1u << i;
      break;
    }
  }
  // Attributes that were not seen clear their field, so an object that is parsed into again keeps
  // nothing from the earlier node.
  for (unsigned i = 0; i < 5; ++i) {
    if (!(found & (1u << i))) fields[i]->Clear();
  }
  return kUpdateInfoOk;
}

// ---------------------------------------------------------------------------
// Addresses

void CTypedAddress::SetText(const wchar_t* text) {
  if (text) SetText(std::wstring(text));
}

// Plain text replaces the whole address; the template must go, or Get would wrap the text in it.
void CTypedAddress::SetText(std::wstring text) {
  m_template.reset();
  m_text = std::move(text);
}

// Stores the parts without joining them, so modules with the same URL type share one template.
void CTypedAddress::Set(std::shared_ptr<const Template> templ, std::wstring argument) {
  m_template = std::move(templ);
  // Tests m_template because templ has been moved from. Without a template, or with one that takes
  // no argument, the argument is dropped; a null template thus gives an empty address.
  m_text = m_template && m_template->takesArgument ? std::move(argument) : std::wstring();
}

void CTypedAddress::Clear() {
  m_template.reset();
  m_text.clear();
}

// With before "a/", argument "x" and after ".z" the result is "a/x.z". Without a template, m_text
// is the complete address.
std::wstring CTypedAddress::Get() const {
  if (!m_template) return m_text;
  if (!m_template->takesArgument) return m_template->before;
  std::wstring text;
  text.reserve(m_template->before.size() + m_text.size() + m_template->after.size());
  text.append(m_template->before).append(m_text).append(m_template->after);
  return text;
}

// ---------------------------------------------------------------------------
// Elements

CSharedText::CSharedText(const std::wstring& text)
    : m_text(text.empty() ? nullptr : std::make_shared<const std::wstring>(text)) {}

// The static string lets callers hold a reference even when no text is stored.
const std::wstring& CSharedText::EmptyString() {
  static const std::wstring empty;
  return empty;
}

// Null changes nothing and an empty string drops the text. An equal value keeps the present
// string; a different one gets a new string instead of changing the old, which other holders may
// share.
void CSharedText::Assign(const wchar_t* value) {
  if (!value) return;
  if (!*value) {
    m_text.reset();
  } else if (!m_text || m_text->compare(value) != 0) {
    m_text = std::make_shared<const std::wstring>(value);
  }
}

void CUpdateInfoElement::SetProductNames(const wchar_t* names) { m_productNames.Assign(names); }
void CUpdateInfoElement::SetDescription(const wchar_t* description) { Assign(m_description, description); }
void CUpdateInfoElement::SetName(const wchar_t* name) { Assign(m_name, name); }
void CUpdateInfoElement::SetKey(const wchar_t* key) { m_key.Assign(key); }
void CUpdateInfoElement::SetInfo(const wchar_t* info) { m_info.SetText(info); }
void CUpdateInfoElement::SetPath(const wchar_t* path) { m_path.SetText(path); }
void CUpdateInfoElement::SetCompressionType(const wchar_t* type) { Assign(m_compressionType, type); }
void CUpdateInfoElement::SetCaptionName(const wchar_t* name) { m_captionName.Assign(name); }
void CUpdateInfoElement::SetType(const wchar_t* type) { m_type.Assign(type); }
void CUpdateInfoElement::SetAppName(const wchar_t* name) { m_appName.Assign(name); }
void CUpdateInfoElement::SetImportance(const wchar_t* importance) { Assign(m_importance, importance); }

// Reads local time such as "2009.03.12 14:05" and ignores anything after the minutes. On false the
// stored time is unchanged.
bool CUpdateInfoElement::SetLastWriteTimeText(const wchar_t* text) {
  if (!text) return false;
  // "%d.%d.%d %d:%d"
  const wchar_t* p = text;
  int year = 0, month = 0, day = 0, hour = 0, minute = 0;
  if (!ScanInt(p, &year) || !ScanLiteral(p, L'.') || !ScanInt(p, &month) || !ScanLiteral(p, L'.') ||
      !ScanInt(p, &day)) {
    return false;
  }
  while (*p && IsSpace(*p)) ++p;  // the pattern's space
  if (!ScanInt(p, &hour) || !ScanLiteral(p, L':') || !ScanInt(p, &minute)) return false;
  // The year has no upper limit here; kLatest bounds it below. A year such as 1950 passes this
  // test but yields a negative time and is refused afterwards.
  if (year < 1900 || month < 1 || month > 12 || day < 1 || day > 31 || hour < 0 || hour > 23 || minute < 0 ||
      minute > 59) {
    return false;
  }
  // The calendar of the Windows C library (and so of the client tool) spans
  // 1970-01-01 00:00:00 to 3000-12-31 23:59:59 UTC.
  constexpr std::int64_t kLatest = 32535215999;
  std::int64_t t = 0;
  if (!local_time::ToUtc(year, month, day, hour, minute, 0, kLatest, &t)) return false;  // not representable
  if (t < 0 || t > kLatest) return false;
  m_lastWriteTime = t;
  return true;
}

void CUpdateInfoElement::SetLastWriteTime(std::int64_t time) { m_lastWriteTime = time; }

// Leaves out empty when format is null, the time cannot be converted, or the result does not fit
// the buffer.
void CUpdateInfoElement::FormatLastWriteTime(std::wstring& out, const wchar_t* format) const {
  out.clear();
  if (!format) return;
  if (std::wcscmp(format, kDefaultTimeFormat) == 0) {
    local_time::LocalFields local{};
    if (!local_time::ToLocal(m_lastWriteTime, &local)) return;
    // The digit code needs a year of exactly four digits; other years fall through to wcsftime.
    if (local.year >= 1000 && local.year <= 9999) {
      // The table's format, digit by digit.
      const int year = static_cast<int>(local.year);
      // Exactly 16 characters, as in "2009.03.12 14:05", with no terminator, hence the explicit
      // length in assign. Year 2009 is written as 20 and then 09.
      wchar_t text[16];
      const auto two = [&text](int at, int value) {
        text[at] = static_cast<wchar_t>(L'0' + value / 10);
        text[at + 1] = static_cast<wchar_t>(L'0' + value % 10);
      };
      two(0, year / 100);
      two(2, year % 100);
      text[4] = L'.';
      two(5, local.month);
      text[7] = L'.';
      two(8, local.day);
      text[10] = L' ';
      two(11, local.hour);
      text[13] = L':';
      two(14, local.minute);
      out.assign(text, 16);
      return;
    }
  }
  std::tm tm{};
  if (!ToLocalTm(m_lastWriteTime, &tm)) return;
  wchar_t buffer[256];
  // wcsftime returns 0 when the text and its terminator need more than 256 characters, which makes
  // out empty.
  const std::size_t n = std::wcsftime(buffer, sizeof(buffer) / sizeof(buffer[0]), format, &tm);
  out.assign(buffer, n);
}

// The id is hexadecimal with or without "0x", while SetSizeText reads decimal; "10" means 16 here
// and 10 there.
void CUpdateInfoElement::SetIdText(const wchar_t* text) {
  if (text) m_id = ReadUnsigned64(text, 16);
}
void CUpdateInfoElement::SetId(std::uint64_t id) { m_id = id; }
std::wstring CUpdateInfoElement::GetIdText() const { return FormatIdLower(m_id); }

void CUpdateInfoElement::SetSizeText(const wchar_t* text) {
  if (text) m_size = ReadUnsigned64(text, 10);
}
void CUpdateInfoElement::SetSize(std::uint64_t size) { m_size = size; }

// The mark is looked up by id and not stored in the element, so the id must be set first and
// elements with equal ids share one mark.
bool CUpdateInfoElement::IsUndelivered() const { return !CDeliveryMarks::IsMarked(m_id); }

// A missing importance counts as standard. The comparison is exact, so "01" does not.
bool CUpdateInfoElement::IsStandardImportance() const { return m_importance.empty() || m_importance == L"1"; }

void CUpdateInfoElement::AddTarget(const CUpdateInfoTargetElement& target) { m_targets.push_back(target); }

int CUpdateInfoElement::MarkDelivered() const { return static_cast<int>(CDeliveryMarks::Mark(m_id)); }

// ---------------------------------------------------------------------------
// Reading a NorrelModule element

namespace {

// The folder of filePath joined with a file name from a cached file; empty
// when it cannot be formed. The name must stay inside the folder: absolute
// names and ".." components are refused.
std::wstring CachedLocalPath(const std::wstring& filePath, const std::wstring& name) {
  // Lengths of 260 or more are refused, so the longest accepted path has 259 characters. The limit
  // applies to filePath and to the joined result.
  constexpr std::size_t kMaxPath = 260;
  if (filePath.size() >= kMaxPath) return std::wstring();
  const std::size_t slash = filePath.find_last_of(L'/');
  if (slash == std::wstring::npos) return std::wstring();
  std::wstring folder = filePath.substr(0, slash);
  // For a file directly under the root, such as "/list.xml", the part before the slash is empty.
  if (folder.empty()) folder = L"/";
  if (!name.empty()) {
    if (name[0] == L'/' || name[0] == L'\\') return std::wstring();
    std::size_t pos = 0;
    // Both slash kinds separate components. The bound includes name.size() so that a trailing
    // separator just yields one last empty component.
    while (pos <= name.size()) {
      std::size_t end = name.find_first_of(L"/\\", pos);
      if (end == std::wstring::npos) end = name.size();
      // Only a component that is exactly ".." is refused: "a/../b" fails, "a..b" passes.
      if (name.compare(pos, end - pos, L"..") == 0) return std::wstring();
      pos = end + 1;
    }
  }
  // "/data/list.xml" with "sub/a.bin" gives "/data/sub/a.bin"; an empty name gives the folder
  // itself.
  std::wstring combined = folder;
  if (!name.empty()) {
    if (combined.back() != L'/') combined.push_back(L'/');
    combined += name;
  }
  if (combined.size() >= kMaxPath) return std::wstring();
  return combined;
}

// The trimmed text of the node's first child; empty without children.
void ReadText(const CTvsXmlNode* node, std::wstring& field) {
  // The field is overwritten even without a child, unlike CTvsXmlDocument::GetText, which would
  // leave the old value.
  const CTvsXmlNode* first = node->GetFirstChild();
  CTvsXmlDocument::DecodeTrimmed(first ? first->GetRawText() : std::string_view(), field);
}

// Calls use with the trimmed text of the node's first child (empty without
// children). Short ASCII text is widened on the stack.
template <typename Use>
void WithText(const CTvsXmlNode* node, Use use) {
  const CTvsXmlNode* first = node->GetFirstChild();
  const std::string_view raw = first ? first->GetRawText() : std::string_view();
  constexpr std::size_t kShort = 64;
  // Fewer than 64 bytes leaves room for the terminator. The shortcut holds only where the code
  // page maps ASCII to itself.
  if (raw.size() < kShort && platform::AnsiKeepsAscii()) {
    wchar_t buffer[kShort];
    std::size_t n = 0;
    bool ascii = true;
    for (char c : raw) {
      if (c <= 0) {  // NUL or a byte >= 0x80
        ascii = false;
        break;
      }
      buffer[n++] = static_cast<wchar_t>(c);
    }
    if (ascii) {
      std::size_t b = 0;
      while (n > b && (buffer[n - 1] == L' ' || (buffer[n - 1] >= L'\t' && buffer[n - 1] <= L'\r'))) --n;
      while (b < n && (buffer[b] == L' ' || (buffer[b] >= L'\t' && buffer[b] <= L'\r'))) ++b;
      buffer[n] = L'\0';
      // The pointer refers to a local buffer, so use must not keep it after it returns.
      use(buffer + b);
      return;
    }
  }
  std::wstring text;
  CTvsXmlDocument::DecodeTrimmed(raw, text);
  use(text.c_str());
}

// A typed address (see CTvsXmlDocument::GetTypedUrl) into field: empty when
// the type attribute or the text is missing, when the type is unknown, or
// without a URL table. The type is decoded into a per-thread buffer.
void ReadTypedUrl(const CTvsXmlNode* node, CTvsAtom typeAttr, const CURLTypeMap* urlTypes,
                  const CUpdateInfoModuleAtoms& atoms, CTypedAddress& field) {
  std::string_view rawType;
  if (!urlTypes || !node->FindAttribute(typeAttr, &rawType) || !node->GetFirstChild()) {
    field.Clear();
    return;
  }
  // Reusing one string per thread avoids an allocation for each address; UrlTemplate copies the
  // type when it caches it.
  thread_local std::wstring type;
  CTvsXmlDocument::DecodeTrimmed(rawType, type);
  std::shared_ptr<const CTypedAddress::Template> templ = atoms.UrlTemplate(urlTypes, type);
  if (!templ) {
    field.Clear();
    return;
  }
  std::wstring argument;
  // The argument is decoded only if the template has a place for it. A first child that is an
  // element gives an empty argument, not a failure.
  if (templ->takesArgument) {
    CTvsXmlDocument::DecodeTrimmed(node->GetFirstChild()->GetRawText(), argument);
    // As FormatUrl reads it: up to a NUL.
    argument.resize(std::wcslen(argument.c_str()));
  }
  field.Set(std::move(templ), std::move(argument));
}

}  // namespace

CUpdateInfoModuleAtoms::CUpdateInfoModuleAtoms(CTvsXmlDocument& document)
    : module(document.GetAtom(std::string_view("NorrelModule"))),
      type(document.GetAtom(std::string_view("type"))),
      path(document.GetAtom(std::string_view("path"))),
      info(document.GetAtom(std::string_view("info"))),
      name(document.GetAtom(std::string_view("name"))),
      description(document.GetAtom(std::string_view("description"))),
      id(document.GetAtom(std::string_view("id"))),
      size(document.GetAtom(std::string_view("size"))),
      lastWriteTime(document.GetAtom(std::string_view("lastWriteTime"))),
      importance(document.GetAtom(std::string_view("importance"))),
      compressionType(document.GetAtom(std::string_view("compressionType"))),
      target(document) {}

// Splits each pair of table and type once and then returns the shared result. The search is
// linear, which suits a small number of types. Although const, it adds to the cache, so one atoms
// object must not be used by several threads at once.
std::shared_ptr<const CTypedAddress::Template> CUpdateInfoModuleAtoms::UrlTemplate(const CURLTypeMap* urlTypes,
                                                                                  const std::wstring& type) const {
  // The table's address is part of the key, not its contents; a table changed after the first
  // lookup would still give the old template.
  for (const CachedTemplate& c : m_templates)
    if (c.urlTypes == urlTypes && c.type == type) return c.templ;
  auto templ = std::make_shared<CTypedAddress::Template>();
  std::shared_ptr<const CTypedAddress::Template> found;
  if (urlTypes && urlTypes->SplitTemplate(type.c_str(), templ->before, templ->after, templ->takesArgument))
    found = std::move(templ);
  // Unknown types are stored with a null template, so they are not split again either.
  m_templates.push_back({urlTypes, type, found});
  return found;
}

// Builds the atoms, and with them an empty template cache, for this one call; the overload taking
// atoms lets many modules share both.
int CUpdateInfoElement::ParseFromNode(CTvsXmlDocument* document, const CTvsXmlNode* node,
                                      const CURLTypeMap* urlTypes) {
  if (!document || !node) return kUpdateInfoMissingArgument;
  return ParseModule(CUpdateInfoModuleAtoms(*document), node, urlTypes, nullptr, false);
}

// Differs from ParseFromNode in the path element: its text is taken as a file name relative to the
// folder of filePath, not as a typed address.
int CUpdateInfoElement::ParseFromCachedNode(CTvsXmlDocument* document, const CTvsXmlNode* node,
                                            const CURLTypeMap* urlTypes, const wchar_t* filePath) {
  if (!filePath) return kUpdateInfoMissingArgument;
  if (!document || !node) return kUpdateInfoMissingArgument;
  return ParseModule(CUpdateInfoModuleAtoms(*document), node, urlTypes, filePath, true);
}

int CUpdateInfoElement::ParseFromNode(const CUpdateInfoModuleAtoms& atoms, const CTvsXmlNode* node,
                                      const CURLTypeMap* urlTypes) {
  return ParseModule(atoms, node, urlTypes, nullptr, false);
}

int CUpdateInfoElement::ParseFromCachedNode(const CUpdateInfoModuleAtoms& atoms, const CTvsXmlNode* node,
                                            const CURLTypeMap* urlTypes, const wchar_t* filePath) {
  if (!filePath) return kUpdateInfoMissingArgument;
  return ParseModule(atoms, node, urlTypes, filePath, true);
}

// Common body of the four public parse functions. Only the type is cleared when absent; other
// fields without a child element keep their value and targets are appended, so parse into a fresh
// element. After an error the fields read so far stay set.
int CUpdateInfoElement::ParseModule(const CUpdateInfoModuleAtoms& atoms, const CTvsXmlNode* node,
                                    const CURLTypeMap* urlTypes, const wchar_t* cachedFilePath, bool cached) {
  if (!node) return kUpdateInfoMissingArgument;
  if (node->GetName() != atoms.module) return kUpdateInfoMissingArgument;

  const CTvsAtom typeAtom = atoms.type;
  std::string_view rawType;
  if (!node->FindAttribute(typeAtom, &rawType) || !atoms.target.texts.Attribute(rawType, m_type, 0)) m_type.Clear();
  const CTvsAtom pathAtom = atoms.path;
  const CTvsAtom infoAtom = atoms.info;
  const CTvsAtom nameAtom = atoms.name;
  const CTvsAtom descriptionAtom = atoms.description;
  const CTvsAtom idAtom = atoms.id;
  const CTvsAtom sizeAtom = atoms.size;
  const CTvsAtom lastWriteTimeAtom = atoms.lastWriteTime;
  const CTvsAtom importanceAtom = atoms.importance;
  const CTvsAtom compressionTypeAtom = atoms.compressionType;
  const CUpdateInfoTargetAtoms& targetAtoms = atoms.target;

  // Every field found is set, to the empty string when its text or address
  // cannot be read. Texts are decoded straight into the fields; numbers and
  // times are read from a buffer on the stack.
  for (const CTvsXmlNode* child = node->GetFirstChild(); child; child = child->GetNextSibling()) {
    const CTvsAtom name = child->GetName();
    // Atoms are unique within a document, so comparing pointers is enough. Text nodes and unknown
    // elements match no branch and are skipped; when a single-valued element is repeated, the last
    // readable one wins.
    if (name == pathAtom) {
      if (cached) {
        std::wstring text;
        CTvsXmlDocument::GetText(child, text);
        std::wstring local = CachedLocalPath(cachedFilePath, text);
        // A name that leaves the folder or makes the path too long fails the whole module, whereas
        // an unreadable typed address only becomes empty.
        if (local.empty()) return kUpdateInfoBadFile;
        m_path.SetText(std::move(local));
        m_localFile = true;
      } else {
        ReadTypedUrl(child, typeAtom, urlTypes, atoms, m_path);
      }
    } else if (name == infoAtom) {
      ReadTypedUrl(child, typeAtom, urlTypes, atoms, m_info);
    } else if (name == targetAtoms.target) {
      // Parsed in place to avoid a copy, so a failed entry has to be taken off again.
      CUpdateInfoTargetElement& target = m_targets.emplace_back();
      const int rc = target.ParseFromNode(targetAtoms, child);
      if (rc != kUpdateInfoOk) {
        m_targets.pop_back();
        return rc;
      }
    } else if (name == nameAtom) {
      ReadText(child, m_name);
    } else if (name == descriptionAtom) {
      ReadText(child, m_description);
    } else if (name == importanceAtom) {
      ReadText(child, m_importance);
    } else if (name == compressionTypeAtom) {
      ReadText(child, m_compressionType);
    } else if (name == idAtom) {
      // An id without leading hex digits becomes 0 and does not fail the module; the size behaves
      // the same with decimal digits.
      WithText(child, [this](const wchar_t* text) { SetIdText(text); });
    } else if (name == sizeAtom) {
      WithText(child, [this](const wchar_t* text) { SetSizeText(text); });
    } else if (name == lastWriteTimeAtom) {
      // The result is ignored: a malformed time keeps the earlier value and parsing goes on.
      WithText(child, [this](const wchar_t* text) { SetLastWriteTimeText(text); });
    }
  }
  return kUpdateInfoOk;
}
