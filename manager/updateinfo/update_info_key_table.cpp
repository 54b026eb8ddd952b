/*
 * Reads an XML key table into applications that each hold their own list of keys. ParseFile
 * empties the table and loads the file, ParseDocument walks the root's children, and each entry's
 * ParseFromNode reads its own attributes and children. Entries that cannot be parsed are dropped
 * and the rest kept, so success does not mean that every entry was taken. Elements are stored as
 * copies, so later changes to a caller's object do not reach the table.
 */
#include "manager/updateinfo/update_info_key_table.h"

#include "common/base/kova_app.h"
#include "common/updateinfo/tvs_xml.h"
#include "platform/fileutil.h"

// ---------------------------------------------------------------------------
// Key entry

CUpdateInfoKeyTableKeyElement::~CUpdateInfoKeyTableKeyElement() = default;

// Names are compared as atoms obtained from document, so node must belong to it. A node of another
// element gives the same code as a null argument; a missing key attribute gives kParseError before
// anything is set.
int CUpdateInfoKeyTableKeyElement::ParseFromNode(CTvsXmlDocument* document, CTvsXmlNode* node) {
  if (!document || !node) return CUpdateInfoKeyTableManager::kMissingArgument;
  if (node->GetName() != document->GetAtom(std::string_view("updateInfoKey"))) {
    return CUpdateInfoKeyTableManager::kMissingArgument;
  }
  std::wstring key;
  if (!CTvsXmlDocument::GetAttribute(node, document->GetAtom(std::string_view("key")), key)) {
    return CUpdateInfoKeyTableManager::kParseError;
  }
  SetKey(key);
  // Looked up once, ahead of the loop. Without a captionName child the caption keeps its earlier
  // value, which is empty for a new object.
  const CTvsAtom captionAtom = document->GetAtom(std::string_view("captionName"));
  for (CTvsXmlNode* child = node->GetFirstChild(); child; child = child->GetNextSibling()) {
    if (child->GetName() != captionAtom) continue;
    // The last captionName wins; an empty one sets the empty caption.
    std::wstring caption;
    CTvsXmlDocument::GetText(child, caption);
    SetCaptionName(caption);
  }
  return CUpdateInfoKeyTableManager::kSuccess;
}

// Null leaves the present key in place, unlike the application's SetName and SetId, which turn
// null into an empty string.
void CUpdateInfoKeyTableKeyElement::SetKey(const wchar_t* key) {
  if (key) m_key = key;
}

const std::wstring& CUpdateInfoKeyTableKeyElement::GetKey() const { return m_key; }

void CUpdateInfoKeyTableKeyElement::SetCaptionName(const wchar_t* captionName) {
  if (captionName) m_captionName = captionName;
}

const std::wstring& CUpdateInfoKeyTableKeyElement::GetCaptionName() const { return m_captionName; }

// ---------------------------------------------------------------------------
// Application entry

CUpdateInfoKeyTableAppElement::~CUpdateInfoKeyTableAppElement() = default;

// Needs both name and id. The name is stored before the id is looked up, so a failure can leave
// the entry half filled; ParseDocument discards such an entry.
int CUpdateInfoKeyTableAppElement::ParseFromNode(CTvsXmlDocument* document, CTvsXmlNode* node) {
  if (!document || !node) return CUpdateInfoKeyTableManager::kMissingArgument;
  if (node->GetName() != document->GetAtom(std::string_view("app"))) {
    return CUpdateInfoKeyTableManager::kMissingArgument;
  }
  std::wstring name;
  if (!CTvsXmlDocument::GetAttribute(node, document->GetAtom(std::string_view("name")), name)) {
    return CUpdateInfoKeyTableManager::kParseError;
  }
  SetName(name);
  std::wstring id;
  if (!CTvsXmlDocument::GetAttribute(node, document->GetAtom(std::string_view("id")), id)) {
    return CUpdateInfoKeyTableManager::kParseError;
  }
  SetId(id);

  const CTvsAtom keysAtom = document->GetAtom(std::string_view("updateInfoKeys"));
  const CTvsAtom keyAtom = document->GetAtom(std::string_view("updateInfoKey"));
  for (CTvsXmlNode* child = node->GetFirstChild(); child; child = child->GetNextSibling()) {
    // Keys are taken from inside this list element; an updateInfoKey placed directly under app is
    // passed over.
    if (child->GetName() != keysAtom) continue;
    // Only the first updateInfoKeys counts.
    for (CTvsXmlNode* keyNode = child->GetFirstChild(); keyNode; keyNode = keyNode->GetNextSibling()) {
      if (keyNode->GetName() != keyAtom) continue;
      CUpdateInfoKeyTableKeyElement key;
      // A key that fails to parse is left out without failing the application, which may therefore
      // end up with no keys at all.
      if (key.ParseFromNode(document, keyNode) == CUpdateInfoKeyTableManager::kSuccess) AddKey(key);
    }
    break;
  }
  return CUpdateInfoKeyTableManager::kSuccess;
}

