// Parses arbitrary bytes and reads every node back through the value readers.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "common/updateinfo/tvs_xml.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  CTvsXmlDocument doc;
  doc.LoadFromMemory(reinterpret_cast<const char*>(data), size);
  const CTvsAtom type = doc.GetAtom(std::string_view("type"));
  std::wstring out, t, text, url;
  // Depth-first walk without recursion.
  const CTvsXmlNode* node = doc.GetRoot()->GetFirstChild();
  std::size_t visited = 0;
  while (node && visited < 100000) {
    ++visited;
    CTvsXmlDocument::GetText(node, out);
    // A text node holds no NUL: one would cut its text short for every reader.
    if (node->IsText() && node->GetRawText().find('\0') != std::string_view::npos) std::abort();
    for (const CTvsXmlAttribute* a = node->GetFirstAttribute(); a; a = a->next) {
      CTvsXmlDocument::GetAttribute(node, a->name, out);
    }
    CTvsXmlDocument::GetTypedUrl(node, type, nullptr, t, text, url);
    if (node->GetFirstChild()) {
      node = node->GetFirstChild();
      continue;
    }
    while (node && !node->GetNextSibling()) {
      node = node->GetParent();
      if (node == doc.GetRoot()) node = nullptr;
    }
    if (node) node = node->GetNextSibling();
  }
  doc.FindPath(doc.GetRoot(), std::string_view("a\\b\\c"));
  doc.FindPath(doc.GetRoot(), L"tavrinOnlineUpdate\\NorrelModule");
  return 0;
}
