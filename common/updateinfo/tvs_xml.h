// The tool's own small XML reader: CTvsXmlDocument loads a whole file, builds a
// tree of element and text nodes in one pass and interns every element and
// attribute name in the document's name table (CTvsAtomProvider), so that
// callers compare names by identity (CTvsAtom is a pointer).
//
// The reader is deliberately lenient: it accepts the subset of XML that the
// vendor's update-information files and key table use and never validates.
//   - The input is bytes in the ANSI code page; no BOM or encoding handling.
//     The first NUL byte ends the input.
//   - Only &amp; &lt; &gt; &apos; &quot; are decoded; any other '&' stays as
//     written (so "&#65;" and "&copy;" are kept literally).
//   - Comments make no node; a processing instruction "<?...?>" becomes a text
//     node holding its whole text; DOCTYPE and CDATA are not understood.
//   - An end tag that does not match the open element fails the parse;
//     elements left open at the end of input are accepted.
//   - Files of 4 GiB or more are refused.
// Values reach callers as wide text converted with platform::AnsiToWide.
//
// The document owns the one buffer the file is read into; text and values are
// decoded in place there and NUL-terminated, nodes live in an arena of the
// document, names in its name table. Parsing does not recurse, so nesting
// depth is bounded only by memory. A document belongs to one thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace platform {
class CFileHandle;
}

class CURLTypeMap;
class CTvsXmlDocument;

// One interned name. Compare atoms by pointer; an atom means nothing outside
// the document that made it.
struct CTvsAtomEntry {
  const char* name;      // NUL-terminated bytes
  std::uint32_t length;  // bytes, without the NUL
  std::uint32_t hash;
  // Parser scratch: the element that last stored this attribute name and the
  // attribute record there (finds a repeated attribute in O(1)).
  const void* lastOwner;
  void* lastAttribute;
  std::string_view View() const { return {name, length}; }
};
using CTvsAtom = const CTvsAtomEntry*;

// The name table of one document: a hash table from byte string to atom.
class CTvsAtomProvider {
 public:
  CTvsAtomProvider();
  ~CTvsAtomProvider();
  CTvsAtomProvider(const CTvsAtomProvider&) = delete;
  CTvsAtomProvider& operator=(const CTvsAtomProvider&) = delete;

  // The name's atom, created when the name is new. Names compare byte for
  // byte, case-sensitively.
  CTvsAtom GetAtom(std::string_view name);
  // The name's atom, or null when the table does not hold the name.
  CTvsAtom FindAtom(std::string_view name) const;
  std::size_t GetCount() const { return m_count; }
  void Clear();

 private:
  friend class CTvsXmlDocument;
  friend class CTvsXmlParser;
  CTvsAtomEntry* Insert(std::string_view name, std::uint32_t hash);
  CTvsAtomEntry* Find(std::string_view name, std::uint32_t hash) const;
  void Grow();

  std::vector<CTvsAtomEntry*> m_slots;  // open addressing, power-of-two size
  std::size_t m_count = 0;
  std::vector<std::unique_ptr<char[]>> m_storage;  // entries and name bytes
  char* m_free = nullptr;
  std::size_t m_freeBytes = 0;
};

// One attribute of an element: name atom and the entity-decoded, untrimmed value.
struct CTvsXmlAttribute {
  CTvsAtom name;
  const char* value;  // NUL-terminated bytes
  std::uint32_t length;
  CTvsXmlAttribute* next;
  std::string_view View() const { return {value, length}; }
};

// An element node, a text node ("#text") or the document's root node (no name).
// Nodes are kept small (a file of 20,000 modules has some 300,000): the last
// child is the first child's previous node, and a text node's text shares
// its place with an element's attributes.
class CTvsXmlNode {
 public:
  CTvsXmlNode* GetPreviousSibling() const {
    return m_pParent && m_pParent->m_pFirstChild != this ? m_pPrev : nullptr;
  }
  CTvsXmlNode* GetNextSibling() const { return m_pNext; }
  CTvsXmlNode* GetParent() const { return m_pParent; }
  // Counts the children (a walk over them).
  std::uint32_t GetChildCount() const;
  CTvsXmlNode* GetFirstChild() const { return m_pFirstChild; }
  CTvsXmlNode* GetLastChild() const { return m_pFirstChild ? m_pFirstChild->m_pPrev : nullptr; }
  // The element's name; the atom of "#text" for text nodes; null for the root.
  CTvsAtom GetName() const { return m_name; }
  // Text nodes: their decoded, trimmed text. Elements: empty.
  std::string_view GetRawText() const { return m_isText ? std::string_view(m_text, m_textLength) : std::string_view(); }
  // The raw (decoded, untrimmed) attribute value; false when absent.
  bool FindAttribute(CTvsAtom name, std::string_view* value) const;
  const CTvsXmlAttribute* GetFirstAttribute() const { return m_isText ? nullptr : m_pFirstAttr; }
  bool IsText() const { return m_isText; }

