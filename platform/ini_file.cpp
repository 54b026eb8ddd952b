// Ini text with the Windows profile rules.
#include "platform/ini_file.h"

#include "platform/codepage.h"
#include "platform/reg_hive.h"
#include "platform/strformat.h"

namespace platform {
namespace {

// Holds ini text as a list of lines without their breaks and scans it afresh for each lookup, so
// comments, blank lines and order survive an edit. A lookup goes from the section's header line to
// the next header, and reading, setting and deleting a key share that path. Separate functions
// turn file bytes into text and back; the UTF-16 flag set on decoding lets a caller encode in the
// same form again.
constexpr std::size_t npos = std::wstring::npos;

// The section name of a header line ("[ name ]"), or false when it is none.
bool HeaderName(std::wstring_view line, std::wstring_view* name) {
  std::wstring_view t = IniText::Trim(line);
  if (t.empty() || t.front() != L'[') return false;
  // Text after the first ']' is ignored, so "[ a ] x" names section "a". A line with '[' but no
  // ']' is no header and counts as an entry.
  std::size_t close = t.find(L']');
  if (close == std::wstring_view::npos) return false;
  *name = IniText::Trim(t.substr(1, close - 1));
  return true;
}

bool IsComment(std::wstring_view trimmed) { return !trimmed.empty() && trimmed.front() == L';'; }

// Splits a key line; hasValue is false for a line without '='.
void SplitEntry(std::wstring_view line, std::wstring_view* key, std::wstring_view* value, bool* hasValue) {
  // Only the first '=' splits: "a=b=c" gives key "a" and value "b=c". Without one, the whole line
  // is the key.
  std::size_t eq = line.find(L'=');
  *hasValue = eq != std::wstring_view::npos;
  *key = IniText::Trim(line.substr(0, eq));
  *value = *hasValue ? IniText::Trim(line.substr(eq + 1)) : std::wstring_view();
}

// The key name of an entry line; false for blank lines and comments.
bool EntryName(std::wstring_view line, std::wstring_view* key) {
  // A line such as "=x" still counts as an entry, with an empty key; KeyNames leaves those out.
  std::wstring_view t = IniText::Trim(line);
  if (t.empty() || IsComment(t)) return false;
  std::wstring_view v;
  bool hasValue;
  SplitEntry(t, key, &v, &hasValue);
  return true;
}

bool HasLineBreak(std::wstring_view s) { return s.find_first_of(L"\r\n") != std::wstring_view::npos; }

}  // namespace

bool IniText::IsBlank(wchar_t c) {
  return c == L' ' || c == L'\t' || c == L'\r' || c == L'\n' || c == L'\v' || c == L'\f' || c == 0x1A;
}

// The result points into the caller's characters and must not outlive them.
std::wstring_view IniText::Trim(std::wstring_view s) {
  while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
  return s;
}

IniText::IniText(std::wstring_view text) {
  while (!text.empty()) {
    std::size_t nl = text.find(L'\n');
    std::wstring_view line = text.substr(0, nl);
    if (!line.empty() && line.back() == L'\r') line.remove_suffix(1);
    lines_.emplace_back(line);
    // A final line break adds no empty line: "a\nb\n" gives two lines, the same as "a\nb".
    if (nl == std::wstring_view::npos) break;
    text.remove_prefix(nl + 1);
  }
}

// The first match wins, so a later section of the same name is not reached, though SectionNames
// lists both.
std::size_t IniText::FindSection(std::wstring_view section) const {
  section = Trim(section);
  for (std::size_t i = 0; i < lines_.size(); ++i) {
    std::wstring_view name;
    if (HeaderName(lines_[i], &name) && EqualsNoCase(name, section)) return i;
  }
  return npos;
}

// One past the section's last line; for the last section this is the number of lines.
std::size_t IniText::SectionEnd(std::size_t header) const {
  std::size_t i = header + 1;
  std::wstring_view name;
  while (i < lines_.size() && !HeaderName(lines_[i], &name)) ++i;
  return i;
}

std::size_t IniText::FindKey(std::size_t header, std::wstring_view key) const {
  key = Trim(key);
  std::size_t end = SectionEnd(header);
  for (std::size_t i = header + 1; i < end; ++i) {
    std::wstring_view k;
    if (EntryName(lines_[i], &k) && EqualsNoCase(k, key)) return i;
  }
  return npos;
}

bool IniText::Get(std::wstring_view section, std::wstring_view key, std::wstring* value) const {
  std::size_t header = FindSection(section);
  if (header == npos) return false;
  std::size_t line = FindKey(header, key);
  if (line == npos) return false;
  std::wstring_view k, v;
  bool hasValue;
  SplitEntry(Trim(lines_[line]), &k, &v, &hasValue);
  // A key without '=' has no value and reads as absent, while Set and DeleteKey still find it.
  if (!hasValue) return false;
  // Strips one matching pair of quotes, which keeps blanks inside them. The size check leaves a
  // lone quote character as it is.
  if (v.size() > 1 && (v.front() == L'"' || v.front() == L'\'') && v.back() == v.front())
    v = v.substr(1, v.size() - 2);
  value->assign(v);
  return true;
}

std::vector<std::wstring> IniText::SectionNames() const {
  std::vector<std::wstring> names;
  for (const auto& line : lines_) {
    std::wstring_view name;
    if (HeaderName(line, &name)) names.emplace_back(name);
  }
  return names;
}

std::vector<std::wstring> IniText::KeyNames(std::wstring_view section) const {
  std::vector<std::wstring> names;
  std::size_t header = FindSection(section);
  if (header == npos) return names;
  std::size_t end = SectionEnd(header);
  for (std::size_t i = header + 1; i < end; ++i) {
    std::wstring_view k;
    if (EntryName(lines_[i], &k) && !k.empty()) names.emplace_back(k);
  }
  return names;
}

bool IniText::Set(std::wstring_view section, std::wstring_view key, std::wstring_view value) {
  section = Trim(section);
  key = Trim(key);
  if (section.empty() || key.empty()) return false;
  // A line break would split the entry into several lines on the next read. Section and key are
  // already trimmed here, but value is not, so even a trailing break in it is refused.
  if (HasLineBreak(section) || HasLineBreak(key) || HasLineBreak(value)) return false;
  if (section.find(L']') != std::wstring_view::npos || key.find(L'=') != std::wstring_view::npos) return false;
  // Such a key could be read back as a header or a comment. The emptiness check above makes
  // front() valid.
  if (key.front() == L'[' || key.front() == L';') return false;

  std::size_t header = FindSection(section);
  if (header == npos) {
    // Separates the new section by a blank line, unless the text is empty or already ends with
    // one.
    if (!lines_.empty() && !Trim(lines_.back()).empty()) lines_.emplace_back();
    lines_.push_back(L"[" + std::wstring(section) + L"]");
    lines_.push_back(std::wstring(key) + L"=" + std::wstring(value));
    return true;
  }
  std::size_t line = FindKey(header, key);
  if (line != npos) {
    std::wstring_view k, v;
    bool hasValue;
    SplitEntry(Trim(lines_[line]), &k, &v, &hasValue);
    // The right side is built before the assignment, as k points into the line being replaced.
    lines_[line] = std::wstring(k) + L"=" + std::wstring(value);  // keeps the stored spelling of the key
    return true;
  }
  // After the section's last entry, before the blank lines that end it.
  std::size_t at = SectionEnd(header);
  while (at > header + 1 && Trim(lines_[at - 1]).empty()) --at;
  // With the header at 0, an entry at 1, a blank at 2 and the next header at 3, the new line goes
  // in at 2.
  lines_.insert(lines_.begin() + static_cast<std::ptrdiff_t>(at), std::wstring(key) + L"=" + std::wstring(value));
  return true;
}

bool IniText::DeleteKey(std::wstring_view section, std::wstring_view key) {
  std::size_t header = FindSection(section);
  if (header == npos) return false;
  std::size_t line = FindKey(header, key);
  if (line == npos) return false;
  // Removes the first match only; a duplicate further down then becomes the one found.
  lines_.erase(lines_.begin() + static_cast<std::ptrdiff_t>(line));
  return true;
}

bool IniText::DeleteSection(std::wstring_view section) {
  std::size_t header = FindSection(section);
  if (header == npos) return false;
  // Comments and blank lines up to the next header go too, including a comment written just above
  // that header.
  std::size_t end = SectionEnd(header);
  lines_.erase(lines_.begin() + static_cast<std::ptrdiff_t>(header), lines_.begin() + static_cast<std::ptrdiff_t>(end));
  return true;
}

// Each line ends in CR LF, whatever break it was read with.
std::wstring IniText::Text() const {
  std::wstring out;
  for (const auto& line : lines_) {
    out += line;
    out += L"\r\n";
  }
  return out;
}

std::wstring DecodeIniBytes(const std::uint8_t* bytes, std::size_t size, bool* utf16) {
  *utf16 = false;
  if (!bytes || size == 0) return {};
  // Only this leading mark selects UTF-16; other input is converted as ANSI.
  if (size >= 2 && bytes[0] == 0xFF && bytes[1] == 0xFE) {
    *utf16 = true;
    // Zero units end the text as they end a C string on Windows.
    return Utf16LeText(bytes + 2, size - 2);
  }
  return AnsiToWide(std::string_view(reinterpret_cast<const char*>(bytes), size));
}

std::string EncodeIniText(const std::wstring& text, bool utf16) {
  if (!utf16) return WideToAnsi(text);
  std::vector<BYTE> data = Utf16LeBytes(text, false);
  // DecodeIniBytes needs this mark to recognise the text as UTF-16.
  std::string out = "\xFF\xFE";
  out.append(reinterpret_cast<const char*>(data.data()), data.size());
  return out;
}

}  // namespace platform
