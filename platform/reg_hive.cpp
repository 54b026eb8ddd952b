// Registry hives in memory and in regedit's ".reg" text form.
#include "platform/reg_hive.h"

#include <algorithm>
#include <cstdio>

#include "platform/strformat.h"

namespace platform {
namespace {

constexpr wchar_t kSep = L'\x01';  // stands for '\' in sort keys: parents sort before children
constexpr wchar_t kReplacement = 0xFFFD;

bool IsSurrogate(char32_t c) { return c >= 0xD800 && c <= 0xDFFF; }

// ---- text decoding -------------------------------------------------------

// UTF-16LE units to text. A file is read whole with unpaired surrogates as
// U+FFFD; registry data ends at its first zero unit and keeps them as they are.
std::wstring DecodeUtf16(const std::uint8_t* p, std::size_t n, bool wholeFile) {
  std::wstring out;
  if (!p) return out;
  std::size_t units = n / 2;
  out.reserve(units);
  for (std::size_t i = 0; i < units; ++i) {
    char16_t u = static_cast<char16_t>(p[2 * i] | (p[2 * i + 1] << 8));
    if (u == 0 && !wholeFile) break;
    if (u >= 0xD800 && u <= 0xDBFF && i + 1 < units) {
      char16_t lo = static_cast<char16_t>(p[2 * i + 2] | (p[2 * i + 3] << 8));
      if (lo >= 0xDC00 && lo <= 0xDFFF) {
        out.push_back(static_cast<wchar_t>(0x10000 + ((u - 0xD800) << 10) + (lo - 0xDC00)));
        ++i;
        continue;
      }
    }
    out.push_back(IsSurrogate(u) && wholeFile ? kReplacement : static_cast<wchar_t>(u));
  }
  return out;
}

std::wstring DecodeHiveText(const std::uint8_t* p, std::size_t n) {
  if (n >= 2 && p[0] == 0xFF && p[1] == 0xFE) return DecodeUtf16(p + 2, n - 2, true);
  if (n >= 3 && p[0] == 0xEF && p[1] == 0xBB && p[2] == 0xBF) p += 3, n -= 3;
  return FromUtf8(std::string_view(reinterpret_cast<const char*>(p), n));  // bad bytes become U+FFFD
}

void AppendUtf8(std::string* out, std::wstring_view s) { *out += ToUtf8(s); }

// ---- small lexing helpers ---------------------------------------------------

bool IsBlank(wchar_t c) { return c == L' ' || c == L'\t'; }

std::wstring_view TrimLeft(std::wstring_view s) {
  while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
  return s;
}
std::wstring_view TrimRight(std::wstring_view s) {
  while (!s.empty() && (IsBlank(s.back()) || s.back() == L'\r')) s.remove_suffix(1);
  return s;
}
std::wstring_view Trim(std::wstring_view s) { return TrimRight(TrimLeft(s)); }

int HexDigit(wchar_t c) {
  if (c >= L'0' && c <= L'9') return c - L'0';
  if (c >= L'a' && c <= L'f') return c - L'a' + 10;
  if (c >= L'A' && c <= L'F') return c - L'A' + 10;
  return -1;
}

bool StartsWithNoCase(std::wstring_view s, std::wstring_view prefix) {
  if (s.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    wchar_t a = s[i], b = prefix[i];
    if (a >= L'A' && a <= L'Z') a = a - L'A' + L'a';
    if (b >= L'A' && b <= L'Z') b = b - L'A' + L'a';
    if (a != b) return false;
  }
  return true;
}

// Reads a quoted string starting at s[0] == '"' with \\ and \" escapes.
// On success removes it (with both quotes) from s.
bool ReadQuoted(std::wstring_view* s, std::wstring* out) {
  if (s->empty() || s->front() != L'"') return false;
  out->clear();
  std::size_t i = 1;
  while (i < s->size()) {
    wchar_t c = (*s)[i];
    if (c == L'"') {
      s->remove_prefix(i + 1);
      return true;
    }
    if (c == L'\\' && i + 1 < s->size() && ((*s)[i + 1] == L'\\' || (*s)[i + 1] == L'"')) {
      out->push_back((*s)[i + 1]);
      i += 2;
      continue;
    }
    out->push_back(c);  // a lone backslash is kept as it is
    ++i;
  }
  return false;
}

// Parses "xx,xx,..." (one or two hex digits per byte, blanks allowed).
bool ParseHexBytes(std::wstring_view s, std::vector<BYTE>* out) {
  out->clear();
  s = Trim(s);
  if (s.empty()) return true;
  while (true) {
    s = TrimLeft(s);
    int hi = s.empty() ? -1 : HexDigit(s.front());
    if (hi < 0) return false;
    s.remove_prefix(1);
    int v = hi;
    if (!s.empty() && HexDigit(s.front()) >= 0) {
      v = hi * 16 + HexDigit(s.front());
      s.remove_prefix(1);
    }
    out->push_back(static_cast<BYTE>(v));
    s = TrimLeft(s);
    if (s.empty()) return true;
    if (s.front() != L',') return false;
    s.remove_prefix(1);
    if (TrimLeft(s).empty()) return true;  // a trailing comma is tolerated
  }
}

bool ParseHexNumber(std::wstring_view s, DWORD* out) {
  if (s.empty() || s.size() > 8) return false;
  DWORD v = 0;
  for (wchar_t c : s) {
    int d = HexDigit(c);
    if (d < 0) return false;
    v = (v << 4) | static_cast<DWORD>(d);
  }
  *out = v;
  return true;
}

std::wstring Upper(std::wstring_view s) { return ToUpper(s); }

// The root name and its usual abbreviation.
bool IsRootName(std::wstring_view name, std::wstring_view rootName) {
  if (EqualsNoCase(name, rootName)) return true;
  if (EqualsNoCase(rootName, L"HKEY_CURRENT_USER")) return EqualsNoCase(name, L"HKCU");
  if (EqualsNoCase(rootName, L"HKEY_LOCAL_MACHINE")) return EqualsNoCase(name, L"HKLM");
  return false;
}

bool IsStorableChar(wchar_t c) { return static_cast<char32_t>(c) >= 0x20 && !IsSurrogate(c) && static_cast<char32_t>(c) <= 0x10FFFF; }

void AppendEscaped(std::string* out, std::wstring_view s) {
  out->push_back('"');
  std::wstring escaped;
  for (wchar_t c : s) {
    if (c == L'\\' || c == L'"') escaped.push_back(L'\\');
    escaped.push_back(c);
  }
  AppendUtf8(out, escaped);
  out->push_back('"');
}

void AppendHex(std::string* out, const std::vector<BYTE>& data) {
  static const char digits[] = "0123456789abcdef";
  for (std::size_t i = 0; i < data.size(); ++i) {
    if (i) out->push_back(',');
    out->push_back(digits[data[i] >> 4]);
    out->push_back(digits[data[i] & 15]);
  }
}

// Whether a REG_SZ can be written as "text" and read back byte for byte.
bool IsPlainStringData(const std::vector<BYTE>& data) {
  if (data.size() < 2 || data.size() % 2 != 0) return false;
  std::size_t units = data.size() / 2;
  if (data[data.size() - 2] != 0 || data[data.size() - 1] != 0) return false;
  for (std::size_t i = 0; i + 1 < units; ++i) {
    char16_t u = static_cast<char16_t>(data[2 * i] | (data[2 * i + 1] << 8));
    if (u >= 0xD800 && u <= 0xDBFF) {
      if (i + 2 >= units) return false;
      char16_t lo = static_cast<char16_t>(data[2 * i + 2] | (data[2 * i + 3] << 8));
      if (lo < 0xDC00 || lo > 0xDFFF) return false;
      ++i;
      continue;
    }
    if (u >= 0xDC00 && u <= 0xDFFF) return false;
    if (u < 0x20 && u != L'\t') return false;
  }
  return true;
}

// One value line after its name: the data part. False when it is not valid.
bool ParseValueData(std::wstring_view s, DWORD* type, std::vector<BYTE>* data) {
  s = Trim(s);
  if (!s.empty() && s.front() == L'"') {
    std::wstring text;
    if (!ReadQuoted(&s, &text) || !Trim(s).empty()) return false;
    *type = 1;  // REG_SZ
    *data = Utf16LeBytes(text, true);
    return true;
  }
  if (StartsWithNoCase(s, L"dword:")) {
    DWORD v = 0;
    if (!ParseHexNumber(Trim(s.substr(6)), &v)) return false;
    *type = 4;  // REG_DWORD
    data->assign({static_cast<BYTE>(v), static_cast<BYTE>(v >> 8), static_cast<BYTE>(v >> 16),
                  static_cast<BYTE>(v >> 24)});
    return true;
  }
  if (StartsWithNoCase(s, L"hex")) {
    s.remove_prefix(3);
    DWORD t = 3;  // REG_BINARY
    if (!s.empty() && s.front() == L'(') {
      std::size_t close = s.find(L')');
      if (close == std::wstring_view::npos || !ParseHexNumber(s.substr(1, close - 1), &t)) return false;
      s.remove_prefix(close + 1);
    }
    if (s.empty() || s.front() != L':') return false;
    if (!ParseHexBytes(s.substr(1), data)) return false;
    *type = t;
    return true;
  }
  return false;
}

}  // namespace

// ---- UTF-16LE ---------------------------------------------------------------

std::vector<BYTE> Utf16LeBytes(std::wstring_view text, bool terminate) {
  std::vector<BYTE> out;
  out.reserve(text.size() * 2 + 2);
  auto unit = [&out](char16_t u) {
    out.push_back(static_cast<BYTE>(u & 0xFF));
    out.push_back(static_cast<BYTE>(u >> 8));
  };
  for (wchar_t wc : text) {
    char32_t c = static_cast<char32_t>(wc);
    if (c > 0x10FFFF) c = kReplacement;
    if (c >= 0x10000) {
      c -= 0x10000;
      unit(static_cast<char16_t>(0xD800 + (c >> 10)));
      unit(static_cast<char16_t>(0xDC00 + (c & 0x3FF)));
    } else {
      unit(static_cast<char16_t>(c));
    }
  }
  if (terminate) unit(0);
  return out;
}

std::wstring Utf16LeText(const BYTE* data, std::size_t size) { return DecodeUtf16(data, size, false); }

// ---- names ------------------------------------------------------------------

bool IsValidValueName(std::wstring_view name) {
  if (name.size() > kMaxValueNameChars) return false;
  return std::all_of(name.begin(), name.end(), IsStorableChar);
}

bool IsValidKeyName(std::wstring_view name) {
  if (name.empty() || name.size() > kMaxKeyNameChars) return false;
  return std::all_of(name.begin(), name.end(), [](wchar_t c) { return IsStorableChar(c) && c != L'\\'; });
}

bool SplitKeyPath(std::wstring_view path, std::vector<std::wstring>* parts) {
  parts->clear();
  if (!path.empty() && path.back() == L'\\') path.remove_suffix(1);
  if (path.empty()) return true;
  while (true) {
    std::size_t pos = path.find(L'\\');
    std::wstring_view piece = path.substr(0, pos);
    if (!IsValidKeyName(piece)) return false;
    parts->emplace_back(piece);
    if (parts->size() > kMaxKeyDepth) return false;
    if (pos == std::wstring_view::npos) return true;
    path.remove_prefix(pos + 1);
  }
}

// ---- keys and values -------------------------------------------------------

const RegHiveValue* RegHiveKey::FindValue(std::wstring_view name) const {
  for (const auto& v : values)
    if (EqualsNoCase(v.name, name)) return &v;
  return nullptr;
}

RegHiveValue* RegHiveKey::FindValue(std::wstring_view name) {
  for (auto& v : values)
    if (EqualsNoCase(v.name, name)) return &v;
  return nullptr;
}

void RegHiveKey::SetValue(std::wstring_view name, DWORD type, std::vector<BYTE> data) {
  if (RegHiveValue* v = FindValue(name)) {
    v->type = type;
    v->data = std::move(data);
    return;
  }
  values.push_back(RegHiveValue{std::wstring(name), type, std::move(data)});
}

bool RegHiveKey::DeleteValue(std::wstring_view name) {
  for (auto it = values.begin(); it != values.end(); ++it) {
    if (EqualsNoCase(it->name, name)) {
      values.erase(it);
      return true;
    }
  }
  return false;
}

RegHive::RegHive() { keys_.emplace(std::wstring(), RegHiveKey{}); }

std::wstring RegHive::SortKey(std::wstring_view path) {
  std::wstring k = Upper(path);
  std::replace(k.begin(), k.end(), L'\\', kSep);
  return k;
}

const RegHiveKey* RegHive::Find(std::wstring_view path) const {
  auto it = keys_.find(SortKey(path));
  return it == keys_.end() ? nullptr : &it->second;
}

RegHiveKey* RegHive::Find(std::wstring_view path) {
  auto it = keys_.find(SortKey(path));
  return it == keys_.end() ? nullptr : &it->second;
}

RegHiveKey& RegHive::Create(std::wstring_view path) {
  RegHiveKey* key = &keys_.begin()->second;  // the root (sort key "")
  std::wstring stored;
  std::size_t start = 0;
  while (start < path.size()) {
    std::size_t end = path.find(L'\\', start);
    if (end == std::wstring_view::npos) end = path.size();
    std::wstring_view piece = path.substr(start, end - start);
    std::wstring candidate = stored.empty() ? std::wstring(piece) : stored + L"\\" + std::wstring(piece);
    std::wstring sk = SortKey(candidate);
    auto it = keys_.find(sk);
    if (it == keys_.end()) it = keys_.emplace(std::move(sk), RegHiveKey{candidate, {}}).first;
    key = &it->second;
    stored = key->path;
    start = end + 1;
  }
  return *key;
}

bool RegHive::RemoveTree(std::wstring_view path) {
  if (path.empty()) return false;
  std::wstring sk = SortKey(path);
  auto it = keys_.find(sk);
  if (it == keys_.end()) return false;
  std::wstring prefix = sk + kSep;
  it = keys_.erase(it);
  while (it != keys_.end() && it->first.compare(0, prefix.size(), prefix) == 0) it = keys_.erase(it);
  return true;
}

std::vector<std::wstring> RegHive::SubKeyNames(std::wstring_view path) const {
  std::vector<std::wstring> names;
  std::wstring prefix = path.empty() ? std::wstring() : SortKey(path) + kSep;
  for (auto it = keys_.lower_bound(prefix); it != keys_.end(); ++it) {
    if (it->first.compare(0, prefix.size(), prefix) != 0) break;
    if (it->first.size() == prefix.size()) continue;  // the key itself (root)
    if (it->first.find(kSep, prefix.size()) != std::wstring::npos) continue;  // deeper
    const std::wstring& p = it->second.path;
    std::size_t slash = p.rfind(L'\\');
    names.push_back(slash == std::wstring::npos ? p : p.substr(slash + 1));
  }
  return names;
}

bool RegHive::HasSubKeys(std::wstring_view path) const {
  std::wstring prefix = path.empty() ? std::wstring() : SortKey(path) + kSep;
  auto it = keys_.lower_bound(prefix);
  if (it != keys_.end() && it->first.size() == prefix.size() && it->first == prefix) ++it;
  return it != keys_.end() && it->first.compare(0, prefix.size(), prefix) == 0 && it->first.size() > prefix.size();
}

// ---- the text form ------------------------------------------------------------

RegHive ParseRegHive(const std::uint8_t* bytes, std::size_t size, std::wstring_view rootName) {
  RegHive hive;
  if (!bytes || size == 0) return hive;
  const std::wstring text = DecodeHiveText(bytes, size);

  std::vector<std::wstring_view> lines;
  std::wstring_view rest(text);
  while (!rest.empty()) {
    std::size_t nl = rest.find(L'\n');
    lines.push_back(TrimRight(rest.substr(0, nl)));
    if (nl == std::wstring_view::npos) break;
    rest.remove_prefix(nl + 1);
  }

  std::wstring currentPath;
  bool inKey = false;
  std::vector<std::wstring> parts;
  for (std::size_t li = 0; li < lines.size(); ++li) {
    std::wstring_view line = TrimLeft(lines[li]);
    if (line.empty() || line.front() == L';') continue;

    if (line.front() == L'[') {
      inKey = false;
      std::size_t close = line.rfind(L']');
      if (close == std::wstring_view::npos) continue;
      std::wstring_view name = line.substr(1, close - 1);
      if (name.empty() || name.front() == L'-') continue;  // a deletion entry: nothing to keep
      std::size_t slash = name.find(L'\\');
      if (!IsRootName(name.substr(0, slash), rootName)) continue;
      std::wstring_view below = slash == std::wstring_view::npos ? std::wstring_view() : name.substr(slash + 1);
      if (slash != std::wstring_view::npos && below.empty()) continue;
      if (!below.empty() && below.back() == L'\\') continue;
      if (!SplitKeyPath(below, &parts)) continue;
      std::wstring joined;
      for (const auto& p : parts) joined += (joined.empty() ? L"" : L"\\") + p;
      currentPath = hive.Create(joined).path;
      inKey = true;
      continue;
    }

    if (line.front() != L'@' && line.front() != L'"') continue;  // a header or a stray line
    std::wstring valueName;
    std::wstring_view s = line;
    bool named = true;
    if (s.front() == L'@') {
      s.remove_prefix(1);
    } else if (!ReadQuoted(&s, &valueName) || !IsValidValueName(valueName)) {
      named = false;
    }
    s = TrimLeft(s);
    if (s.empty() || s.front() != L'=') continue;
    s.remove_prefix(1);
    // Hex data may go on over "\"-continued lines; nothing else does.
    std::wstring joined;
    if (StartsWithNoCase(TrimLeft(s), L"hex") && s.back() == L'\\') {
      joined.assign(s);
      while (!joined.empty() && joined.back() == L'\\' && li + 1 < lines.size()) {
        joined.pop_back();
        joined += TrimLeft(lines[++li]);
      }
      s = joined;
    }
    if (!inKey || !named) continue;
    if (Trim(s) == L"-") continue;  // deletion entry
    DWORD type = 0;
    std::vector<BYTE> data;
    if (!ParseValueData(s, &type, &data)) continue;
    hive.Find(currentPath)->SetValue(valueName, type, std::move(data));
  }
  return hive;
}

std::string SerializeRegHive(const RegHive& hive, std::wstring_view rootName) {
  std::string out = "Windows Registry Editor Version 5.00\n\n";
  for (const auto& [sortKey, key] : hive.Keys()) {
    if (key.path.empty() && key.values.empty()) continue;
    out += '[';
    AppendUtf8(&out, rootName);
    if (!key.path.empty()) {
      out += '\\';
      AppendUtf8(&out, key.path);
    }
    out += "]\n";
    for (const auto& v : key.values) {
      if (v.name.empty()) out += '@';
      else AppendEscaped(&out, v.name);
      out += '=';
      if (v.type == 4 && v.data.size() == 4) {
        DWORD d = v.data[0] | (v.data[1] << 8) | (v.data[2] << 16) | (static_cast<DWORD>(v.data[3]) << 24);
        char buf[16];
        std::snprintf(buf, sizeof buf, "dword:%08x", static_cast<unsigned>(d));
        out += buf;
      } else if (v.type == 1 && IsPlainStringData(v.data)) {
        AppendEscaped(&out, Utf16LeText(v.data.data(), v.data.size()));
      } else if (v.type == 3) {
        out += "hex:";
        AppendHex(&out, v.data);
      } else {
        char buf[24];
        std::snprintf(buf, sizeof buf, "hex(%x):", static_cast<unsigned>(v.type));
        out += buf;
        AppendHex(&out, v.data);
      }
      out += '\n';
    }
    out += '\n';
  }
  return out;
}

}  // namespace platform
