// The list writer gives the very bytes QJsonDocument writes for the same
// list, for the texts that need escaping or encoding.
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QString>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli/json_list_writer.h"

namespace {

// Compares two ways of writing the same rows as JSON. WithQt builds a QJsonArray and lets
// QJsonDocument print it, which gives the expected bytes at run time; WithWriter feeds the rows to
// CJsonListWriter one member at a time. The tests demand equal strings, so indentation, member
// order, escapes and number format all count.
struct Row {
  std::wstring text;
  long long number;
  bool flag;
};

std::string WithQt(const std::vector<Row>& rows) {
  QJsonArray list;
  for (const Row& r : rows) {
    list.append(QJsonObject{{"text", QString::fromStdWString(r.text)},
                            {"number", static_cast<qint64>(r.number)},
                            {"flag", r.flag},
                            {"name \"quoted\"", QString::fromStdWString(r.text)}});
  }
  return QJsonDocument(list).toJson(QJsonDocument::Indented).toStdString();
}

std::string WithWriter(const std::vector<Row>& rows) {
  CJsonListWriter list;
  for (const Row& r : rows) {
    list.BeginObject();
    // QJsonObject keeps its keys sorted, so the members are written here in that order: flag,
    // name, number, text. Another order would break the comparison.
    list.Boolean("flag", r.flag);
    // A key with quotes in it checks that names are escaped as well as values.
    list.String("name \"quoted\"", r.text);
    list.Integer("number", r.number);
    list.String("text", r.text);
    list.EndObject();
  }
  return list.Finish();
}

TEST(JsonListWriter, WritesWhatQtWrites) {
  // The strings with control characters or NUL are built with explicit lengths, since a plain
  // literal would end at the NUL. 9007199254740993 is 2^53 + 1, which a double cannot hold, so a
  // number passed through one would change. The smallest long long is written as a subtraction
  // because its magnitude does not fit as a literal.
  const std::vector<std::vector<Row>> lists = {
      {},
      {{L"", 0, false}},
      {{L"plain ascii 0003000000000001", 100001, true}, {L"second", -1, false}},
      {{L"\"quote\" \\backslash\\ /slash/", 1, true}},
      {{L"\b\f\n\r\t", 2, false}},
      {{std::wstring(L"\x01\x1f\x7f", 3) + L"end", 3, true}},
      {{std::wstring(1, L'\0') + L"after NUL", 4, false}},
      {{L"ベンチマーク更新モジュール 検索の速さ (CP932)", 9007199254740993LL, true}},
      {{L"ü é ß ¥ ‾ \u00a0 \u2028 \uffff", 9223372036854775807LL, false}},
      {{L"\U0001F600 \U00010000 \U0010FFFF", -9223372036854775807LL - 1, true}},
      {{L"ベンチ then \"quoted\"", 5, false}, {L"ベンチ then \U0001F600", 6, true}, {L"ü\tü", 7, false}},
  };
  for (const auto& rows : lists) {
    const std::string expected = WithQt(rows);
    EXPECT_EQ(WithWriter(rows), expected) << expected;
  }
}

// Code points that are not characters: what Qt makes of the wide string.
TEST(JsonListWriter, NonCharactersAsQtWritesThem) {
  // Lone surrogates, values above U+10FFFF, and a surrogate pair held as two separate wide
  // characters. The large values need a 32-bit wchar_t, as on Linux.
  const std::vector<std::wstring> texts = {std::wstring(1, static_cast<wchar_t>(0xD800)) + L"x",
                                           std::wstring(1, static_cast<wchar_t>(0xDFFF)),
                                           std::wstring(1, static_cast<wchar_t>(0x110000)) + L"y",
                                           std::wstring(1, static_cast<wchar_t>(0x7FFFFFFF)),
                                           std::wstring{static_cast<wchar_t>(0xD83D), static_cast<wchar_t>(0xDE00)}};
  for (const std::wstring& text : texts) {
    const std::vector<Row> rows = {{text, 0, false}};
    EXPECT_EQ(WithWriter(rows), WithQt(rows));
  }
}

}  // namespace
