/*
 * Builds indented JSON text straight into one string, with no document tree in between. The caller
 * opens an object, writes its members one call at a time, closes it, repeats this for further
 * objects and then finishes the list; nothing checks that order. Two flags remember whether an
 * object or a member came before, so a comma is written ahead of the next item and not after the
 * last one. String values go through a fast UTF-8 path first and are started over in a slower one
 * when a character does not fit it.
 */
#include "cli/json_list_writer.h"

#include <cstdint>

namespace {

constexpr char kHex[] = "0123456789abcdef";

// Expects c to be 0x80 or more, since a smaller value would still get a two-byte form. U+20AC
// shows the three-byte way: 0xE0 | 2, 0x80 | 0x02 and 0x80 | 0x2C give E2 82 AC.
void AppendUtf8(std::string& out, char32_t c) {
  if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
  } else {
    if (c < 0x10000) {
      out += static_cast<char>(0xE0 | (c >> 12));
    } else {
      out += static_cast<char>(0xF0 | (c >> 18));
      out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    }
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
  }
  out += static_cast<char>(0x80 | (c & 0x3F));
}

void AppendEscapedUnit(std::string& out, unsigned unit) {
  out += "\\u";
  for (int shift = 12; shift >= 0; shift -= 4) out += kHex[(unit >> shift) & 0xF];
}

}  // namespace

void CJsonListWriter::BeginObject() {
  m_text += m_anyObject ? ",\n    {\n" : "    {\n";
  m_anyObject = true;
  // Without this reset the first key of the second object would get a leading comma.
  m_anyMember = false;
}

void CJsonListWriter::Key(std::string_view key) {
  m_text += m_anyMember ? ",\n        \"" : "        \"";
  m_anyMember = true;
  // Only quotes and backslashes are escaped in a key; other bytes are copied as they are, so keys
  // must be UTF-8 without control characters.
  if (key.find_first_of("\"\\") == std::string_view::npos) {
    m_text += key;
  } else {
    for (char c : key) {
      if (c == '"' || c == '\\') m_text += '\\';
      m_text += c;
    }
  }
  m_text += "\": ";
}

void CJsonListWriter::Text(std::wstring_view text) {
  // Most texts are characters of the basic plane that need no escape: they
  // go straight to UTF-8 (at most three bytes a character).
  const std::size_t start = m_text.size();
  // Room for both quotes and three bytes a character lets the loop write through the pointer
  // without checking space; the last resize cuts off the unused end.
  m_text.resize(start + 2 + 3 * text.size());
  char* out = m_text.data() + start;
  *out++ = '"';
  for (const wchar_t w : text) {
    const auto c = static_cast<std::uint32_t>(w);
    if (c < 0x80) {
      if (c < 0x20 || c == '"' || c == '\\') return SlowText(start, text);
      *out++ = static_cast<char>(c);
    } else if (c < 0x800) {
      *out++ = static_cast<char>(0xC0 | (c >> 6));
      *out++ = static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0xD800 || (c >= 0xE000 && c < 0x10000)) {
      *out++ = static_cast<char>(0xE0 | (c >> 12));
      *out++ = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      *out++ = static_cast<char>(0x80 | (c & 0x3F));
    } else {
      return SlowText(start, text);
    }
  }
  *out++ = '"';
  m_text.resize(static_cast<std::size_t>(out - m_text.data()));
}

void CJsonListWriter::SlowText(std::size_t start, std::wstring_view text) {
  m_text.resize(start);
  // As Qt does it: the wide text as UTF-16 units (a code point above U+FFFF
  // as two units, also one that is not a character), each pair of surrogates
  // as one character in UTF-8, a lone surrogate escaped.
  m_units.clear();
  for (wchar_t w : text) {
    const auto c = static_cast<std::uint32_t>(w);
    if (c < 0x10000) {
      m_units.push_back(static_cast<char16_t>(c));
    } else {
      // 0xD7C0 is 0xD800 - (0x10000 >> 10). U+1F600 gives 0xD7C0 + 0x7D = 0xD83D, then 0xDC00 |
      // 0x200 = 0xDE00.
      m_units.push_back(static_cast<char16_t>(0xD7C0 + (c >> 10)));
      m_units.push_back(static_cast<char16_t>(0xDC00 | (c & 0x3FF)));
    }
  }
  m_text += '"';
  const std::size_t n = m_units.size();
  for (std::size_t i = 0; i < n; ++i) {
    const char16_t u = m_units[i];
    if (u < 0x80) {
      switch (u) {
        case u'"': m_text += "\\\""; break;
        case u'\\': m_text += "\\\\"; break;
        case u'\b': m_text += "\\b"; break;
        case u'\f': m_text += "\\f"; break;
        case u'\n': m_text += "\\n"; break;
        case u'\r': m_text += "\\r"; break;
        case u'\t': m_text += "\\t"; break;
        default:
          if (u < 0x20) AppendEscapedUnit(m_text, u);
          else m_text += static_cast<char>(u);
      }
    } else if (u >= 0xD800 && u <= 0xDBFF && i + 1 < n && m_units[i + 1] >= 0xDC00 && m_units[i + 1] <= 0xDFFF) {
      AppendUtf8(m_text, 0x10000 + ((static_cast<char32_t>(u) - 0xD800) << 10) + (m_units[i + 1] - 0xDC00));
      ++i;
    } else if (u >= 0xD800 && u <= 0xDFFF) {
      AppendEscapedUnit(m_text, u);  // a lone surrogate has no UTF-8 form
    } else {
      AppendUtf8(m_text, u);
    }
  }
  m_text += '"';
}

void CJsonListWriter::String(std::string_view key, std::wstring_view text) {
  Key(key);
  Text(text);
}

void CJsonListWriter::Integer(std::string_view key, long long number) {
  Key(key);
  m_text += std::to_string(number);
}

void CJsonListWriter::Boolean(std::string_view key, bool value) {
  Key(key);
  m_text += value ? "true" : "false";
}

// No line break follows the brace, because the next BeginObject or Finish writes it, with or
// without a comma.
void CJsonListWriter::EndObject() { m_text += m_anyMember ? "\n    }" : "    }"; }

std::string CJsonListWriter::Finish() {
  if (m_anyObject) m_text += '\n';
  m_text += "]\n";
  std::string text = std::move(m_text);
  // A moved-from string has no defined content, so the opening is set anew and the writer can
  // start another list.
  m_text = "[\n";
  m_anyObject = false;
  m_anyMember = false;
  return text;
}
