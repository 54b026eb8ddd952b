// CJsonListWriter: the text QJsonDocument::toJson (Indented) gives for an
// array of flat objects, written one member at a time. A search lists tens
// of thousands of modules, and building them as QJsonObjects first took
// longer than reading them from the gateway. Members are strings, integers
// and booleans, given in the order Qt writes them (keys sorted).
#pragma once

#include <string>
#include <string_view>

class CJsonListWriter {
 public:
  void BeginObject();
  void String(std::string_view key, std::wstring_view text);
  void Integer(std::string_view key, long long number);
  void Boolean(std::string_view key, bool value);
  void EndObject();
  // The whole list, "[\n" to "]\n" (what TakePending has not taken).
  std::string Finish();
  // The text written so far and not yet taken, to be written out while the
  // list goes on (a list of tens of thousands of modules is megabytes); the
  // writer keeps its buffer for what follows.
  std::size_t PendingSize() const { return m_text.size(); }
  std::string_view Pending() const { return m_text; }
  void DropPending() { m_text.clear(); }

 private:
  void Key(std::string_view key);
  void Text(std::wstring_view text);
  // Text that needs escapes or has characters beyond the basic plane, from
  // the place start where the fast way gave up.
  void SlowText(std::size_t start, std::wstring_view text);

  std::string m_text = "[\n";
  std::u16string m_units;  // the text being written, as Qt holds it
  bool m_anyObject = false;
  bool m_anyMember = false;
};
