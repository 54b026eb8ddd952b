// The keys of the last key table that a search downloaded, kept in the
// per-user registry (kKeyTableKey) so that a front end can tell a typing
// error in a product key from a key the service publishes.
#pragma once

#include <string>
#include <vector>

class CUpdateInfoKeyTableManager;

// Replaces the record with the update-information keys of table.
void RecordKeyTable(const CUpdateInfoKeyTableManager& table);
// The recorded keys, sorted; false when no search has recorded a table yet.
bool LoadRecordedKeyTable(std::vector<std::wstring>* keys);
