// Helpers of the XML and update-information tests: the host names of the
// address checks and a compact dump of a parsed tree. The application object, files and time zone come from support/.
#pragma once

#include <string>

#include "common/updateinfo/tvs_xml.h"
#include "common/updateinfo/url_type_map.h"
#include "support/scoped_time_zone.h"
#include "support/test_app.h"
#include "support/test_files.h"

namespace xml_test {

// The gateway, support and web hosts the module addresses are checked against.
inline CURLHostSettings ExampleHosts() {
  CURLHostSettings h;
  h.downloadGateway = L"gw.example";
  h.supportSite = L"support.example";
  h.webSite = L"www.example";
  return h;
}

// name{attr=value,...}(children) for elements, "text" for text nodes,
// top-level nodes separated by spaces.
inline std::string Dump(const CTvsXmlNode* node) {
  if (node->IsText()) return "\"" + std::string(node->GetRawText()) + "\"";
  std::string out = node->GetName() ? std::string(node->GetName()->View()) : std::string();
  if (const CTvsXmlAttribute* a = node->GetFirstAttribute()) {
    out += "{";
    for (; a; a = a->next) {
      out += std::string(a->name->View()) + "=" + std::string(a->View());
      if (a->next) out += ",";
    }
    out += "}";
  }
  if (node->GetFirstChild()) {
    out += "(";
    for (const CTvsXmlNode* c = node->GetFirstChild(); c; c = c->GetNextSibling()) {
      out += Dump(c);
      if (c->GetNextSibling()) out += " ";
    }
    out += ")";
  }
  return out;
}

inline std::string DumpDocument(const CTvsXmlDocument& doc) {
  std::string out;
  for (const CTvsXmlNode* c = doc.GetRoot()->GetFirstChild(); c; c = c->GetNextSibling()) {
    if (!out.empty()) out += " ";
    out += Dump(c);
  }
  return out;
}

}  // namespace xml_test
