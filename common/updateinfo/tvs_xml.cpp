#include "common/updateinfo/tvs_xml.h"

#include <cerrno>
#include <cstring>
#include <cwctype>
#include <new>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "common/updateinfo/url_type_map.h"
#include "platform/codepage.h"
#include "platform/fileutil.h"
#include "platform/temp_file.h"

namespace {

// ---------------------------------------------------------------------------
// Character classes of the grammar. Every stop set also holds NUL (end of
// input) and '&' (an entity to decode), so one table lookup per byte finds
// the end of any run.
enum : std::uint8_t {
  kWs = 1 << 0,         // space \t \r \n
  kStopText = 1 << 1,   // <
  kStopName = 1 << 2,   // ws / >
  kStopEnd = 1 << 3,    // ws >
  kStopAttr = 1 << 4,   // = ws
  kStopDq = 1 << 5,     // "
  kStopSq = 1 << 6,     // '
  kStopUnq = 1 << 7,    // space / >
};

struct CharTable {
  std::uint8_t c[256] = {};
  constexpr CharTable() {
    const std::uint8_t all = kStopText | kStopName | kStopEnd | kStopAttr | kStopDq | kStopSq | kStopUnq;
    c[0] = all;
    c[static_cast<unsigned char>('&')] = all;
    for (char w : {' ', '\t', '\r', '\n'}) {
      c[static_cast<unsigned char>(w)] |= kWs | kStopName | kStopEnd | kStopAttr;
    }
    c[static_cast<unsigned char>(' ')] |= kStopUnq;
    c[static_cast<unsigned char>('<')] |= kStopText;
    c[static_cast<unsigned char>('/')] |= kStopName | kStopUnq;
    c[static_cast<unsigned char>('>')] |= kStopName | kStopEnd | kStopUnq;
    c[static_cast<unsigned char>('=')] |= kStopAttr;
    c[static_cast<unsigned char>('"')] |= kStopDq;
    c[static_cast<unsigned char>('\'')] |= kStopSq;
  }
};
constexpr CharTable kChars;

inline bool Is(char ch, std::uint8_t mask) { return (kChars.c[static_cast<unsigned char>(ch)] & mask) != 0; }
inline bool IsXmlWs(char ch) { return Is(ch, kWs); }

// Bytes after the input's terminating NUL that the document's buffer holds,
// so that the scan below may read 16 bytes from any position up to the NUL.
constexpr std::size_t kInputPadding = 16;

// The first NUL, '&' or c at or after p.
inline const char* FindStop(const char* p, char c) {
#if defined(__SSE2__)
  const __m128i nul = _mm_setzero_si128();
  const __m128i amp = _mm_set1_epi8('&');
  const __m128i stop = _mm_set1_epi8(c);
  for (;;) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const __m128i hit =
        _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, nul), _mm_cmpeq_epi8(v, amp)), _mm_cmpeq_epi8(v, stop));
    const unsigned bits = static_cast<unsigned>(_mm_movemask_epi8(hit));
    if (bits != 0) return p + __builtin_ctz(bits);
    p += 16;
  }
#else
  while (*p != '\0' && *p != '&' && *p != c) ++p;
  return p;
#endif
}
inline bool IsAsciiWs(char ch) { return ch == ' ' || (ch >= '\t' && ch <= '\r'); }

// A name of up to 16 bytes is held whole in two words: its first and last
// 8 bytes (4 for a shorter name; three single bytes below 4). Longer names
// add their middle bytes to the hash and are compared with memcmp.
struct NameWords {
  std::uint64_t a, b;
};

