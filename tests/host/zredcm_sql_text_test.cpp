// The engine's SQL texts and what SQLite is given for them; and the texts that are refused.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../../host/ext/zredcm/sql_text.h"

namespace {

using zr::zredcm::parse_sql;
using zr::zredcm::SqlKind;
using zr::zredcm::SqlStatement;

TEST(zredcmSqlText, EngineFormsAreRewrittenForSqlite) {
  struct Case {
    std::string engine;
    std::string sqlite;
  };
  const std::vector<Case> cases = {
      {"SELECT optimization_instance_id, service_period, resource_id, bid_Price, "
       "authorized_capacity, bid_price_delta, ceiling, capacity_shift FROM bid_price {options "
       "LOCKTABLE=SHARE}",
       "SELECT \"optimization_instance_id\", \"service_period\", \"resource_id\", \"bid_Price\", "
       "\"authorized_capacity\", \"bid_price_delta\", \"ceiling\", \"capacity_shift\" FROM "
       "\"bid_price\""},
      {"SELECT a.optimization_instance_id, a.forecast_instance_id, a.service_start FROM "
       "instance_map {options LOCKTABLE=SHRREAD} a",
       "SELECT \"a\".\"optimization_instance_id\", \"a\".\"forecast_instance_id\", "
       "\"a\".\"service_start\" FROM \"instance_map\" AS \"a\""},
      {"SELECT distinct a.x FROM t {options LOCKTABLE=SHRREAD} a where instance_type=2 and "
       "instance_id in (7,8 ,9)",
       "SELECT DISTINCT \"a\".\"x\" FROM \"t\" AS \"a\" WHERE \"instance_type\" = 2 AND "
       "\"instance_id\" IN ( 7 , 8 , 9 )"},
      {"SELECT a.x FROM t {options LOCKTABLE=SHRREAD} a where instance_id = -1 and "
       "instance_type=2",
       "SELECT \"a\".\"x\" FROM \"t\" AS \"a\" WHERE \"instance_id\" = - 1 AND "
       "\"instance_type\" = 2"},
      {"SELECT a.x FROM t {options LOCKTABLE=SHRREAD} a order by booking_window_start",
       "SELECT \"a\".\"x\" FROM \"t\" AS \"a\" ORDER BY \"booking_window_start\""},
      // 2020-01-05 is day 21919 (60 years with 15 leap days, then 4 days); 2020-01-12 is 21926.
      {"SELECT a.x FROM t a where optimization_instance_id in (1,2) and service_start between "
       "DATE '2020-01-05' and DATE '2020-01-12'",
       "SELECT \"a\".\"x\" FROM \"t\" AS \"a\" WHERE \"optimization_instance_id\" IN ( 1 , 2 ) "
       "AND \"service_start\" BETWEEN 21919 AND 21926"},
      // 21919 days and 12:30:05.5 in seconds: 21919 * 86400 + 45005.5.
      {"SELECT a.x FROM t a where s between TIMESTAMP '2020-01-05 00:00:0' and TIMESTAMP "
       "'2020-01-05 12:30:5.5'",
       "SELECT \"a\".\"x\" FROM \"t\" AS \"a\" WHERE \"s\" BETWEEN 1893801600 AND 1893846605.5"},
      {"SELECT a.x FROM t a where d between DATE '0000-00-00' and DATE '9999-99-99'",
       "SELECT \"a\".\"x\" FROM \"t\" AS \"a\" WHERE \"d\" BETWEEN 0 AND 2147483647"},
      {"SELECT a.x FROM t a where forecast_instance_id=?",
       "SELECT \"a\".\"x\" FROM \"t\" AS \"a\" WHERE \"forecast_instance_id\" = ?1"},
      {"SELECT count(*) FROM t {options LOCKTABLE=SHRREAD} a",
       "SELECT count(*) FROM \"t\" AS \"a\""},
      {"SELECT abs(a.x), max(y) FROM t a",
       "SELECT abs(\"a\".\"x\"), max(\"y\") FROM \"t\" AS \"a\""},
      {"SELECT optimization_instance_id, product_id, 0, 1, price_id FROM revenue_adjustment where "
       "optimization_instance_id in (7,8 ,9) ORDER BY service_start, price_id",
       "SELECT \"optimization_instance_id\", \"product_id\", 0, 1, \"price_id\" FROM "
       "\"revenue_adjustment\" WHERE \"optimization_instance_id\" IN ( 7 , 8 , 9 ) ORDER BY "
       "\"service_start\" , \"price_id\""},
      {"SELECT a.index FROM resource_index a WHERE c in ( 1,3,5 )",
       "SELECT \"a\".\"index\" FROM \"resource_index\" AS \"a\" WHERE \"c\" IN ( 1 , 3 , 5 )"},
      {"CREATE TABLE bid_price {options bufsize=64k} (optimization_instance_id int,"
       "service_period int,bid_Price double,label char(40),d date,s datetime)",
       "CREATE TABLE \"bid_price\" (\"optimization_instance_id\" DOUBLE, \"service_period\" "
       "DOUBLE, \"bid_Price\" DOUBLE, \"label\" CHAR(40), \"d\" DATE, \"s\" DATETIME)"},
      {"CREATE TABLE resource_index (index int)",
       "CREATE TABLE \"resource_index\" (\"index\" DOUBLE)"},
      {"ALTER TABLE time_dp_bid_price {options bufsize=64k} ADD COLUMN future_revenue double",
       "ALTER TABLE \"time_dp_bid_price\" ADD COLUMN \"future_revenue\" DOUBLE"},
      {"alter table t add label char(40)", "ALTER TABLE \"t\" ADD COLUMN \"label\" CHAR(40)"},
      // Columns of a file made by another tool, quoted by the data-set reader.
      {"SELECT \"from\", \"unit price\", \"a\"\"b\" FROM t where \"unit price\" > 1",
       "SELECT \"from\", \"unit price\", \"a\"\"b\" FROM \"t\" WHERE \"unit price\" > 1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.engine);
    SqlStatement out;
    std::string error;
    ASSERT_TRUE(parse_sql(c.engine, &out, &error)) << error;
    EXPECT_EQ(out.sqlite_text, c.sqlite);
  }
}

TEST(zredcmSqlText, RecognisesTheTableTheColumnsAndTheParameter) {
  SqlStatement out;
  std::string error;
  ASSERT_TRUE(parse_sql(
      "SELECT a.x, 0, count(y), z FROM Tab {options LOCKTABLE=SHRREAD} a where z=?", &out, &error));
  EXPECT_EQ(out.kind, SqlKind::Select);
  EXPECT_EQ(out.table, "Tab");
  EXPECT_EQ(out.item_columns, (std::vector<std::string>{"x", "", "", "z"}));
  EXPECT_TRUE(out.has_parameter);

  ASSERT_TRUE(parse_sql("DROP TABLE bid_price", &out, &error));
  EXPECT_EQ(out.kind, SqlKind::Drop);
  EXPECT_EQ(out.table, "bid_price");

  ASSERT_TRUE(parse_sql("CREATE TABLE dq_messages (instance_id int,message char(1000),d date)",
                        &out, &error));
  EXPECT_EQ(out.kind, SqlKind::Create);
  ASSERT_EQ(out.columns.size(), 3u);
  EXPECT_EQ(out.columns[1].name, "message");
  EXPECT_EQ(out.columns[1].type, zr::zredcm::ColumnType::Char);
  EXPECT_EQ(out.columns[1].width, 1000);
  EXPECT_EQ(out.columns[2].type, zr::zredcm::ColumnType::Date);
}

TEST(zredcmSqlText, TextsOutsideTheEngineFormsAreRefused) {
  struct Case {
    std::string text;
    std::string reason;
  };
  const std::vector<Case> cases = {
      {"SELECT 1 FROM t; SELECT 2 FROM t", "second statement"},
      {"DROP TABLE t; DROP TABLE u", "second statement"},
      {"SELECT a.x FROM t a, u b", "only one table"},
      {"SELECT a.x FROM t a JOIN u b ON a.x = b.x", "only one table"},
      {"SELECT u.x FROM t", "only one table"},
      {"SELECT a.x FROM t a where x in (select y from u)", "only one table"},
      {"SELECT a.x FROM t a where x = 1 union select y from u", "only one table"},
      {"SELECT abs(x)/**/FROM/**/other_table-- FROM t", "comments"},
      {"SELECT a.x FROM t a where x = 'a'", "text literals"},
      {"SELECT x FROM \"t\"", "expected a table name"},
      {"DROP TABLE \"../t\"", "expected a table name"},
      {"CREATE TABLE t (\"a b\" int)", "expected a column name"},
      {"SELECT \"x FROM t", "not closed"},
      {"SELECT \"\" FROM t", "1 to 128 characters"},
      {"SELECT * FROM t", "column list"},
      {"SELECT load_extension('evil') FROM t", "not accepted"},
      {"SELECT a.x FROM t a where f(x) = 1", "column list only"},
      {"SELECT a.x FROM t a where x = ? and y = ?", "only one parameter"},
      {"SELECT a.x FROM t a where d = DATE '2021-02-29'", "not a valid date"},
      {"SELECT a.x FROM t a where d = TIMESTAMP '2021-01-01 24:00:0'", "not a valid timestamp"},
      {"SELECT a.x FROM 2t a", "not a name"},
      {"SELECT a.x FROM t {hint} a", "options group"},
      {"PRAGMA journal_mode=WAL", "only SELECT"},
      {"ATTACH DATABASE 'x' AS y", "only SELECT"},
      {"INSERT INTO t VALUES (1)", "only SELECT"},
      {"CREATE TABLE t (a varchar(4))", "not int, double"},
      {"CREATE TABLE t (a char)", "width"},
      {"CREATE TABLE t (a char(0))", "1 to 32767"},
      {"CREATE TABLE t (a int, A double)", "repeated"},
      {"CREATE TABLE t AS SELECT x FROM u", "expected '('"},
      {"ALTER TABLE t DROP COLUMN x", "only ADD COLUMN"},
      {"ALTER TABLE t RENAME TO u", "only ADD COLUMN"},
      {"ALTER TABLE t ADD COLUMN x varchar(4)", "not int, double"},
      {"ALTER TABLE t ADD COLUMN x double, y double", "unexpected text"},
      {"ALTER TABLE t ADD COLUMN x double; DROP TABLE t", "second statement"},
      {"ALTER TABLE \"../t\" ADD COLUMN x double", "expected a table name"},
      {"DROP TABLE select", "not accepted"},
      {"SELECT a.x FROM t a where x = [1]", "unexpected character"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    SqlStatement out;
    std::string error;
    EXPECT_FALSE(parse_sql(c.text, &out, &error));
    EXPECT_NE(error.find(c.reason), std::string::npos) << error;
  }
}

}  // namespace
