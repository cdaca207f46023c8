// The relational-database settings of the calling thread's data access: cleared on every
// call, stored as given, the schema upper-cased for one vendor, and texts as long as their
// field refused.
#include "testext/rdbms_params.h"

#include <gtest/gtest.h>

#include <string>

#include "base/exception.h"
#include "service/io/adapter_params.h"
#include "support/base_fixture.h"

namespace {

using belu_test::Base_Test;

class Rdbms_Params_Test : public Base_Test {
 protected:
  void SetUp() override {
    Base_Test::SetUp();
    adapter_init(nullptr, 0);
  }
  void TearDown() override {
    adapter_term();
    Base_Test::TearDown();
  }
  Adapter_Params* p() { return adapter_params(); }
};

TEST_F(Rdbms_Params_Test, StoresEachTextAndClearsWhatIsNotGiven) {
  adapter_set_rdbms_params("sqlserver", "db1.example", "inst", "1433", "sales", "Ops", "reader",
                           "s3cret");
  EXPECT_STREQ(p()->rdbms_vendor, "sqlserver");
  EXPECT_STREQ(p()->rdbms_server, "db1.example");
  EXPECT_STREQ(p()->rdbms_instance, "inst");
  EXPECT_STREQ(p()->rdbms_port, "1433");
  EXPECT_STREQ(p()->rdbms_db, "sales");
  EXPECT_STREQ(p()->rdbms_schema, "Ops");  // only one vendor's schema is upper-cased
  EXPECT_STREQ(p()->rdbms_schema_prefix, "Ops.");
  EXPECT_STREQ(p()->rdbms_user, "reader");
  EXPECT_STREQ(p()->rdbms_pass, "s3cret");

  // All NULL: nothing of the last call is left, the prefix included.
  adapter_set_rdbms_params(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
  const char* fields[] = {p()->rdbms_vendor,        p()->rdbms_server, p()->rdbms_instance,
                          p()->rdbms_port,          p()->rdbms_db,     p()->rdbms_schema,
                          p()->rdbms_schema_prefix, p()->rdbms_user,   p()->rdbms_pass};
  for (const char* field : fields) EXPECT_STREQ(field, "");
  EXPECT_STREQ(adapter_get_rdbms_vendor(), "");
  EXPECT_STREQ(adapter_get_rdbms_schema_prefix(), "");
}

TEST_F(Rdbms_Params_Test, SchemaCaseFollowsTheVendor) {
  struct Case {
    const char* vendor;
    const char* schema;
    const char* stored;
    const char* prefix;
  };
  const Case cases[] = {
      {"oracle", "sales_2024", "SALES_2024", "SALES_2024."},
      {"Oracle", "sales", "sales", "sales."},  // the vendor must be exactly "oracle"
      {"postgres", "sales", "sales", "sales."},
      {"oracle", nullptr, "", ""},
      // The longest schema still gets its whole prefix.
      {"oracle", "abcdefghijklmnopqrstuvwxyz01234", "ABCDEFGHIJKLMNOPQRSTUVWXYZ01234",
       "ABCDEFGHIJKLMNOPQRSTUVWXYZ01234."},
  };
  for (const Case& c : cases) {
    adapter_set_rdbms_params(c.vendor, nullptr, nullptr, nullptr, nullptr, c.schema, nullptr,
                             nullptr);
    EXPECT_STREQ(p()->rdbms_schema, c.stored) << c.vendor;
    EXPECT_STREQ(p()->rdbms_schema_prefix, c.prefix) << c.vendor;
  }
}

TEST_F(Rdbms_Params_Test, TextAsLongAsItsFieldIsRefused) {
  const std::string server255(255, 's');
  adapter_set_rdbms_params(nullptr, server255.c_str(), nullptr, nullptr, nullptr, nullptr, nullptr,
                           nullptr);
  EXPECT_EQ(std::string(p()->rdbms_server), server255);

  const std::string server256(256, 's');
  belu_test::Stdout_Capture capture;
  EXPECT_FALSE(guarded([&] {
    adapter_set_rdbms_params(nullptr, server256.c_str(), nullptr, nullptr, nullptr, nullptr,
                             nullptr, nullptr);
  }));
  EXPECT_NE(journal().text().find(
                "ERROR: Assertion failed: strlen(server) < sizeof(adapter_params->rdbms_server)"),
            std::string::npos)
      << journal().text();

  // The password's field is 256 bytes too; its text never shows in the failure.
  const std::string pass256(256, 'p');
  journal().clear();
  EXPECT_FALSE(guarded([&] {
    adapter_set_rdbms_params(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                             pass256.c_str());
  }));
  const std::string shown = journal().text() + capture.take();
  EXPECT_NE(shown.find("strlen(pass) < sizeof(adapter_params->rdbms_pass)"), std::string::npos);
  EXPECT_EQ(shown.find("pppp"), std::string::npos);
}

}  // namespace