void CUpdateInfoKeyTableAppElement::SetName(const wchar_t* name) { m_name = name ? name : L""; }

const std::wstring& CUpdateInfoKeyTableAppElement::GetName() const { return m_name; }

void CUpdateInfoKeyTableAppElement::SetId(const wchar_t* id) { m_id = id ? id : L""; }

const std::wstring& CUpdateInfoKeyTableAppElement::GetId() const { return m_id; }

void CUpdateInfoKeyTableAppElement::AddKey(const CUpdateInfoKeyTableKeyElement& key) { m_keys.push_back(key); }

std::size_t CUpdateInfoKeyTableAppElement::GetKeyCount() const { return m_keys.size(); }

// Valid indexes run from 0 to GetKeyCount() - 1. For another index out stays as it was, so callers
// must check the result before using it.
int CUpdateInfoKeyTableAppElement::GetKeyAt(std::size_t index, CUpdateInfoKeyTableKeyElement* out) const {
  if (!out || index >= m_keys.size()) return CUpdateInfoKeyTableManager::kMissingArgument;
  out->SetKey(m_keys[index].GetKey());
  out->SetCaptionName(m_keys[index].GetCaptionName());
  return CUpdateInfoKeyTableManager::kSuccess;
}

// Empties the whole entry, name and id included, not just the list of keys.
void CUpdateInfoKeyTableAppElement::ClearKeys() {
  m_keys.clear();
  m_name.clear();
  m_id.clear();
}

// ---------------------------------------------------------------------------
// Table

CUpdateInfoKeyTableManager::~CUpdateInfoKeyTableManager() = default;

int CUpdateInfoKeyTableManager::ParseFile(const wchar_t* path, bool deleteAfterwards) {
  if (!path || !*path) return kMissingArgument;
  const std::wstring target(path);
  LogInfo(L"[KeyTable::ParseFile]Function Start.Target is \"%s\"", target);
  // Done before loading, so that a failed load leaves an empty table and not the entries of an
  // earlier file.
  Clear();

  int result = kSuccess;
  CTvsXmlDocument document;
  if (!document.LoadFile(target)) {
    LogError(L"[KeyTable::ParseFile]Parse Failed.Target is \"%s\".", target);
    result = kParseError;
  } else {
    result = ParseDocument(document, target);
  }

  // Reached after a failed parse too, so a broken file is also removed when the caller asked for
  // it. The outcome of the deletion does not change the result.
  if (deleteAfterwards && platform::FileExists(target)) platform::DeleteFileW(target);
  return result;
}

// Fails just for a missing root. A root without usable app elements is a success with an empty
// table, so callers that need entries must look at GetAppCount.
int CUpdateInfoKeyTableManager::ParseDocument(CTvsXmlDocument& document, const std::wstring& target) {
  CTvsXmlNode* root = document.FindPath(document.GetRoot(), std::string_view("tavrinOnlineUpdateNR"));
  if (!root) {
    LogError(L"[KeyTable::ParseFile]RootNode is not found.Target is \"%s\".", target);
    return kParseError;
  }
  const CTvsAtom appAtom = document.GetAtom(std::string_view("app"));
  for (CTvsXmlNode* child = root->GetFirstChild(); child; child = child->GetNextSibling()) {
    if (child->GetName() != appAtom) continue;
    CUpdateInfoKeyTableAppElement app;
    if (app.ParseFromNode(&document, child) != kSuccess) {
      LogError(L"[KeyTable::ParseFile]ChildNodeParse Failed.Target is \"%s\".", target);
      // The half-read application is a local of this pass and goes away here; the applications
      // already added stay.
      continue;
    }
    AddApp(app);
    LogInfo(L"[KeyTable::ParseFile]addElement.appName is \"%s\" appID is \"%s\"", app.GetName(), app.GetId());
  }
  return kSuccess;
}

void CUpdateInfoKeyTableManager::AddApp(const CUpdateInfoKeyTableAppElement& app) { m_apps.push_back(app); }

std::size_t CUpdateInfoKeyTableManager::GetAppCount() const { return m_apps.size(); }

// Copies the application with all its keys, so the copy stays valid after Clear.
int CUpdateInfoKeyTableManager::GetAppAt(std::size_t index, CUpdateInfoKeyTableAppElement* out) const {
  if (!out || index >= m_apps.size()) return kMissingArgument;
  *out = m_apps[index];
  return kSuccess;
}

// Sums the lists without comparing keys: applications with 3 and 2 keys give 5, even if they share
// one.
std::size_t CUpdateInfoKeyTableManager::GetTotalKeyCount() const {
  std::size_t total = 0;
  for (const auto& app : m_apps) total += app.GetKeyCount();
  return total;
}

void CUpdateInfoKeyTableManager::Clear() { m_apps.clear(); }
