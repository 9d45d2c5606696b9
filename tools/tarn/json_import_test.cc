// JSON import and export in process: streamed and whole parses agree to the
// hash, export inverts import, and bad input fails naming its JSON path.
#include "tools/tarn/json_import.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "tarn/chunks/memory_store.h"
#include "tarn/collections/list.h"
#include "tarn/collections/map.h"
#include "tarn/db/database.h"
#include "tarn/testing/temp_dir.h"
#include "tarn/value/struct.h"
#include "tools/tarn/json_export.h"

namespace tarn::cli {
namespace {

class JsonImportTest : public ::testing::Test {
 protected:
  Value Import(const std::string& text, JsonImportOptions o = {}) {
    const std::string path = dir_.Sub("in.json");
    std::ofstream(path, std::ios::binary) << text;
    InputFile in(path);
    return ImportJson(in, *db_, o);
  }
  // The failure text of importing text, "" when it imports.
  std::string Failure(const std::string& text) {
    try {
      Import(text);
    } catch (const Error& e) {
      return e.Message();
    }
    return "";
  }

  testutil::TempDir dir_;
  DatabasePtr db_ = NewDatabase(NewMemoryStore());
};

// Large enough that a small window streams the outer array, many of the
// records, and the object of 300 keys folded in batches of 64.
std::string Document() {
  std::string s = "[";
  for (int i = 0; i < 2000; ++i) {
    if (i > 0) s += ",";
    s += "{\"id\":" + std::to_string(i) + ",\"name\":\"n" + std::to_string(i) +
         "\",\"tags\":[1,2," + std::to_string(i % 7) + "],\"ok\":" + (i % 2 ? "true" : "false") +
         "}";
  }
  s += ",{";
  for (int i = 0; i < 300; ++i) s += (i ? ",\"k" : "\"k") + std::to_string(i) + "\":[" + std::to_string(i) + "]";
  s += "}]";
  return s;
}

TEST_F(JsonImportTest, StreamedImportHasTheHashOfTheWholeParse) {
  const std::string doc = Document();
  const Value whole = Import(doc);
  JsonImportOptions small;
  small.window = 64;
  small.map_batch = 64;
  const Value streamed = Import(doc, small);
  EXPECT_EQ(streamed.Hash(), whole.Hash());
  // The streamed list reads back through the store it was written to.
  db_->WriteValue(streamed);
  const List back(db_->ReadValue(streamed.Hash()));
  EXPECT_EQ(back.Len(), 2001u);
  EXPECT_EQ(Map(back.Get(2000)).Len(), 300u);
  EXPECT_EQ(JsonText(back), JsonText(whole));
}

TEST_F(JsonImportTest, ExportInvertsImportInKeyAndNumberOrder) {
  // Keys sorted and numbers in their shortest form: the text comes back
  // byte for byte.
  const std::string text =
      "{\"a\":[1,-0.5,1e+21,123456789,\"x\\\"y\\n\\u0001\"],\"b\":{\"c\":true,\"d\":false},"
      "\"e\":\"\xc3\xa9t\xc3\xa9\",\"f\":[],\"g\":{}}\n";
  EXPECT_EQ(JsonText(Import(text)), text);
  JsonImportOptions structs;
  structs.structs = true;
  const Value s = Import(text, structs);
  EXPECT_EQ(JsonText(s), text);
  // Objects whose keys are field names became structs; "{}" stays a map.
  EXPECT_EQ(s.Kind(), kStructKind);
  EXPECT_EQ(Struct(s).Get("b").Kind(), kStructKind);
  EXPECT_EQ(Struct(s).Get("g").Kind(), kMapKind);
}

TEST_F(JsonImportTest, RepeatedKeysKeepTheLast) {
  EXPECT_EQ(JsonText(Import("{\"a\":1,\"a\":2}")), "{\"a\":2}\n");
  JsonImportOptions structs;
  structs.structs = true;
  EXPECT_EQ(JsonText(Import("{\"a\":1,\"b\":0,\"a\":2}", structs)), "{\"a\":2,\"b\":0}\n");
}

TEST_F(JsonImportTest, BadInputFailsNamingItsPath) {
  const struct {
    const char* text;
    const char* expected;
  } cases[] = {
      {"[1,null]", "$[1] (byte 0): null is not supported"},
      {"{\"a\":{\"b c\":[0,1e999]}}", "$.a[\"b c\"][1] (byte 0): number out of range"},
      {"[1,2", "unexpected end of input"},
      {"[1 2]", "invalid JSON"},
      {"{\"a\" 1}", "invalid JSON"},
      {"", "$ (byte 0): unexpected end of input"},
      {"[1] [2]", "$ (byte 4): text after the value"},
      {"\"open", "unterminated string"},
      {"nul", "invalid JSON"},
  };
  for (const auto& c : cases) {
    EXPECT_NE(Failure(c.text).find(c.expected), std::string::npos)
        << c.text << " gave: " << Failure(c.text);
  }
}

TEST_F(JsonImportTest, StreamedFailuresNameTheirPathToo) {
  JsonImportOptions small;
  small.window = 16;
  const std::string text = "[[1,2,3,4,5,6,7,8,9],{\"key\":[10,11,12,13,14,null]}]";
  try {
    Import(text, small);
    FAIL() << "imported";
  } catch (const Error& e) {
    EXPECT_NE(e.Message().find("$[1].key[5]"), std::string::npos) << e.Message();
  }
  EXPECT_NE(Failure("[1,2,3,4,5,6,7,8,9,10,11,12,13,14,15]x").find("text after"),
            std::string::npos);
}

TEST(JsonExportTest, TagsWhatJsonCannotHold) {
  EXPECT_EQ(JsonText(NewMap({Number(1), String("one")})), "{\"@map\":[[1,\"one\"]]}\n");
  EXPECT_EQ(JsonText(Number(std::nan(""))), "{\"@number\":\"NaN\"}\n");
  EXPECT_EQ(JsonText(NewRef(Number(1))),
            "{\"@ref\":\"" + Number(1).Hash().ToString() + "\"}\n");
  EXPECT_EQ(JsonText(TypeValue(NumberType())), "{\"@type\":\"Number\"}\n");
  EXPECT_THROW(JsonText(String("\xff")), InvalidArgumentError);
}

}  // namespace
}  // namespace tarn::cli
