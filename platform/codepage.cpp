// The ANSI code page on iconv. Each thread keeps its own pair of iconv
// descriptors (iconv_t is not thread-safe); they are reopened when the code
// page changes. Pure ASCII text is copied without iconv when the code page
// maps ASCII to itself.
#include "platform/codepage.h"

#include <iconv.h>

#include <atomic>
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

// Per-thread descriptors.
struct ThreadConverters {
  unsigned generation = 0;
  iconv_t toAnsi = kInvalid;
  iconv_t fromAnsi = kInvalid;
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
    generation = g;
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
  bool ascii = true;
  for (wchar_t c : text) {
    if (c <= 0 || c >= 0x80) {
      ascii = false;
      break;
    }
  }
  if (ascii && AsciiCompatible()) return std::string(text.begin(), text.end());
  return WideToAnsiSlow(text);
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
  return AnsiToWideSlow(bytes);
}

}  // namespace platform
