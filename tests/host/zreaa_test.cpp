// The hash-table extension: a multimap of int keys to int values, walked in insertion order.
#include <gtest/gtest.h>
#include <zr/host.h>
#include <zr/zreaa.h>

#include <map>
#include <vector>

namespace {

class zreaaTable : public ::testing::Test {
 protected:
  void SetUp() override {
    h_ = zr::host::handle();
    ext_ = h_->zrLoadExtension(h_, u"zreaa", 5, 0);
    ASSERT_NE(ext_, nullptr);
    const auto* api = static_cast<const ZREAAInterface*>(h_->zrExtensionInterface(ext_));
    ASSERT_NE(api, nullptr);
    ZREAATableRecord record{};
    record.key_bytes = 4;
    record.size_hint = 520;
    record.kind = 2;
    record.load = 10;
    table_ = api->zreaaCreateTable(ext_, &record, 0, 0);
    ASSERT_NE(table_, nullptr);
  }
  // The table goes before the extension that made it is released.
  void TearDown() override {
    EXPECT_EQ(zreaaDestroyTable(table_), ZR_OK);
    h_->zrExtensionRelease(ext_);
  }
  // Collects the values of a key. The cursor points at the stored value itself, and null ends the
  // walk; a key with no values is found with ZR_OK and a null cursor, giving an empty list.
  std::vector<int32_t> walk(int32_t key) {
    std::vector<int32_t> values;
    void* cursor = nullptr;
    EXPECT_EQ(zreaaFind(table_, &key, 4, &cursor), ZR_OK);
    while (cursor != nullptr) {
      values.push_back(*static_cast<int32_t*>(cursor));
      EXPECT_EQ(zreaaNext(table_, cursor, &cursor), ZR_OK);
    }
    return values;
  }
  ZRHandle* h_ = nullptr;
  ZRExtension* ext_ = nullptr;
  ZREAATable* table_ = nullptr;
};

TEST_F(zreaaTable, EveryValueOfAKeyIsWalkedInInsertionOrder) {
  const int32_t value = 1;
  const int32_t key = 3;
  // Rows are refused until the key is defined and the sizes are set, in the order used below. The
  // refused calls in between leave the table usable.
  EXPECT_EQ(zreaaInsert(table_, &value, &key, 4), ZREAA_E_NOT_READY);
  ZREAAKeyRecord k{};
  // The table was created with 4-byte keys, so a key of 8 bytes does not fit it.
  k.bytes = 8;
  EXPECT_EQ(zreaaDefineKey(table_, &k), ZREAA_E_INVALID);
  k.bytes = 4;
  k.type = 3;
  ASSERT_EQ(zreaaDefineKey(table_, &k), ZR_OK);
  EXPECT_EQ(zreaaSetSizes(table_, 4, 8), ZREAA_E_INVALID);
  ASSERT_EQ(zreaaSetSizes(table_, 4, 4), ZR_OK);

  // Rows 0..2999 under groups (row * 7) mod 13, and some negative and large keys.
  std::map<int32_t, std::vector<int32_t>> expected;
  for (int32_t row = 0; row < 3000; ++row) {
    int32_t group = (row * 7) % 13;
    // Rows 0, 1000 and 2000 go to -5, and rows 500, 1500 and 2500 to INT32_MAX. Others follow the
    // formula: row 2 gives 14 % 13 = 1.
    if (row % 500 == 0) group = row % 1000 == 0 ? -5 : INT32_MAX;
    ASSERT_EQ(zreaaInsert(table_, &row, &group, 4), ZR_OK);
    expected[group].push_back(row);
  }
  for (const auto& [group, rows] : expected) {
    EXPECT_EQ(walk(group), rows) << "group " << group;
    EXPECT_EQ(walk(group), rows) << "a second walk, the same order";
  }
  // Remainders run from 0 to 12, so no row was stored under 13.
  EXPECT_TRUE(walk(13).empty());
  EXPECT_EQ(zreaaInsert(table_, &value, &key, 2), ZREAA_E_INVALID);
  // Non-null at first, to show that a refused find clears it.
  void* cursor = &cursor;
  EXPECT_EQ(zreaaFind(table_, &key, 2, &cursor), ZREAA_E_INVALID);
  EXPECT_EQ(cursor, nullptr);
}

}  // namespace
