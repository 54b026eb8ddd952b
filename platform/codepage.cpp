// The ANSI code page on iconv. Each thread keeps its own pair of iconv
// descriptors (iconv_t is not thread-safe); they are reopened when the code
// page changes. Pure ASCII text is copied without iconv when the code page
// maps ASCII to itself; other text of a code page without shift states goes
// through per-thread tables that iconv fills one character at a time.
#include "platform/codepage.h"

#include <iconv.h>

#include <atomic>
#include <cctype>
#include <cstdint>
#include <memory>
#include <cerrno>
#include <cstdlib>
#include <mutex>

namespace platform {

namespace {

std::mutex g_mutex;
std::string* g_name = nullptr;       // guarded by g_mutex; never freed (handed out by reference)
std::atomic<unsigned> g_generation{1};
std::atomic<int> g_asciiCompatible{-1};  // -1 unknown

std::string InitialName() {
  const char* env = std::getenv("VESKA_ANSI_CODEPAGE");
  if (env && *env) return env;
  return "CP932";
}

std::string CurrentName() {
  std::lock_guard<std::mutex> lock(g_mutex);
  if (!g_name) g_name = new std::string(InitialName());
  return *g_name;
}

const iconv_t kInvalid = reinterpret_cast<iconv_t>(-1);

iconv_t OpenWithFallback(const char* to, const char* from, bool toAnsi, const std::string& name) {
  iconv_t cd = toAnsi ? iconv_open(name.c_str(), to) : iconv_open(from, name.c_str());
  if (cd == kInvalid && name != "CP932") {
    cd = toAnsi ? iconv_open("CP932", to) : iconv_open(from, "CP932");
  }
  return cd;
}

// The code pages whose characters each convert on their own (no shift
// states) in one or two bytes: a text converts as the concatenation of its
// characters, so the characters can be looked up one by one.
bool IsCharacterWise(std::string name) {
  for (char& c : name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  static const char* const kNames[] = {
      "CP932", "SHIFT_JIS", "SHIFT-JIS", "SJIS", "MS_KANJI", "WINDOWS-31J", "CP936", "GBK", "CP949", "UHC",
      "CP950", "BIG5", "CP874", "CP1250", "CP1251", "CP1252", "CP1253", "CP1254", "CP1255", "CP1256", "CP1257",
      "CP1258", "WINDOWS-1250", "WINDOWS-1251", "WINDOWS-1252", "WINDOWS-1253", "WINDOWS-1254", "WINDOWS-1255",
      "WINDOWS-1256", "WINDOWS-1257", "WINDOWS-1258", "ISO-8859-1", "LATIN1"};
  for (const char* known : kNames) {
    if (name == known) return true;
  }
  return false;
}

// Whether iconv knows the name itself (not only the CP932 fallback).
bool OpensAsNamed(const std::string& name) {
  iconv_t cd = iconv_open(name.c_str(), "UTF-32LE");
  if (cd == kInvalid) return false;
  iconv_close(cd);
  return true;
}

// Lazily filled per-thread tables of a character-wise code page: each entry
// is asked of iconv once. Entries: 0 not asked yet, kNoEntry when the text
// must go through iconv whole; decoding holds the character + 1, encoding
// the byte count in the top byte and up to three bytes below it.
constexpr std::uint32_t kNoEntry = 0xFFFFFFFFu;
constexpr std::uint32_t kLeadByte = 0xFFFFFFFEu;

struct CodePageTables {
  std::uint32_t single[256] = {};
  std::unique_ptr<std::uint32_t[]> pairs[256];  // by lead byte
  std::unique_ptr<std::uint32_t[]> pages[256];  // by high byte of a BMP character
  void Clear() {
    for (auto& e : single) e = 0;
    for (auto& p : pairs) p.reset();
    for (auto& p : pages) p.reset();
  }
};

// Per-thread descriptors.
struct ThreadConverters {
  unsigned generation = 0;
  iconv_t toAnsi = kInvalid;
  iconv_t fromAnsi = kInvalid;
  bool characterWise = false;
  std::unique_ptr<CodePageTables> tables;
  ~ThreadConverters() { Close(); }
  void Close() {
    if (toAnsi != kInvalid) iconv_close(toAnsi);
    if (fromAnsi != kInvalid) iconv_close(fromAnsi);
    toAnsi = fromAnsi = kInvalid;
  }
  void Refresh() {
    unsigned g = g_generation.load(std::memory_order_acquire);
    if (g == generation) return;
    Close();
    std::string name = CurrentName();
    toAnsi = OpenWithFallback("UTF-32LE", nullptr, true, name);
    fromAnsi = OpenWithFallback(nullptr, "UTF-32LE", false, name);
    characterWise = toAnsi != kInvalid && fromAnsi != kInvalid && IsCharacterWise(name) && OpensAsNamed(name);
    if (tables) tables->Clear();
    generation = g;
  }
  CodePageTables& Tables() {
    if (!tables) tables = std::make_unique<CodePageTables>();
    return *tables;
  }
};

ThreadConverters& Converters() {
  thread_local ThreadConverters c;
  c.Refresh();
  return c;
}

static_assert(sizeof(wchar_t) == 4, "wide strings are UTF-32 on this platform");

std::string WideToAnsiSlow(std::wstring_view text) {
  ThreadConverters& c = Converters();
  std::string out;
  if (c.toAnsi == kInvalid) {
    out.reserve(text.size());
    for (wchar_t ch : text) out.push_back(ch >= 0 && ch < 0x80 ? static_cast<char>(ch) : '?');
    return out;
  }
  iconv(c.toAnsi, nullptr, nullptr, nullptr, nullptr);
  out.resize(text.size() * 2 + 16);
  char* in = const_cast<char*>(reinterpret_cast<const char*>(text.data()));
  std::size_t inLeft = text.size() * sizeof(wchar_t);
  std::size_t used = 0;
  while (inLeft > 0) {
    char* dst = out.data() + used;
    std::size_t outLeft = out.size() - used;
    std::size_t r = iconv(c.toAnsi, &in, &inLeft, &dst, &outLeft);
    used = out.size() - outLeft;
    if (r != static_cast<std::size_t>(-1)) break;
    if (errno == E2BIG) {
      out.resize(out.size() * 2 + 16);
    } else {
      // No mapping (EILSEQ) or a broken tail (EINVAL): one default character
      // for this one character, then go on.
      if (out.size() - used < 1) out.resize(out.size() * 2 + 16);
      out[used++] = '?';
      std::size_t skip = inLeft < sizeof(wchar_t) ? inLeft : sizeof(wchar_t);
      in += skip;
      inLeft -= skip;
    }
  }
  // Return to the initial shift state (stateful code pages).
  for (;;) {
    char* dst = out.data() + used;
    std::size_t outLeft = out.size() - used;
    std::size_t r = iconv(c.toAnsi, nullptr, nullptr, &dst, &outLeft);
    used = out.size() - outLeft;
    if (r == static_cast<std::size_t>(-1) && errno == E2BIG) {
      out.resize(out.size() * 2 + 16);
      continue;
    }
    break;
  }
  out.resize(used);
  return out;
}

std::wstring AnsiToWideSlow(std::string_view bytes) {
  ThreadConverters& c = Converters();
  std::wstring out;
  if (c.fromAnsi == kInvalid) {
    out.reserve(bytes.size());
    for (char ch : bytes) out.push_back(static_cast<unsigned char>(ch) < 0x80 ? static_cast<wchar_t>(ch) : L'?');
    return out;
  }
  iconv(c.fromAnsi, nullptr, nullptr, nullptr, nullptr);
  out.resize(bytes.size() + 16);
  char* in = const_cast<char*>(bytes.data());
  std::size_t inLeft = bytes.size();
  std::size_t used = 0;  // in wide characters
  while (inLeft > 0) {
    char* dst = reinterpret_cast<char*>(out.data() + used);
    std::size_t outLeft = (out.size() - used) * sizeof(wchar_t);
    std::size_t r = iconv(c.fromAnsi, &in, &inLeft, &dst, &outLeft);
    used = out.size() - outLeft / sizeof(wchar_t);
    if (r != static_cast<std::size_t>(-1)) break;
    if (errno == E2BIG) {
      out.resize(out.size() * 2 + 16);
    } else {
      // An invalid or incomplete byte: one default character per byte.
      if (out.size() - used < 1) out.resize(out.size() * 2 + 16);
      out[used++] = L'?';
      ++in;
      --inLeft;
      iconv(c.fromAnsi, nullptr, nullptr, nullptr, nullptr);
    }
  }
  out.resize(used);
  return out;
}

// One character asked of iconv: the decoding entry of one byte (kLeadByte
// when it needs a second) or of a lead and trail byte.
std::uint32_t AskDecode(iconv_t cd, const char* bytes, std::size_t n) {
  iconv(cd, nullptr, nullptr, nullptr, nullptr);
  char* in = const_cast<char*>(bytes);
  std::size_t inLeft = n;
  wchar_t out[2];
  char* dst = reinterpret_cast<char*>(out);
  std::size_t outLeft = sizeof out;
  const std::size_t r = iconv(cd, &in, &inLeft, &dst, &outLeft);
  if (r == static_cast<std::size_t>(-1)) return n == 1 && errno == EINVAL ? kLeadByte : kNoEntry;
  if (inLeft != 0 || outLeft != sizeof out - sizeof(wchar_t)) return kNoEntry;
  return static_cast<std::uint32_t>(out[0]) + 1;
}

// The encoding entry of one character; no mapping gives the default
// character, as the converter writes it.
std::uint32_t AskEncode(iconv_t cd, wchar_t ch) {
  iconv(cd, nullptr, nullptr, nullptr, nullptr);
  char* in = reinterpret_cast<char*>(&ch);
  std::size_t inLeft = sizeof ch;
  char out[8];
  char* dst = out;
  std::size_t outLeft = sizeof out;
  const std::size_t r = iconv(cd, &in, &inLeft, &dst, &outLeft);
  if (r == static_cast<std::size_t>(-1)) return errno == EILSEQ ? (1u << 24) | static_cast<unsigned char>('?') : kNoEntry;
  if (iconv(cd, nullptr, nullptr, &dst, &outLeft) == static_cast<std::size_t>(-1)) return kNoEntry;
  const std::size_t n = sizeof out - outLeft;
  if (n < 1 || n > 3) return kNoEntry;
  std::uint32_t entry = static_cast<std::uint32_t>(n) << 24;
  for (std::size_t i = 0; i < n; ++i) entry |= static_cast<std::uint32_t>(static_cast<unsigned char>(out[i])) << (8 * i);
  return entry;
}

// Character by character through the tables; false when the text has to go
// through iconv whole (an invalid or incomplete sequence).
bool TableToWide(ThreadConverters& c, std::string_view bytes, std::wstring& out) {
  CodePageTables& t = c.Tables();
  out.resize(bytes.size());  // at most one character per byte
  std::size_t used = 0;
  for (std::size_t i = 0; i < bytes.size();) {
    const auto b = static_cast<unsigned char>(bytes[i]);
    std::uint32_t e = t.single[b];
    if (e == 0) e = t.single[b] = AskDecode(c.fromAnsi, bytes.data() + i, 1);
    if (e == kLeadByte) {
      if (i + 1 >= bytes.size()) return false;
      auto& pairs = t.pairs[b];
      if (!pairs) pairs = std::make_unique<std::uint32_t[]>(256);
      const auto trail = static_cast<unsigned char>(bytes[i + 1]);
      std::uint32_t pe = pairs[trail];
      if (pe == 0) pe = pairs[trail] = AskDecode(c.fromAnsi, bytes.data() + i, 2);
      if (pe == kNoEntry || pe == kLeadByte) return false;
      out[used++] = static_cast<wchar_t>(pe - 1);
      i += 2;
      continue;
    }
    if (e == kNoEntry) return false;
    out[used++] = static_cast<wchar_t>(e - 1);
    ++i;
  }
  out.resize(used);
  return true;
}

// Appends to out; on false out holds a part of the text.
bool TableToAnsi(ThreadConverters& c, std::wstring_view text, std::string& out) {
  CodePageTables& t = c.Tables();
  const std::size_t at = out.size();
  out.resize(at + text.size() * 3);  // at most three bytes per character
  char* w = out.data() + at;
  for (const wchar_t ch : text) {
    const auto u = static_cast<std::uint32_t>(ch);
    if (u >= 0x10000) return false;
    auto& page = t.pages[u >> 8];
    if (!page) page = std::make_unique<std::uint32_t[]>(256);
    std::uint32_t e = page[u & 0xff];
    if (e == 0) e = page[u & 0xff] = AskEncode(c.toAnsi, ch);
    if (e == kNoEntry) return false;
    const std::uint32_t n = e >> 24;
    w[0] = static_cast<char>(e & 0xff);
    w[1] = static_cast<char>((e >> 8) & 0xff);
    w[2] = static_cast<char>((e >> 16) & 0xff);
    w += n;
  }
  out.resize(static_cast<std::size_t>(w - out.data()));
  return true;
}

bool AsciiCompatible() {
  int known = g_asciiCompatible.load(std::memory_order_acquire);
  if (known >= 0) return known == 1;
  std::wstring all;
  for (wchar_t c = 1; c < 0x80; ++c) all.push_back(c);
  std::string bytes = WideToAnsiSlow(all);
  bool ok = bytes.size() == all.size();
  for (std::size_t i = 0; ok && i < bytes.size(); ++i) ok = static_cast<unsigned char>(bytes[i]) == all[i];
  if (ok) {
    std::wstring back = AnsiToWideSlow(bytes);
    ok = back == all;
  }
  g_asciiCompatible.store(ok ? 1 : 0, std::memory_order_release);
  return ok;
}

}  // namespace

const std::string& AnsiCodePage() {
  std::lock_guard<std::mutex> lock(g_mutex);
  if (!g_name) g_name = new std::string(InitialName());
  return *g_name;
}

void SetAnsiCodePage(std::string name) {
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    if (!g_name) g_name = new std::string();
    *g_name = std::move(name);
  }
  g_asciiCompatible.store(-1, std::memory_order_release);
  g_generation.fetch_add(1, std::memory_order_acq_rel);
}

std::string WideToAnsi(std::wstring_view text) {
  std::string out;
  AppendWideToAnsi(text, out);
  return out;
}

void AppendWideToAnsi(std::wstring_view text, std::string& out) {
  bool ascii = true;
  for (wchar_t c : text) {
    if (c <= 0 || c >= 0x80) {
      ascii = false;
      break;
    }
  }
  if (ascii && AsciiCompatible()) {
    out.append(text.begin(), text.end());
    return;
  }
  ThreadConverters& c = Converters();
  if (c.characterWise) {
    const std::size_t at = out.size();
    if (TableToAnsi(c, text, out)) return;
    out.resize(at);
  }
  out += WideToAnsiSlow(text);
}

std::wstring AnsiToWide(std::string_view bytes) {
  bool ascii = true;
  for (char c : bytes) {
    if (c <= 0) {  // NUL or a byte >= 0x80
      ascii = false;
      break;
    }
  }
  if (ascii && AsciiCompatible()) {
    std::wstring out(bytes.size(), L'\0');
    for (std::size_t i = 0; i < bytes.size(); ++i) out[i] = static_cast<unsigned char>(bytes[i]);
    return out;
  }
  ThreadConverters& c = Converters();
  if (c.characterWise) {
    std::wstring out;
    if (TableToWide(c, bytes, out)) return out;
  }
  return AnsiToWideSlow(bytes);
}

void AnsiToWide(std::string_view bytes, std::wstring& out) {
  if (AsciiCompatible()) {
    bool ascii = true;
    for (char c : bytes) {
      if (c <= 0) {  // NUL or a byte >= 0x80
        ascii = false;
        break;
      }
    }
    if (ascii) {
      // One allocation at most: the widening constructor, or the storage out has.
      if (out.capacity() < bytes.size()) {
        out = std::wstring(bytes.begin(), bytes.end());
      } else {
        out.resize(bytes.size());
        for (std::size_t i = 0; i < bytes.size(); ++i) out[i] = static_cast<wchar_t>(bytes[i]);
      }
      return;
    }
  }
  ThreadConverters& c = Converters();
  if (c.characterWise && TableToWide(c, bytes, out)) return;
  out = AnsiToWideSlow(bytes);
}

bool AnsiKeepsAscii() { return AsciiCompatible(); }

}  // namespace platform