 private:
  friend class CTvsXmlDocument;
  friend class CTvsXmlParser;
  CTvsXmlNode* m_pPrev = nullptr;  // the first child's is the last child
  CTvsXmlNode* m_pNext = nullptr;
  CTvsXmlNode* m_pParent = nullptr;
  CTvsXmlNode* m_pFirstChild = nullptr;
  CTvsAtom m_name = nullptr;
  union {
    const char* m_text;                // text nodes
    CTvsXmlAttribute* m_pFirstAttr = nullptr;  // elements
  };
  std::uint32_t m_textLength = 0;
  bool m_isText = false;
};

class CTvsXmlDocument {
 public:
  CTvsXmlDocument();
  ~CTvsXmlDocument();
  CTvsXmlDocument(const CTvsXmlDocument&) = delete;
  CTvsXmlDocument& operator=(const CTvsXmlDocument&) = delete;

  // Reads the file whole and parses it. False when the file cannot be opened
  // or read, when it is 4 GiB or larger, or when the parse fails. Earlier
  // content is discarded first.
  bool LoadFile(const std::wstring& path);
  // The same on a file the caller opened (read whole; it stays open).
  bool LoadFromOpenFile(const platform::CFileHandle& file);
  // Parses bytes already in memory (the first NUL ends them).
  bool LoadFromMemory(const char* data, std::size_t size);
  bool LoadFromMemory(std::string_view data) { return LoadFromMemory(data.data(), data.size()); }

  // The name's atom, created when new. The wide form converts with the ANSI
  // code page first.
  CTvsAtom GetAtom(std::string_view name) { return m_atoms.GetAtom(name); }
  CTvsAtom GetAtom(const std::wstring& name);
  CTvsAtom GetAtom(const wchar_t* name) { return name ? GetAtom(std::wstring(name)) : nullptr; }
  CTvsAtomProvider& GetAtomProvider() { return m_atoms; }

  // The invisible root node; its children are the top-level nodes.
  CTvsXmlNode* GetRoot() { return &m_root; }
  const CTvsXmlNode* GetRoot() const { return &m_root; }

  // Walks names separated by '\' from start: each step takes the first child
  // with that name. Null when a step finds nothing, when start is null or a
  // name is longer than 1023 bytes.
  CTvsXmlNode* FindPath(const CTvsXmlNode* start, std::string_view path);
  CTvsXmlNode* FindPath(const CTvsXmlNode* start, const std::wstring& path);
  CTvsXmlNode* FindPath(const CTvsXmlNode* start, const wchar_t* path) {
    return path ? FindPath(start, std::wstring(path)) : nullptr;
  }

  // The attribute's value with ASCII white space (space, \t \n \v \f \r)
  // trimmed off both ends, as wide text. False, leaving out unchanged, when
  // the attribute is absent or blank.
  static bool GetAttribute(const CTvsXmlNode* node, CTvsAtom name, std::wstring& out);
  // The same for a raw value already found (CTvsXmlAttribute::View).
  static bool DecodeAttribute(std::string_view raw, std::wstring& out);
  // The text of the node's first child, trimmed of iswspace white space.
  // False, leaving out unchanged, when the node has no children. A first
  // child that is an element gives the empty string and true.
  static bool GetText(const CTvsXmlNode* node, std::wstring& out);
  // Decodes raw bytes of the document (text or an attribute value) to wide
  // text trimmed of iswspace white space, as GetText does, into out (its
  // storage is reused).
  static void DecodeTrimmed(std::string_view raw, std::wstring& out);
  // A typed address: the node's attribute typeAttr names a URL type (an empty
  // value counts as present) and its text is the argument. On success type is
  // the trimmed attribute, text the trimmed text and url the address that
  // urlTypes->FormatUrl builds (empty for an unknown type). False, leaving the
  // outputs unchanged, when the attribute is absent or GetText fails.
  static bool GetTypedUrl(const CTvsXmlNode* node, CTvsAtom typeAttr, const CURLTypeMap* urlTypes,
                          std::wstring& type, std::wstring& text, std::wstring& url);

  // Discards all nodes (the name table stays).
  void Clear();

 private:
  friend class CTvsXmlParser;
  CTvsXmlNode* NewNode();
  CTvsXmlAttribute* NewAttribute();
  char* AllocBytes(std::size_t n);
  void* AllocObject(std::size_t n);

  CTvsXmlNode m_root;
  CTvsAtomProvider m_atoms;
  std::unique_ptr<char[]> m_buffer;  // the file's bytes, decoded in place
  // Arena for nodes, attributes and strings.
  std::vector<std::unique_ptr<char[]>> m_blocks;
  char* m_free = nullptr;
  std::size_t m_freeBytes = 0;
  std::size_t m_nextBlockSize = 0;
};

// Converts ANSI bytes to wide text and back; pure ASCII takes a fast path when
// the code page maps ASCII to itself.
std::wstring TvsAnsiToWide(std::string_view bytes);
std::string TvsWideToAnsi(std::wstring_view text);