inline std::uint64_t Load8(const char* p) {
  std::uint64_t v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

inline std::uint32_t Load4(const char* p) {
  std::uint32_t v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

inline NameWords WordsOf(const char* s, std::size_t n) {
  if (n >= 8) return {Load8(s), Load8(s + n - 8)};
  if (n >= 4) return {Load4(s), Load4(s + n - 4)};
  if (n == 0) return {0, 0};
  const auto byte = [s](std::size_t i) { return static_cast<std::uint64_t>(static_cast<unsigned char>(s[i])); };
  return {byte(0) | byte(n / 2) << 8 | byte(n - 1) << 16, 0};
}

inline std::uint32_t HashName(const char* s, std::size_t n) {
  const NameWords w = WordsOf(s, n);
  std::uint64_t h = (w.a * 0x9E3779B97F4A7C15ull) ^ ((w.b + n) * 0xC2B2AE3D27D4EB4Full);
  for (std::size_t i = 8; i + 8 < n; ++i) h = (h ^ static_cast<unsigned char>(s[i])) * 0x100000001B3ull;
  return static_cast<std::uint32_t>(h >> 32) ^ static_cast<std::uint32_t>(h);
}

// Whether the stored name e holds the n bytes at s.
inline bool SameName(const CTvsAtomEntry* e, const char* s, std::size_t n) {
  if (e->length != n) return false;
  if (n > 16) return std::memcmp(e->name, s, n) == 0;
  const NameWords x = WordsOf(e->name, n);
  const NameWords y = WordsOf(s, n);
  return x.a == y.a && x.b == y.b;
}

// Decodes the five entities of [s, e) into out (which may be s itself: the
// output never overtakes the input); returns the end of the output.
// Entities never contain a stop character, so a run's raw end is also the end
// of its decoded form.
char* DecodeCopy(const char* s, const char* e, char* out) {
  while (s < e) {
    const char* amp = static_cast<const char*>(std::memchr(s, '&', static_cast<std::size_t>(e - s)));
    if (!amp) {
      std::memmove(out, s, static_cast<std::size_t>(e - s));
      return out + (e - s);
    }
    std::memmove(out, s, static_cast<std::size_t>(amp - s));
    out += amp - s;
    s = amp;
    const std::size_t left = static_cast<std::size_t>(e - s);
    if (left >= 5 && std::memcmp(s, "&amp;", 5) == 0) {
      *out++ = '&';
      s += 5;
    } else if (left >= 4 && std::memcmp(s, "&lt;", 4) == 0) {
      *out++ = '<';
      s += 4;
    } else if (left >= 4 && std::memcmp(s, "&gt;", 4) == 0) {
      *out++ = '>';
      s += 4;
    } else if (left >= 6 && std::memcmp(s, "&apos;", 6) == 0) {
      *out++ = '\'';
      s += 6;
    } else if (left >= 6 && std::memcmp(s, "&quot;", 6) == 0) {
      *out++ = '"';
      s += 6;
    } else {
      *out++ = '&';
      ++s;
    }
  }
  return out;
}

// iswspace as the Windows C library classifies (the ideographic space counts).
inline bool IsWideSpace(wchar_t c) {
  if (c == L' ' || (c >= L'\t' && c <= L'\r')) return true;
  if (c < 0x80) return false;
  return c == 0x3000 || c == 0x00A0 || c == 0x0085 || std::iswspace(static_cast<wint_t>(c));
}

void TrimWide(std::wstring& s) {
  std::size_t b = 0, e = s.size();
  while (b < e && IsWideSpace(s[b])) ++b;
  while (e > b && IsWideSpace(s[e - 1])) --e;
  s.erase(e);
  s.erase(0, b);
}

}  // namespace

// The platform's converters copy pure ASCII themselves when the code page
// maps it to itself.
std::wstring TvsAnsiToWide(std::string_view bytes) {
  if (bytes.empty()) return std::wstring();
  return platform::AnsiToWide(bytes);
}

std::string TvsWideToAnsi(std::wstring_view text) { return platform::WideToAnsi(text); }

// ---------------------------------------------------------------------------
// Name table

CTvsAtomProvider::CTvsAtomProvider() { m_slots.assign(64, nullptr); }
CTvsAtomProvider::~CTvsAtomProvider() = default;

void CTvsAtomProvider::Clear() {
  m_slots.assign(64, nullptr);
  m_count = 0;
  m_storage.clear();
  m_free = nullptr;
  m_freeBytes = 0;
}

CTvsAtomEntry* CTvsAtomProvider::Find(std::string_view name, std::uint32_t hash) const {
  const std::size_t mask = m_slots.size() - 1;
  for (std::size_t i = hash & mask;; i = (i + 1) & mask) {
    CTvsAtomEntry* e = m_slots[i];
    if (!e) return nullptr;
    if (e->hash == hash && SameName(e, name.data(), name.size())) return e;
  }
}

void CTvsAtomProvider::Grow() {
  std::vector<CTvsAtomEntry*> old(m_slots.size() * 2, nullptr);
  old.swap(m_slots);
  const std::size_t mask = m_slots.size() - 1;
  for (CTvsAtomEntry* e : old) {
    if (!e) continue;
    std::size_t i = e->hash & mask;
    while (m_slots[i]) i = (i + 1) & mask;
    m_slots[i] = e;
  }
}

CTvsAtomEntry* CTvsAtomProvider::Insert(std::string_view name, std::uint32_t hash) {
  if ((m_count + 1) * 2 > m_slots.size()) Grow();
  const std::size_t need = sizeof(CTvsAtomEntry) + name.size() + 1;
  const std::size_t needAligned = (need + alignof(CTvsAtomEntry) - 1) & ~(alignof(CTvsAtomEntry) - 1);
  if (needAligned > m_freeBytes) {
    const std::size_t blockSize = needAligned > 4096 ? needAligned : 4096;
    m_storage.emplace_back(new char[blockSize]);
    m_free = m_storage.back().get();
    m_freeBytes = blockSize;
  }
  auto* e = reinterpret_cast<CTvsAtomEntry*>(m_free);
  char* bytes = m_free + sizeof(CTvsAtomEntry);
  m_free += needAligned;
  m_freeBytes -= needAligned;
  if (!name.empty()) std::memcpy(bytes, name.data(), name.size());
  bytes[name.size()] = '\0';
  e->name = bytes;
  e->length = static_cast<std::uint32_t>(name.size());
  e->hash = hash;
  e->lastOwner = nullptr;
  e->lastAttribute = nullptr;
  const std::size_t mask = m_slots.size() - 1;
  std::size_t i = hash & mask;
  while (m_slots[i]) i = (i + 1) & mask;
  m_slots[i] = e;
  ++m_count;
  return e;
}

CTvsAtom CTvsAtomProvider::GetAtom(std::string_view name) {
  const std::uint32_t h = HashName(name.data(), name.size());
  if (CTvsAtomEntry* e = Find(name, h)) return e;
  return Insert(name, h);
}

CTvsAtom CTvsAtomProvider::FindAtom(std::string_view name) const {
  return Find(name, HashName(name.data(), name.size()));
}

// ---------------------------------------------------------------------------
// Nodes

std::uint32_t CTvsXmlNode::GetChildCount() const {
  std::uint32_t count = 0;
  for (const CTvsXmlNode* c = m_pFirstChild; c; c = c->m_pNext) ++count;
  return count;
}

bool CTvsXmlNode::FindAttribute(CTvsAtom name, std::string_view* value) const {
  if (m_isText || !name) return false;
  for (const CTvsXmlAttribute* a = m_pFirstAttr; a; a = a->next) {
    if (a->name == name) {
      if (value) *value = a->View();
      return true;
    }
  }
  return false;
}

// ---------------------------------------------------------------------------
// The document's arena. Every allocation is rounded up to a multiple of 8
// bytes, so the free pointer stays aligned for nodes and attributes.

namespace {
constexpr std::size_t kArenaBlockSize = 64 * 1024 - 64;
constexpr std::size_t kArenaAlign = 8;
}  // namespace

char* CTvsXmlDocument::AllocBytes(std::size_t n) {
  n = (n + kArenaAlign - 1) & ~(kArenaAlign - 1);
  if (n > m_freeBytes) {
    // Blocks stay below malloc's mmap threshold, so that their pages are
    // reused from one document to the next instead of faulted in afresh.
    const std::size_t size = kArenaBlockSize;
    if (n > size / 2) {
      // A large string gets a block of its own; the current block stays.
      m_blocks.emplace_back(new char[n]);
      return m_blocks.back().get();
    }
    m_blocks.emplace_back(new char[size]);
    m_free = m_blocks.back().get();
    m_freeBytes = size;
  }
  char* p = m_free;
  m_free += n;
  m_freeBytes -= n;
  return p;
}

inline void* CTvsXmlDocument::AllocObject(std::size_t n) {
  if (n <= m_freeBytes) {
    char* p = m_free;
    m_free += n;
    m_freeBytes -= n;
    return p;
  }
  return AllocBytes(n);
}

inline CTvsXmlNode* CTvsXmlDocument::NewNode() {
  static_assert(sizeof(CTvsXmlNode) % kArenaAlign == 0 && alignof(CTvsXmlNode) <= kArenaAlign);
  return new (AllocObject(sizeof(CTvsXmlNode))) CTvsXmlNode();
}

inline CTvsXmlAttribute* CTvsXmlDocument::NewAttribute() {
  static_assert(sizeof(CTvsXmlAttribute) % kArenaAlign == 0 && alignof(CTvsXmlAttribute) <= kArenaAlign);
  return new (AllocObject(sizeof(CTvsXmlAttribute))) CTvsXmlAttribute();
}

// ---------------------------------------------------------------------------
// The parser: one pass over a NUL-terminated buffer, no recursion. Runs are
// located in the input and copied (decoded) into the document's arena.

class CTvsXmlParser {
 public:
  explicit CTvsXmlParser(CTvsXmlDocument& doc) : m_doc(doc), m_atoms(doc.m_atoms) {}

  bool Parse(const char* input) {
    for (auto* e : m_atoms.m_slots) {
      if (e) e->lastOwner = nullptr, e->lastAttribute = nullptr;
    }
    m_p = input;
    CTvsXmlNode* parent = &m_doc.m_root;
    for (;;) {
      if (*m_p == '\0') return true;

      // Character data up to '<'.
      const char* start = m_p;
      bool amp = false;
      const char* end = ScanTo('<', &amp);
      char stop = *m_p;
      if (stop) ++m_p;
      const char* tb = start;
      const char* te = end;
      while (tb < te && IsXmlWs(*tb)) ++tb;
      while (te > tb && IsXmlWs(te[-1])) --te;
      if (tb < te) AppendText(parent, tb, te, amp);
      if (!stop) return true;

      const char c = *m_p;
      if (c == '!' && m_p[1] == '-' && m_p[2] == '-') {
        const char* q = std::strstr(m_p + 3, "--");
        if (!q) return true;
        q = std::strchr(q + 2, '>');
        if (!q) return true;
        m_p = q + 1;
      } else if (c == '?') {
        // The '<' may already have become the NUL that ends the text before
        // it, so the instruction is read from its '?' and the '<' put back.
        const char* q = std::strstr(m_p + 1, "?>");
        const char* to = q ? q + 2 : m_p + std::strlen(m_p);
        CTvsXmlNode* n = AppendNode(parent, TextAtom());
        auto [text, len] = Copy('<', m_p, to);
        n->m_text = text;
        n->m_textLength = len;
        n->m_isText = true;
        m_p = to;
      } else if (c == '/') {
        ++m_p;
        while (IsXmlWs(*m_p)) ++m_p;
        const char* ns = m_p;
        bool namp = false;
        const char* ne = Scan(kStopEnd, &namp);
        stop = *m_p;
        if (stop) ++m_p;
        if (!EndNameMatches(parent, ns, ne, namp)) return false;
        if (stop != '>' && stop != '\0') {
          const char* q = std::strchr(m_p, '>');
          m_p = q ? q + 1 : m_p + std::strlen(m_p);
        }
        parent = parent->m_pParent;
      } else {
        const char* ns = m_p;
        bool namp = false;
        const char* ne = Scan(kStopName, &namp);
        stop = *m_p;
        if (stop) ++m_p;
        CTvsXmlNode* el = AppendNode(parent, Intern(ns, ne, namp));
        m_lastAttr = nullptr;
        if (stop == '>') {
          parent = el;
        } else if (stop == '/') {
          if (*m_p == '>') ++m_p;
        } else if (stop == '\0') {
          return true;
        } else {
          // Attributes.
          for (;;) {
            while (IsXmlWs(*m_p)) ++m_p;
            const char a = *m_p;
            if (a == '\0') return true;
            if (a == '/') {
              ++m_p;
              if (*m_p == '>') ++m_p;
              break;
            }
            if (a == '>') {
              ++m_p;
              parent = el;
              break;
            }
            const char* as = m_p;
            bool aamp = false;
            const char* ae = Scan(kStopAttr, &aamp);
            char astop = *m_p;
            if (astop) ++m_p;
            CTvsAtom name = Intern(as, ae, aamp);
            if (astop != '=' && astop != '\0') {
              while (IsXmlWs(*m_p)) ++m_p;
              if (*m_p == '=') ++m_p;
            }
            while (IsXmlWs(*m_p)) ++m_p;
            const char q = *m_p;
            std::uint8_t set = kStopUnq;
            if (q == '"') {
              set = kStopDq;
              ++m_p;
            } else if (q == '\'') {
              set = kStopSq;
              ++m_p;
            }
            const char* vs = m_p;
            bool vamp = false;
            const char* ve = set == kStopUnq ? Scan(set, &vamp) : ScanTo(q, &vamp);
            const char vstop = *m_p;
            if (vstop) ++m_p;
            SetAttribute(el, name, vs, ve, vamp);
            if (vstop == '\0') return true;
            if (set == kStopUnq) {
              if (vstop == '/') {
                if (*m_p == '>') ++m_p;
                break;
              }
              if (vstop == '>') {
                parent = el;
                break;
              }
            }
          }
        }
      }
    }
  }

 private:
  // Advances m_p to the first c (or NUL), passing over ampersands; returns
  // the run's end. For the long runs: text and quoted values.
  const char* ScanTo(char c, bool* amp) {
    const char* p = FindStop(m_p, c);
    while (*p == '&') {
      *amp = true;
      p = FindStop(p + 1, c);
    }
    m_p = p;
    return p;
  }

  // Advances m_p to the first byte of the stop set (or NUL), passing over
  // ampersands; returns the run's end.
  const char* Scan(std::uint8_t set, bool* amp) {
    const char* p = m_p;
    for (;;) {
      while (!Is(*p, set)) ++p;
      if (*p != '&') break;
      *amp = true;
      ++p;
    }
    m_p = p;
    return p;
  }

  CTvsAtom TextAtom() {
    if (!m_textAtom) m_textAtom = m_atoms.GetAtom("#text");
    return m_textAtom;
  }

  CTvsAtom Intern(const char* s, const char* e, bool amp) {
    if (!amp) {
      // A document uses few names: the last atom seen with the same length
      // and first, middle and last byte answers most of them without the
      // name table.
      const std::size_t n = static_cast<std::size_t>(e - s);
      const auto byte = [s](std::size_t i) { return static_cast<std::size_t>(static_cast<unsigned char>(s[i])); };
      const std::size_t slot =
          n == 0 ? 0 : (byte(0) + 2 * byte(n - 1) + 4 * byte(n / 2) + 8 * n) & (std::size(m_recent) - 1);
      CTvsAtom atom = m_recent[slot];
      if (atom && SameName(atom, s, n)) return atom;
      atom = m_atoms.GetAtom(std::string_view(s, n));
      m_recent[slot] = atom;
      return atom;
    }
    m_scratch.resize(static_cast<std::size_t>(e - s));
    char* end = DecodeCopy(s, e, m_scratch.data());
    return m_atoms.GetAtom(std::string_view(m_scratch.data(), static_cast<std::size_t>(end - m_scratch.data())));
  }

  bool EndNameMatches(const CTvsXmlNode* parent, const char* s, const char* e, bool amp) {
    CTvsAtom want = parent->m_name;
    if (!want) return false;  // an end tag at top level
    // Same bytes is the same atom.
    if (!amp) return SameName(want, s, static_cast<std::size_t>(e - s));
    m_scratch.resize(static_cast<std::size_t>(e - s));
    char* end = DecodeCopy(s, e, m_scratch.data());
    return want->View() == std::string_view(m_scratch.data(), static_cast<std::size_t>(end - m_scratch.data()));
  }

  CTvsXmlNode* AppendNode(CTvsXmlNode* parent, CTvsAtom name) {
    CTvsXmlNode* n = m_doc.NewNode();
    n->m_name = name;
    n->m_pParent = parent;
    if (CTvsXmlNode* first = parent->m_pFirstChild) {
      CTvsXmlNode* last = first->m_pPrev;
      last->m_pNext = n;
      n->m_pPrev = last;
      first->m_pPrev = n;
    } else {
      parent->m_pFirstChild = n;
      n->m_pPrev = n;
    }
    return n;
  }

  // Decodes [s, e) in place and NUL-terminates it. The write position trails
  // the cursor and the run's stop character has been read already, so the
  // NUL never overwrites input that is still to be parsed.
  std::pair<const char*, std::uint32_t> InPlace(const char* s, const char* e, bool amp) {
    char* w = const_cast<char*>(s);
    char* end = amp ? DecodeCopy(s, e, w) : const_cast<char*>(e);
    *end = '\0';
    return {w, static_cast<std::uint32_t>(end - w)};
  }

  // Copies the byte first and then [s, e) into the arena (for text whose end
  // lies beyond the cursor).
  std::pair<const char*, std::uint32_t> Copy(char first, const char* s, const char* e) {
    const std::size_t n = static_cast<std::size_t>(e - s) + 1;
    char* out = m_doc.AllocBytes(n + 1);
    out[0] = first;
    std::memcpy(out + 1, s, n - 1);
    out[n] = '\0';
    return {out, static_cast<std::uint32_t>(n)};
  }

  void SetText(CTvsXmlNode* n, const char* s, const char* e, bool amp) {
    auto [text, len] = InPlace(s, e, amp);
    n->m_text = text;
    n->m_textLength = len;
    n->m_isText = true;
  }

  void AppendText(CTvsXmlNode* parent, const char* s, const char* e, bool amp) {
    CTvsXmlNode* n = AppendNode(parent, TextAtom());
    SetText(n, s, e, amp);
  }

  void SetAttribute(CTvsXmlNode* el, CTvsAtom name, const char* s, const char* e, bool amp) {
    auto [value, len] = InPlace(s, e, amp);
    auto* entry = const_cast<CTvsAtomEntry*>(name);
    if (entry->lastOwner == el) {
      auto* a = static_cast<CTvsXmlAttribute*>(entry->lastAttribute);
      a->value = value;
      a->length = len;
      return;
    }
    CTvsXmlAttribute* a = m_doc.NewAttribute();
    a->name = name;
    a->value = value;
    a->length = len;
    a->next = nullptr;
    // Attributes of one element are read together, so the parser keeps the tail.
    if (m_lastAttr) {
      m_lastAttr->next = a;
    } else {
      el->m_pFirstAttr = a;
    }
    m_lastAttr = a;
    entry->lastOwner = el;
    entry->lastAttribute = a;
  }

  CTvsXmlDocument& m_doc;
  CTvsAtomProvider& m_atoms;
  const char* m_p = nullptr;
  CTvsAtom m_textAtom = nullptr;
  CTvsAtom m_recent[128] = {};  // a power of two
  CTvsXmlAttribute* m_lastAttr = nullptr;
  std::string m_scratch;
};

// ---------------------------------------------------------------------------
// Document

CTvsXmlDocument::CTvsXmlDocument() = default;
CTvsXmlDocument::~CTvsXmlDocument() = default;

void CTvsXmlDocument::Clear() {
  m_root = CTvsXmlNode();
  m_blocks.clear();
  m_buffer.reset();
  m_free = nullptr;
  m_freeBytes = 0;
  m_nextBlockSize = 0;
}

bool CTvsXmlDocument::LoadFromMemory(const char* data, std::size_t size) {
  Clear();
  if (!data && size) return false;
  try {
    // The parser stops at the first NUL, in the data or after it.
    m_buffer.reset(new char[size + 1 + kInputPadding]);
    if (size) std::memcpy(m_buffer.get(), data, size);
    std::memset(m_buffer.get() + size, 0, 1 + kInputPadding);
    CTvsXmlParser parser(*this);
    return parser.Parse(m_buffer.get());
  } catch (const std::bad_alloc&) {
    return false;
  }
}

bool CTvsXmlDocument::LoadFromOpenFile(const platform::CFileHandle& file) {
  Clear();
  if (!file.IsOpen()) return false;
  const std::uint64_t length = file.Size();
  if ((length >> 32) != 0) return false;  // 4 GiB or more
  try {
    m_buffer.reset(new char[length + 1 + kInputPadding]);
    char* buffer = m_buffer.get();
    if (!file.ReadAt(0, buffer, static_cast<std::size_t>(length))) return false;
    std::memset(buffer + length, 0, 1 + kInputPadding);
    // Parse the bytes actually read; the first NUL ends them.
    CTvsXmlParser parser(*this);
    return parser.Parse(buffer);
  } catch (const std::bad_alloc&) {
    return false;
  }
}

bool CTvsXmlDocument::LoadFile(const std::wstring& path) {
  Clear();
  if (path.empty()) return false;
  platform::CReadOnlyFile file;
  if (file.Open(path) != ERROR_SUCCESS) return false;
  return LoadFromOpenFile(file);
}

CTvsAtom CTvsXmlDocument::GetAtom(const std::wstring& name) { return m_atoms.GetAtom(TvsWideToAnsi(name)); }

CTvsXmlNode* CTvsXmlDocument::FindPath(const CTvsXmlNode* start, std::string_view path) {
  if (!start) return nullptr;
  const CTvsXmlNode* current = start;
  std::size_t pos = 0;
  for (;;) {
    std::size_t sep = path.find('\\', pos);
    std::string_view part = path.substr(pos, sep == std::string_view::npos ? std::string_view::npos : sep - pos);
    if (part.size() > 1023) return nullptr;
    CTvsAtom atom = m_atoms.GetAtom(part);
    const CTvsXmlNode* found = nullptr;
    for (const CTvsXmlNode* c = current->GetFirstChild(); c; c = c->GetNextSibling()) {
      if (c->GetName() == atom) {
        found = c;
        break;
      }
    }
    if (!found) return nullptr;
    current = found;
    if (sep == std::string_view::npos) break;
    pos = sep + 1;
  }
  return const_cast<CTvsXmlNode*>(current);
}

CTvsXmlNode* CTvsXmlDocument::FindPath(const CTvsXmlNode* start, const std::wstring& path) {
  return FindPath(start, std::string_view(TvsWideToAnsi(path)));
}

bool CTvsXmlDocument::GetAttribute(const CTvsXmlNode* node, CTvsAtom name, std::wstring& out) {
  if (!node) return false;
  std::string_view v;
  if (!node->FindAttribute(name, &v)) return false;
  return DecodeAttribute(v, out);
}

bool CTvsXmlDocument::DecodeAttribute(std::string_view v, std::wstring& out) {
  std::size_t b = 0, e = v.size();
  while (b < e && IsAsciiWs(v[b])) ++b;
  while (e > b && IsAsciiWs(v[e - 1])) --e;
  if (b == e) return false;
  platform::AnsiToWide(v.substr(b, e - b), out);
  return true;
}

void CTvsXmlDocument::DecodeTrimmed(std::string_view raw, std::wstring& out) {
  if (platform::AnsiKeepsAscii()) {
    bool ascii = true;
    for (char c : raw) {
      if (c <= 0) {  // NUL or a byte >= 0x80
        ascii = false;
        break;
      }
    }
    if (ascii) {
      // ASCII white space is the only white space ASCII text can hold.
      std::size_t b = 0, e = raw.size();
      while (b < e && IsAsciiWs(raw[b])) ++b;
      while (e > b && IsAsciiWs(raw[e - 1])) --e;
      // One allocation at most: the widening constructor, or the storage out has.
      if (out.capacity() < e - b) {
        out = std::wstring(raw.begin() + static_cast<std::ptrdiff_t>(b), raw.begin() + static_cast<std::ptrdiff_t>(e));
      } else {
        out.resize(e - b);
        for (std::size_t i = b; i < e; ++i) out[i - b] = static_cast<wchar_t>(raw[i]);
      }
      return;
    }
  }
  platform::AnsiToWide(raw, out);
  TrimWide(out);
}

bool CTvsXmlDocument::GetText(const CTvsXmlNode* node, std::wstring& out) {
  if (!node || !node->GetFirstChild()) return false;
  DecodeTrimmed(node->GetFirstChild()->GetRawText(), out);
  return true;
}

bool CTvsXmlDocument::GetTypedUrl(const CTvsXmlNode* node, CTvsAtom typeAttr, const CURLTypeMap* urlTypes,
                                  std::wstring& type, std::wstring& text, std::wstring& url) {
  if (!node) return false;
  std::string_view raw;
  if (!node->FindAttribute(typeAttr, &raw)) return false;
  std::wstring t;
  if (!GetText(node, t)) return false;
  std::wstring ty;
  DecodeTrimmed(raw, ty);
  url = urlTypes ? urlTypes->FormatUrl(ty, t) : std::wstring();
  type = std::move(ty);
  text = std::move(t);
  return true;
}
