// The generic import of an input table: the requirement of every table by workflow and
// OPEMODE=, a missing, empty or irrelevant table in and out of data-quality mode, the where
// clauses and period conditions of the reads, and the reports of an empty table.
#include "model/import_table.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <zr/zrioe.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <list>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "base/log.h"
#include "base/memory.h"
#include "model/belu_instance.h"
#include "model/input_tables.h"
#include "model/load_fixture.h"
#include "service/io/column_access.h"
#include "service/io/input_adapter.h"
#include "support/descriptors_taken.h"

namespace {

namespace fs = std::filesystem;
using belu_test::Finding;
using belu_test::take_findings;

// The requirement of each table for the run kinds wf1/ope0, wf2/ope0, wf3/ope0, wf1/ope1,
// wf2/ope1, wf3/ope1, as the table of known input tables gives it in letters.
const std::map<std::string, std::string> kRequirements = {
    {"booking_pace_forecast", "--R---"},
    {"booking_window_config", "OOROO-"},
    {"cancel_noshow_forecast", "OOOOOO"},
    {"cancel_noshow_refund_config", "OOOOO-"},
    {"cancel_rebook_config", "-O--O-"},
    {"cost_of_walk_config", "OOOOO-"},
    {"customer_segment_product_attr", "RRRRR-"},
    {"customer_segment_rank_config", "O--O--"},
    {"decision_control_config", "OOOOO-"},
    {"demand_forecast", "RR-RR-"},
    {"instance_map", "RRRRR-"},
    {"instance_parameter", "RRRRR-"},
    {"instance_parameter1", "RRRRR-"},
    {"instance_parameter2", "OOOOOO"},
    {"occupancy_target_config", "-O--O-"},
    {"overbooking_upgrade_config", "OO-OO-"},
    {"price_grid_forecast", "RRRRR-"},
    {"price_override", "OOOOO-"},
    {"product_definition", "RRRRR-"},
    {"remaining_demand_override", "OO-OO-"},
    {"resource_capacity", "RRRRR-"},
    {"revenue_adjustment", "OOOOO-"},
    {"service_length_config", "RR-RR-"},
    {"sold_information", "OOOOO-"},
    {"upgrade_path_config", "OO-OO-"},
};

char letter(int32_t requirement) {
  return requirement == INPUT_TABLE_REQUIRED ? 'R'
                                             : (requirement == INPUT_TABLE_OPTIONAL ? 'O' : '-');
}

char expected_letter(const std::string& table, int32_t workflow, int32_t opemode) {
  return kRequirements.at(table)[(opemode != 0 ? 3 : 0) + workflow - 1];
}

TEST(TableRequirement, EveryKnownTableForEveryRunKind) {
  ASSERT_EQ(kRequirements.size(), static_cast<size_t>(KNOWN_INPUT_TABLE_COUNT));
  for (int i = 0; i < KNOWN_INPUT_TABLE_COUNT; ++i) {
    const std::string name = known_input_tables[i].name;
    if (i > 0) {
      EXPECT_LT(std::string(known_input_tables[i - 1].name), name);
    }
    ASSERT_EQ(kRequirements.count(name), 1u) << name;
    for (int32_t opemode : {0, 1}) {
      for (int32_t workflow : {1, 2, 3}) {
        EXPECT_EQ(letter(input_table_requirement(name.c_str(), workflow, opemode)),
                  expected_letter(name, workflow, opemode))
            << name << " workflow " << workflow << " OPEMODE " << opemode;
      }
    }
  }
  // Another OPEMODE value reads as 1; names not in the table are irrelevant.
  EXPECT_EQ(input_table_requirement("instance_map", 3, 2), INPUT_TABLE_IRRELEVANT);
  EXPECT_EQ(input_table_requirement("instance_map", 3, -1), INPUT_TABLE_IRRELEVANT);
  EXPECT_EQ(input_table_requirement("INSTANCE_MAP", 1, 0), INPUT_TABLE_IRRELEVANT);
  EXPECT_EQ(input_table_requirement("dq_messages", 1, 0), INPUT_TABLE_IRRELEVANT);
}

// Rows a read delivered, and the clause the reader had.
struct Read_Record {
  int rows = 0;
  std::vector<int> ids;
  std::string where;
};

// The reads' context is their Multi_Instance, so the record is reached apart from it.
Read_Record* g_record = nullptr;

int record_row(void*, Input_Adapter* a, Command*) {
  Read_Record* record = g_record;
  record->rows += 1;
  record->ids.push_back(static_cast<int>(io_get_double(a, 0)));
  record->where = a->where_clause != nullptr ? a->where_clause : "";
  return 0;
}

class Import_Test : public belu_test::Load_Test {
 protected:
  // A reading descriptor of one column of a table, recording the rows into record_.
  Input_Adapter_Params descriptor(const char* table,
                                  const char* column = "optimization_instance_id",
                                  const char* clause = nullptr) {
    Input_Adapter_Params p{};
    p.db_type = 1;
    p.table_name = table;
    p.num_columns = 1;
    p.column_names[0] = column;
    p.where_clause = clause;
    p.row_callback = record_row;
    return p;
  }

  // resource_capacity's instance, resource and capacity.
  Input_Adapter_Params capacity_descriptor() {
    Input_Adapter_Params p = descriptor("resource_capacity");
    p.num_columns = 3;
    p.column_names[1] = "resource_id";
    p.column_names[2] = "effective_capacity";
    return p;
  }

  bool import(Multi_Instance* group, const Input_Adapter_Params& p, int32_t filter = 0,
              int32_t column = -1) {
    record_ = Read_Record{};
    g_record = &record_;
    return guarded([&] { import_table2(group, &p, nullptr, filter, column); });
  }

  Multi_Instance* group(const std::vector<int32_t>& ids) {
    groups_.emplace_back();
    Multi_Instance& m = groups_.back();
    Array_List_Struct& list = m.instances;
    list.capacity = 4;
    list.type_size = sizeof(void*);
    list.pool = pool();
    init_array_list(&list.data, &list.size, &list.capacity, list.type_size, 0, list.pool, __FILE__,
                    __LINE__);
    for (int32_t id : ids) {
      insert_array_list(&list.data, &list.size, &list.capacity, instance(id), -1, list.type_size, 0,
                        list.pool, __FILE__, __LINE__);
    }
    return &m;
  }

  std::vector<uint64_t> statuses(std::initializer_list<int32_t> ids) {
    std::vector<uint64_t> out;
    for (int32_t id : ids) out.push_back(instance(id)->status);
    return out;
  }

  Read_Record record_;
  std::list<Multi_Instance> groups_;
};

std::string missing_text(const std::string& upper, const std::string& ids) {
  return "PROCEDURE BELU cannot find " + upper + " table in the input data library of the " +
         (ids.find(',') != std::string::npos ? "optimization instances identified by: " + ids
                                             : "optimization instance identified by " + ids) +
         ".";
}

std::string upper(std::string text) {
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

// Tables missing, present without rows and present with a row, for every run kind (workflow,
// OPEMODE=), in and out of data-quality mode. What an import does depends only on the
// table's requirement, so one table stands for each set of requirements (the requirements
// of every table are checked above), and instance_parameter for its own rule.
TEST_F(Import_Test, RequirementMatrixOfMissingEmptyAndPresentTables) {
  const std::string missing = data_path("missing");
  const std::string empty = data_path("empty");
  const std::string filled = data_path("filled");
  std::vector<std::string> tables;
  std::set<std::string> patterns;
  for (const auto& [name, letters] : kRequirements) {
    if (name == "instance_parameter1" || name == "instance_parameter2") continue;
    if (!patterns.insert(letters).second && name != "instance_parameter") continue;
    tables.push_back(name);
    table(empty, name.c_str(), "optimization_instance_id:double\n", "");
    table(filled, name.c_str(), "optimization_instance_id:double\n", "31\n");
  }
  ASSERT_EQ(tables.size(), 10u);
  start_run({{11, missing}, {12, missing}, {21, empty}, {22, empty}, {31, filled}, {32, filled}});

  for (int32_t dq : {0, 1}) {
    for (int32_t opemode : {0, 1}) {
      for (int32_t workflow : {1, 2, 3}) {
        dq_mode = dq;
        cmd_.dqmode = dq;
        cmd_.workflow = workflow;
        cmd_.opemode = opemode;
        for (const std::string& name : tables) {
          SCOPED_TRACE(name + " workflow " + std::to_string(workflow) + " OPEMODE " +
                       std::to_string(opemode) + " DQ " + std::to_string(dq));
          const char letter = expected_letter(name, workflow, opemode);
          const std::string up = upper(name);
          const Input_Adapter_Params p = descriptor(name.c_str());
          struct Case {
            std::string path;
            int32_t first, second;
            std::vector<Finding> findings;
            int rows;
          };
          std::vector<Case> cases = {
              {missing, 11, 12, {}, 0}, {empty, 21, 22, {}, 0}, {filled, 31, 32, {}, 0}};
          // An instance_parameter read other than the forecast instances' rows may be empty.
          const bool parameters = name == "instance_parameter";
          auto no_rows = [&](const std::string& ids) {
            return "There is no rows in Table " + up + " WHERE OPTIMIZATION_INSTANCE_ID IN (" +
                   ids + ").";
          };
          if (letter == 'R') {
            cases[0].findings = {{-1, -1, 1, up, missing_text(up, "11, 12")}};
            if (!parameters) cases[1].findings = {{-1, -1, 1, up, no_rows("21,22")}};
          } else if (letter == 'O' && !parameters) {
            // An optional table's read of a group tells each instance without rows as a read
            // of that instance alone would: the filled table has rows of 31 alone.
            cases[1].findings = {{-1, -1, 2, up, no_rows("21")}, {-1, -1, 2, up, no_rows("22")}};
            cases[2].findings = {{-1, -1, 2, up, no_rows("32")}};
          }
          if (letter == '-') {
            const Finding ignored{-1, -1, 2, up,
                                  "PROCEDURE BELU ignored an irrelevant table: " + up + "."};
            cases[1].findings = {ignored};
            cases[2].findings = {ignored};
          } else {
            cases[2].rows = 1;
          }
          for (const Case& c : cases) {
            instance(c.first)->status = 0;
            instance(c.second)->status = 0;
            journal().clear();
            ASSERT_TRUE(open_path(c.path));
            ASSERT_TRUE(import(group({c.first, c.second}), p)) << journal().text();
            EXPECT_EQ(record_.rows, c.rows) << c.path;
            // A required table that is missing or empty fails the instances, and an optional
            // one without rows is a warning about them, except in data-quality mode, where
            // every finding is collected instead.
            const bool fails =
                !dq && letter == 'R' && (c.path == missing || (c.path == empty && !parameters));
            const bool warned = !dq && letter == 'O' && c.path != missing && !parameters;
            const uint64_t status = fails ? BELU_STATUS_FATAL : warned ? BELU_STATUS_WARNING : 0;
            // The second instance of the filled path has no rows either.
            const uint64_t first = c.path == filled ? 0 : status;
            EXPECT_EQ(statuses({c.first, c.second}), (std::vector<uint64_t>{first, status}))
                << c.path;
            if (dq) {
              EXPECT_EQ(take_findings(), c.findings) << c.path;
              continue;
            }
            EXPECT_EQ(take_findings(), std::vector<Finding>{});
            std::vector<std::string> errors, warnings;
            for (const Finding& f : c.findings) {
              (f.severity == 1 ? errors : warnings).push_back(f.message);
            }
            if (fails) {
              for (int32_t id : {c.first, c.second}) {
                errors.push_back(
                    "The following optimization instance is set to a fatal error "
                    "state: OPTIMIZATION_INSTANCE_ID=" +
                    std::to_string(id) +
                    ". Processing will be stopped for this optimization instance.");
              }
            }
            EXPECT_EQ(journal_lines(ZR_JOURNAL_ERROR), errors) << c.path;
            EXPECT_EQ(journal_lines(ZR_JOURNAL_WARNING), warnings) << c.path;
          }
        }
      }
    }
  }
}

// The finding names the instance or instances, and the journal the file that was looked for.
TEST_F(Import_Test, MissingRequiredTableNamesInstancesAndFile) {
  const std::string path = data_path("lib");
  start_run({{11, path}, {12, path}, {13, path}});
  ASSERT_TRUE(open_path(path));
  dq_mode = 1;
  ASSERT_TRUE(import(group({11}), descriptor("demand_forecast")));
  ASSERT_TRUE(import(group({11, 12, 13}), descriptor("demand_forecast")));
  EXPECT_EQ(take_findings(),
            (std::vector<Finding>{
                {-1, -1, 1, "DEMAND_FORECAST", missing_text("DEMAND_FORECAST", "11")},
                {-1, -1, 1, "DEMAND_FORECAST", missing_text("DEMAND_FORECAST", "11, 12, 13")}}));
  EXPECT_TRUE(journal_has("the table file '" + path + "/demand_forecast.qdxdat' does not exist"));
  EXPECT_EQ(statuses({11, 12, 13}), (std::vector<uint64_t>{0, 0, 0}));

  // Without a Multi_Instance: every instance of the data path that is not failed.
  dq_mode = 0;
  instance(12)->status = BELU_STATUS_FATAL;
  ASSERT_TRUE(import(nullptr, descriptor("instance_map")));
  EXPECT_TRUE(journal_has(missing_text("INSTANCE_MAP", "11, 13")));
  EXPECT_EQ(statuses({11, 12, 13}),
            (std::vector<uint64_t>{BELU_STATUS_FATAL, BELU_STATUS_FATAL, BELU_STATUS_FATAL}));
}

TEST_F(Import_Test, FailedInstancesAreLeftOutAndAllFailedReadsNothing) {
  const std::string path = data_path("lib");
  table(path, "demand_forecast", "optimization_instance_id:double\n", "1\n2\n3\n");
  start_run({{1, path}, {2, path}, {3, path}});
  ASSERT_TRUE(open_path(path));
  instance(2)->status = BELU_STATUS_FATAL;
  ASSERT_TRUE(import(group({1, 2, 3}), descriptor("demand_forecast")));
  EXPECT_EQ(record_.ids, (std::vector<int>{1, 3}));
  EXPECT_EQ(record_.where, "where optimization_instance_id in (1,3)");

  // Only the start and finish of the import are logged; the table is not even looked for.
  base_set_debug_flags("io instance");
  instance(1)->status = instance(3)->status = BELU_STATUS_FATAL;
  journal().clear();
  ASSERT_TRUE(import(group({1, 2, 3}), descriptor("demand_forecast")));
  ASSERT_TRUE(import(group({1}), descriptor("no_such_table")));
  EXPECT_EQ(record_.rows, 0);
  const std::vector<belu_test::Recording_Journal::Write> writes = journal().writes();
  ASSERT_EQ(writes.size(), 4u) << journal().text();
  EXPECT_NE(writes[0].text.find("io: starting import of table 'demand_forecast'"),
            std::string::npos);
  EXPECT_NE(writes[1].text.find("io: finished import of table 'demand_forecast' (elapsed time "),
            std::string::npos);
  EXPECT_NE(writes[2].text.find("starting import of table 'no_such_table'"), std::string::npos);
  EXPECT_TRUE(take_findings().empty());
}

TEST_F(Import_Test, WhereClausesAndPeriodConditions) {
  const std::string path = data_path("lib");
  table(path, "price_grid_forecast", "optimization_instance_id:double,service_start:double\n",
        "1,4\n1,5\n2,12\n2,13\n3,6\n");
  // The same table with a date and with a datetime column, in libraries of their own.
  const std::string dated = data_path("dated");
  table(dated, "price_grid_forecast", "optimization_instance_id:double,service_start:date\n",
        "1,2026-12-31\n1,2027-01-01\n2,2027-12-31\n2,2028-01-01\n");
  const std::string stamped = data_path("stamped");
  table(stamped, "price_grid_forecast", "optimization_instance_id:double,service_start:datetime\n",
        "1,1960-01-02 01:01:00\n1,1960-01-02 01:01:01\n");
  start_run({{1, path}, {2, path}, {3, path}, {4, dated}, {5, stamped}});
  ASSERT_TRUE(open_path(path));
  instance(1)->opt_start_period = 5;
  instance(1)->opt_end_period = 9;
  instance(2)->opt_start_period = 7;
  instance(2)->opt_end_period = 12;
  Multi_Instance* both = group({1, 2});
  const Input_Adapter_Params grid = descriptor("price_grid_forecast", "optimization_instance_id");
  Input_Adapter_Params two = grid;
  two.num_columns = 2;
  two.column_names[1] = "service_start";

  ASSERT_TRUE(import(both, two, 1, 1));
  EXPECT_EQ(record_.where,
            "where optimization_instance_id in (1,2) and service_start between 5 and 12");
  EXPECT_EQ(record_.ids, (std::vector<int>{1, 2}));

  instance(2)->opt_start_period = 5;
  instance(2)->opt_end_period = 5;
  instance(1)->opt_end_period = 5;
  ASSERT_TRUE(import(both, two, 1, 1));
  EXPECT_EQ(record_.where, "where optimization_instance_id in (1,2) and service_start=5");
  EXPECT_EQ(record_.ids, (std::vector<int>{1}));

  // Without instances the command's horizon bounds the read, and there is no instance filter.
  ASSERT_TRUE(import(nullptr, two, 1, 1));
  EXPECT_EQ(record_.where, "where service_start between 1 and 7");
  EXPECT_EQ(record_.ids, (std::vector<int>{1, 1, 3}));

  // A bound that is not positive drops the condition.
  cmd_.opt_start_period = 0;
  ASSERT_TRUE(import(nullptr, two, 1, 1));
  EXPECT_EQ(record_.rows, 5);
  cmd_.opt_start_period = 1;

  // A clause of the descriptor's own comes first; one of two characters or fewer is none.
  Input_Adapter_Params own = two;
  own.where_clause = "where service_start > 4";
  ASSERT_TRUE(import(both, own));
  EXPECT_EQ(record_.where, "where service_start > 4 and optimization_instance_id in (1,2)");
  EXPECT_EQ(record_.ids, (std::vector<int>{1, 2, 2}));
  own.where_clause = "xy";
  ASSERT_TRUE(import(both, own));
  EXPECT_EQ(record_.where, "where optimization_instance_id in (1,2)");
  own.where_clause = "where optimization_instance_id=3";
  ASSERT_TRUE(import(nullptr, own, 1, 1));
  EXPECT_EQ(record_.where, "where optimization_instance_id=3 and service_start between 1 and 7");
  EXPECT_EQ(record_.ids, (std::vector<int>{3}));

  // Date and datetime columns get the SQL literals of the periods.
  cmd_.opt_start_period = 24472;  // 2027-01-01
  cmd_.opt_end_period = 24836;    // 2027-12-31
  ASSERT_TRUE(open_path(dated));
  ASSERT_TRUE(import(nullptr, two, 1, 1));
  EXPECT_EQ(record_.where, "where service_start between DATE '2027-01-01' and DATE '2027-12-31'");
  EXPECT_EQ(record_.ids, (std::vector<int>{1, 2}));
  cmd_.opt_start_period = 90061;  // seconds: one day, one hour, one minute and one second
  cmd_.opt_end_period = 90061;
  ASSERT_TRUE(open_path(stamped));
  ASSERT_TRUE(import(nullptr, two, 1, 1));
  EXPECT_EQ(record_.where, "where service_start=TIMESTAMP '1960-01-02 01:01:1'");
  EXPECT_EQ(record_.rows, 1);

  // A period condition needs its column.
  EXPECT_FALSE(import(both, two, 1, -1));
  EXPECT_TRUE(journal_has("Internal error: inconsistent arguments in import_table2."));
}

TEST_F(Import_Test, EmptyInstanceParameterReads) {
  const std::string path = data_path("lib");
  table(path, "instance_parameter", belu_test::kParameterHeader, "");
  start_run({{1, path}, {2, path}});
  ASSERT_TRUE(open_path(path));
  instance(2)->status = BELU_STATUS_ERROR;
  // The forecast instances' parameters must be there; the failed instance is failed again.
  ASSERT_TRUE(
      import(nullptr, descriptor("instance_parameter", "instance_id", "where instance_type=1")));
  EXPECT_TRUE(journal_has("There is no rows in Table INSTANCE_PARAMETER WHERE INSTANCE_TYPE=1."));
  EXPECT_EQ(statuses({1, 2}),
            (std::vector<uint64_t>{BELU_STATUS_FATAL, BELU_STATUS_FATAL | BELU_STATUS_ERROR}));
  // Other reads of the table without rows say nothing.
  instance(1)->status = instance(2)->status = 0;
  journal().clear();
  ASSERT_TRUE(import(nullptr, input_params_instance_parameter_default));
  ASSERT_TRUE(import(nullptr, descriptor("instance_parameter", "instance_id",
                                         "where instance_type=2 and instance_id in (1,2)")));
  EXPECT_TRUE(journal_lines(ZR_JOURNAL_ERROR).empty());
  EXPECT_TRUE(journal_lines(ZR_JOURNAL_WARNING).empty());
  EXPECT_EQ(statuses({1, 2}), (std::vector<uint64_t>{0, 0}));
}

// A read by query text reports the text; a required empty table fails the instances of the
// read's Multi_Instance, failed or not.
TEST_F(Import_Test, EmptyTableReportWithQueryTextAndContext) {
  const std::string path = data_path("lib");
  table(path, "revenue_adjustment",
        "optimization_instance_id:double,product_id:double,customer_segment_id:double,"
        "service_start:double,service_length:double,price_id:double,"
        "avg_revenue_adjustment:double,revenue_adjustment_type:double\n",
        "");
  table(path, "product_definition", "optimization_instance_id:double\n", "");
  start_run({{1, path}, {2, path}, {3, path}});
  ASSERT_TRUE(open_path(path));
  dq_mode = 1;
  const std::string sql =
      "SELECT optimization_instance_id, product_id, customer_segment_id, service_start, "
      "service_length, price_id, avg_revenue_adjustment, revenue_adjustment_type FROM "
      "revenue_adjustment where optimization_instance_id in (1) ORDER BY service_start, "
      "service_length, price_id";
  ASSERT_TRUE(guarded([&] {
    Input_Adapter_Params p{};
    p.db_type = 1;
    p.table_name = "revenue_adjustment";
    p.sql_text = sql.c_str();
    Input_Adapter* a = input_adapter_create(&p);
    input_adapter_read(a);
    EXPECT_EQ(a->total_rows, 0);
    report_empty_input_table(a);
    input_adapter_destroy(a);
  }));
  EXPECT_EQ(take_findings(),
            (std::vector<Finding>{{-1, -1, 2, "REVENUE_ADJUSTMENT",
                                   "There is no rows in Table REVENUE_ADJUSTMENT. The SQL query "
                                   "in used was {" +
                                       sql + "}."}}));

  dq_mode = 0;
  Multi_Instance* m = group({1, 2});
  instance(2)->status = BELU_STATUS_FATAL;
  ASSERT_TRUE(guarded([&] {
    Input_Adapter_Params p = descriptor("product_definition");
    p.context = m;
    Input_Adapter* a = input_adapter_create(&p);
    report_empty_input_table(a);
    input_adapter_destroy(a);
  }));
  EXPECT_TRUE(journal_has("There is no rows in Table PRODUCT_DEFINITION."));
  EXPECT_EQ(statuses({1, 2, 3}), (std::vector<uint64_t>{BELU_STATUS_FATAL, BELU_STATUS_FATAL, 0}));
  EXPECT_TRUE(journal_has("OPTIMIZATION_INSTANCE_ID=2. Processing will be stopped"));
}

// The id list of a read grows with the instances: a chunk of 3,000 instances of one data path.
TEST_F(Import_Test, ThreeThousandInstancesOfOnePath) {
  const std::string path = data_path("lib");
  std::string rows;
  std::vector<std::pair<int32_t, std::string>> entries;
  for (int32_t id = 1; id <= 3000; ++id) {
    rows += std::to_string(id) + "\n";
    entries.push_back({id, path});
  }
  table(path, "resource_capacity", "optimization_instance_id:double\n", rows);
  start_run(entries);
  ASSERT_TRUE(open_path(path));
  std::vector<int32_t> ids;
  for (const auto& entry : entries) ids.push_back(entry.first);
  Multi_Instance* m = group(ids);
  instance(1500)->status = BELU_STATUS_FATAL;
  ASSERT_TRUE(import(m, descriptor("resource_capacity"))) << journal().text();
  EXPECT_EQ(record_.rows, 2999);
  EXPECT_EQ(record_.where.find("where optimization_instance_id in (1,2,3,"), 0u);
  EXPECT_EQ(record_.where.substr(record_.where.size() - 16), ",2998,2999,3000)");
  EXPECT_EQ(record_.where.find(",1500,"), std::string::npos);

  // A missing table names as many ids as its message holds.
  dq_mode = 1;
  ASSERT_TRUE(import(m, descriptor("product_definition")));
  const std::vector<Finding> findings = take_findings();
  ASSERT_EQ(findings.size(), 1u);
  EXPECT_EQ(findings[0].message.find(
                "PROCEDURE BELU cannot find PRODUCT_DEFINITION table in the input data library "
                "of the optimization instances identified by: 1, 2, 3, "),
            0u);
}

TEST_F(Import_Test, InstanceIdListClauses) {
  start_run({});
  const auto clause = [&](std::vector<int32_t> ids) {
    std::string out;
    EXPECT_TRUE(guarded([&] {
      char* text =
          belu_instance_id_list_clause("in ", ids.data(), static_cast<int32_t>(ids.size()));
      out = text;
      base_free(text, out.size() + 1, __FILE__, __LINE__);
    }));
    return out;
  };
  EXPECT_EQ(clause({7}), "in (7)");
  EXPECT_EQ(clause({7, 8}), "in (7,8)");
  EXPECT_EQ(clause({7, 8, 9}), "in (7,8 ,9)");
  EXPECT_EQ(clause({20, 20}), "in (20,20)");
}

}  // namespace

// A table without a column a read asks for, or with a column of another kind than its row
// callback reads, is a finding that names the data path, the table and the columns, and fails
// the instances of the read only; nothing is read from it. In data-quality mode the finding
// is collected once per data path and table, however many reads meet it.
TEST_F(Import_Test, TableWithoutTheColumnsOfTheRead) {
  const std::string narrow = data_path("narrow");
  const std::string typed = data_path("typed");
  const std::string good = data_path("good");
  table(narrow, "product_definition",
        "optimization_instance_id:double,product_id:double,resource_id:double\n",
        "11,1,1\n12,1,1\n");
  table(typed, "resource_capacity",
        "optimization_instance_id:double,resource_id:double,effective_capacity:char(4)\n",
        "21,1,5\n");
  table(typed, "instance_parameter",
        "instance_id:double,optimization_instance_id:double,parameter_name:char(32),"
        "parameter_value:double\n",
        "21,21,x,1\n");
  // Without the column its reads' clause names, nor the one of a group's instance filter.
  const std::string clause = data_path("clause");
  table(clause, "instance_parameter",
        "instance_id:double,parameter_name:char(32),parameter_value:char(32)\n", "41,x,1\n");
  table(good, "product_definition", belu_test::kProductHeader, "31,1,1,1,100\n");
  start_run({{11, narrow}, {12, narrow}, {21, typed}, {31, good}, {41, clause}});
  const Input_Adapter_Params product = descriptor("product_definition");
  Input_Adapter_Params product_full = product;
  product_full.num_columns = 5;
  for (int j = 0; j < 5; ++j) {
    product_full.column_names[j] = input_params_product_definition.column_names[j];
  }
  const Input_Adapter_Params capacity = capacity_descriptor();
  Input_Adapter_Params parameters = input_params_instance_parameter;
  parameters.row_callback = record_row;

  struct Case {
    std::string path;
    std::vector<int32_t> ids;
    const Input_Adapter_Params* p;
    std::string table;
    std::string finding;  // empty: the table is read
  };
  const std::vector<Case> cases = {
      {narrow,
       {11, 12},
       &product_full,
       "PRODUCT_DEFINITION",
       "table 'product_definition' of data path '" + narrow +
           "' lacks the columns quantity, revenue_pct"},
      {typed,
       {21},
       &capacity,
       "RESOURCE_CAPACITY",
       "table 'resource_capacity' of data path '" + typed +
           "' has text in column effective_capacity, where a number is read"},
      {typed,
       {21},
       &parameters,
       "INSTANCE_PARAMETER",
       "table 'instance_parameter' of data path '" + typed +
           "' has numbers in column parameter_value, where text is read"},
      {clause,
       {41},
       &input_params_instance_parameter_fcst,
       "INSTANCE_PARAMETER",
       "table 'instance_parameter' of data path '" + clause +
           "' lacks the columns instance_type, optimization_instance_id"},
      {good, {31}, &product_full, "", ""},
      // The columns a read does not ask for are not looked at.
      {narrow, {11, 12}, &product, "", ""},
  };
  for (int32_t dq : {0, 1}) {
    dq_mode = dq;
    cmd_.dqmode = dq;
    for (const Case& c : cases) {
      SCOPED_TRACE(c.path + " " + c.p->table_name + " DQ " + std::to_string(dq));
      for (int32_t id : c.ids) instance(id)->status = 0;
      journal().clear();
      ASSERT_TRUE(open_path(c.path));
      // Twice, as by the forecast instances' read and a group's: data-quality mode has
      // reported it by the second.
      for (int read = 0; read < 2; ++read) {
        ASSERT_TRUE(import(read == 0 || c.finding.empty() ? group(c.ids) : nullptr, *c.p))
            << journal().text();
        EXPECT_EQ(record_.rows, c.finding.empty() ? static_cast<int>(c.ids.size()) : 0);
      }
      const uint64_t status = !dq && !c.finding.empty() ? BELU_STATUS_FATAL : 0;
      for (int32_t id : c.ids) EXPECT_EQ(instance(id)->status, status) << id;
      if (c.finding.empty()) {
        EXPECT_TRUE(journal_lines(ZR_JOURNAL_ERROR).empty()) << journal().text();
        EXPECT_TRUE(take_findings().empty());
      } else if (dq) {
        EXPECT_EQ(take_findings(), (std::vector<Finding>{{-1, -1, 1, c.table, c.finding}}));
      } else {
        // The first read failed the instances: the second has none left to read for.
        std::vector<std::string> errors = {c.finding};
        for (int32_t id : c.ids) {
          errors.push_back(
              "The following optimization instance is set to a fatal error state: "
              "OPTIMIZATION_INSTANCE_ID=" +
              std::to_string(id) + ". Processing will be stopped for this optimization instance.");
        }
        EXPECT_EQ(journal_lines(ZR_JOURNAL_ERROR), errors);
        EXPECT_TRUE(take_findings().empty());
      }
    }
  }
  // The table's own reads of the other instances of the data path go on.
  dq_mode = 0;
  EXPECT_EQ(instance(31)->status, 0u);
}

// Changes a table file as another SQLite tool could.
void change_table_file(const std::string& file, const char* sql) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
  EXPECT_EQ(sqlite3_exec(db, sql, nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
  sqlite3_close(db);
}

// A table file that cannot be read, a text in a number cell (also in a column only the
// clause compares, whose row the comparison would silently leave out) and an empty required
// table fail the instances of their data path, all of them, and the load goes on: other data
// paths read as usual. The error names the file, the table, the row and the column; in
// data-quality mode it is one finding of the table, however often the table is read.
TEST_F(Import_Test, UnreadableTableFailsItsDataPathOnly) {
  const std::string cell = data_path("cell");
  const std::string filter = data_path("filter");
  const std::string truncated = data_path("truncated");
  const std::string empty = data_path("empty");
  const std::string good = data_path("good");
  for (const std::string& path : {cell, filter, truncated, empty, good}) {
    table(path, "resource_capacity",
          "optimization_instance_id:double,resource_id:double,effective_capacity:double\n",
          "11,1,5\n11,2,5\n12,1,5\n21,1,5\n22,1,5\n31,1,5\n32,1,5\n41,1,5\n42,1,5\n51,1,5\n");
    table(path, "customer_segment_product_attr",
          "forecast_instance_id:double,product_id:double,customer_segment_id:double,"
          "priceable:double\n",
          path == empty ? "" : "1,1,1,1\n");
  }
  change_table_file(cell + "/resource_capacity.qdxdat",
                    "update resource_capacity set effective_capacity = 'abc' where rowid = 2");
  change_table_file(filter + "/resource_capacity.qdxdat",
                    "update resource_capacity set optimization_instance_id = 'x' where rowid = 5");
  {
    std::ofstream spoilt(truncated + "/resource_capacity.qdxdat", std::ios::trunc);
    spoilt << "room,rate\n";
  }
  start_run({{11, cell},
             {12, cell},
             {21, filter},
             {22, filter},
             {31, truncated},
             {32, truncated},
             {41, empty},
             {42, empty},
             {51, good}});
  const Input_Adapter_Params capacity = capacity_descriptor();
  Input_Adapter_Params attributes = input_params_customer_segment_product_attr;
  attributes.row_callback = record_row;

  struct Case {
    std::string path;
    std::vector<int32_t> ids;  // the first is the group read; the forecast instances' reads
                               // (of the whole data path) for customer_segment_product_attr
    const Input_Adapter_Params* p;
    std::string error;  // empty: the table is read
  };
  const std::vector<Case> cases = {
      {cell,
       {11, 12},
       &capacity,
       "table file '" + cell +
           "/resource_capacity.qdxdat': column 'effective_capacity' of table "
           "'resource_capacity' in row 2 holds the text 'abc', which is not a number or a missing "
           "value"},
      {filter,
       {21, 22},
       &capacity,
       "table file '" + filter +
           "/resource_capacity.qdxdat': column 'optimization_instance_id' "
           "of table 'resource_capacity' in row 5 holds the text 'x', which is not a number or a "
           "missing value"},
      {truncated,
       {31, 32},
       &capacity,
       "'" + truncated + "/resource_capacity.qdxdat' is not a table file"},
      {empty, {41, 42}, &attributes, "There is no rows in Table CUSTOMER_SEGMENT_PRODUCT_ATTR."},
      {good, {51}, &capacity, ""},
  };
  for (int32_t dq : {0, 1}) {
    dq_mode = dq;
    cmd_.dqmode = dq;
    for (const Case& c : cases) {
      SCOPED_TRACE(c.path + " DQ " + std::to_string(dq));
      for (int32_t id : c.ids) instance(id)->status = 0;
      journal().clear();
      ASSERT_TRUE(open_path(c.path));
      // Twice, as two groups of the data path read it.
      for (int read = 0; read < 2; ++read) {
        ASSERT_TRUE(import(c.p == &attributes ? nullptr : group({c.ids[0]}), *c.p))
            << journal().text();
      }
      const uint64_t status = !dq && !c.error.empty() ? BELU_STATUS_FATAL : 0;
      for (int32_t id : c.ids) EXPECT_EQ(instance(id)->status, status) << id;
      const std::vector<std::string> errors = journal_lines(ZR_JOURNAL_ERROR);
      const auto told = std::count_if(errors.begin(), errors.end(), [&](const std::string& e) {
        return !c.error.empty() && e.find(c.error) != std::string::npos;
      });
      if (c.error.empty()) {
        EXPECT_TRUE(errors.empty()) << journal().text();
        EXPECT_EQ(record_.rows, 1);
      } else {
        // Once: the second read has no instance left to read for, or was told in DQ mode
        // (the empty table's finding is one per read, as before).
        EXPECT_EQ(told, c.p == &attributes && dq ? 2 : 1) << journal().text();
      }
      take_findings();
    }
  }
  dq_mode = 0;
}

// An optional table is absent only when nothing is under its name, in any spelling. Anything
// else there fails the data path's instances as a table file that cannot be read, with an
// error naming the file and what is there (a finding in data-quality mode); a link to a table
// file is that file. A required table that is no file is told missing, as ever, and one the
// run does not read is not looked at.
TEST_F(Import_Test, AnythingButAFileUnderAnOptionalTablesNameIsUnreadable) {
  const std::string elsewhere = data_path("elsewhere");
  struct Case {
    const char* path;
    const char* table;
    const char* member;  // in the data path's folder
    const char* kind;    // what it is: "link" (to target), "folder", "fifo"; "": nothing
    const char* target;
    const char* error;  // after "table file '<path>/<member>' is not a table file: it is "
    int rows;
  };
  const std::string to_file = elsewhere + "/upgrade_path_config.qdxdat";
  const Case cases[] = {
      {"dangling", "sold_information", "sold_information.qdxdat", "link", "gone.qdxdat",
       "a symbolic link that leads nowhere", 0},
      {"loop", "revenue_adjustment", "revenue_adjustment.qdxdat", "link",
       "revenue_adjustment.qdxdat", "a symbolic link that leads nowhere", 0},
      {"folder", "cost_of_walk_config", "Cost_Of_Walk_Config.qdxdat", "folder", "", "a folder", 0},
      {"fifo", "decision_control_config", "decision_control_config.qdxdat", "fifo", "", "a FIFO",
       0},
      {"linked", "upgrade_path_config", "upgrade_path_config.qdxdat", "link", to_file.c_str(),
       nullptr, 2},
      {"nothing", "cancel_noshow_forecast", "", "", "", nullptr, 0},
      // Required: the finding of a missing table.
      {"required", "demand_forecast", "demand_forecast.qdxdat", "folder", "", nullptr, 0},
      // Irrelevant to workflow 1.
      {"irrelevant", "booking_pace_forecast", "booking_pace_forecast.qdxdat", "fifo", "", nullptr,
       0},
  };
  std::vector<std::pair<int32_t, std::string>> entries;
  int32_t id = 1;
  for (const Case& c : cases) {
    const std::string path = data_path(c.path);
    const fs::path member = fs::path(path) / c.member;
    // The table a link leads to has a row of each of the case's instances (an optional
    // table without rows for one would be a warning about it).
    if (c.rows > 0) {
      table(elsewhere, c.table, "optimization_instance_id:double\n",
            std::to_string(id) + "\n" + std::to_string(id + 1) + "\n");
    }
    if (std::string(c.kind) == "link") fs::create_symlink(c.target, member);
    if (std::string(c.kind) == "folder") fs::create_directory(member);
    if (std::string(c.kind) == "fifo") {
      ASSERT_EQ(mkfifo(member.c_str(), 0600), 0);
    }
    entries.push_back({id++, path});
    entries.push_back({id++, path});
  }
  start_run(entries);
  cmd_.workflow = 1;
  cmd_.opemode = 0;
  for (int32_t dq : {0, 1}) {
    dq_mode = dq;
    cmd_.dqmode = dq;
    for (size_t k = 0; k < std::size(cases); ++k) {
      const Case& c = cases[k];
      SCOPED_TRACE(std::string(c.path) + " DQ " + std::to_string(dq));
      const int32_t first = entries[2 * k].first;
      const std::string& path = entries[2 * k].second;
      instance(first)->status = instance(first + 1)->status = 0;
      journal().clear();
      ASSERT_TRUE(open_path(path));
      ASSERT_TRUE(import(group({first, first + 1}), descriptor(c.table))) << journal().text();
      EXPECT_EQ(record_.rows, c.rows);
      const std::string up = upper(c.table);
      std::string text;
      if (c.error != nullptr) {
        text = "table file '" + path + "/" + c.member + "' is not a table file: it is " + c.error;
      } else if (std::string(c.path) == "required") {
        text = missing_text(up, std::to_string(first) + ", " + std::to_string(first + 1));
      }
      const uint64_t status = !dq && !text.empty() ? BELU_STATUS_FATAL : 0;
      EXPECT_EQ(statuses({first, first + 1}), (std::vector<uint64_t>{status, status}));
      const std::vector<std::string> errors = journal_lines(ZR_JOURNAL_ERROR);
      if (text.empty()) {
        EXPECT_TRUE(errors.empty()) << journal().text();
        EXPECT_TRUE(journal_lines(ZR_JOURNAL_WARNING).empty()) << journal().text();
        EXPECT_TRUE(take_findings().empty());
      } else if (dq) {
        EXPECT_EQ(take_findings(), (std::vector<Finding>{{-1, -1, 1, up, text}}));
      } else {
        ASSERT_FALSE(errors.empty()) << journal().text();
        EXPECT_EQ(errors[0], text);
      }
    }
  }
  dq_mode = 0;
}

// A data path whose folder cannot be listed (here: no descriptor left) may hold the table: an
// optional table is not taken for absent nor a required one for missing; the look-up's failure
// is told as the table's, naming the folder and the cause, and the path's instances fail
// (unless in data-quality mode, where it is a finding).
TEST_F(Import_Test, ATableWhoseFolderCannotBeListedIsNeitherAbsentNorMissing) {
  const std::string path = data_path("lib");
  start_run({{1, path}, {2, path}});
  cmd_.workflow = 1;
  cmd_.opemode = 0;
  for (int32_t dq : {0, 1}) {
    dq_mode = dq;
    cmd_.dqmode = dq;
    for (const char* table : {"cancel_noshow_forecast", "demand_forecast"}) {
      SCOPED_TRACE(std::string(table) + " DQ " + std::to_string(dq));
      instance(1)->status = instance(2)->status = 0;
      journal().clear();
      ASSERT_TRUE(open_path(path));
      zr::host::fail_next_zrioe("zrioeFindMember", ZRIOE_E_TOOMANYFILES);
      ASSERT_TRUE(import(group({1, 2}), descriptor(table))) << journal().text();
      zr::host::clear_zrioe_failures();
      const std::string text = "cannot look for table file '" + path + "/" + table +
                               ".qdxdat': its folder cannot be listed: Too many open files";
      const uint64_t status = dq ? 0 : BELU_STATUS_FATAL;
      EXPECT_EQ(statuses({1, 2}), (std::vector<uint64_t>{status, status}));
      EXPECT_FALSE(journal_has("does not exist")) << journal().text();
      if (dq) {
        const std::vector<Finding> findings = take_findings();
        ASSERT_EQ(findings.size(), 1U);
        EXPECT_EQ(findings[0].message.rfind(text, 0), 0U) << findings[0].message;
      } else {
        const std::vector<std::string> errors = journal_lines(ZR_JOURNAL_ERROR);
        ASSERT_FALSE(errors.empty()) << journal().text();
        EXPECT_EQ(errors[0].rfind(text, 0), 0U) << errors[0];
      }
    }
  }
  dq_mode = 0;
}

// The table a query text reads (as the revenue adjustments are read while a hotel loads) whose
// file cannot be opened for want of a descriptor is a table file that cannot be read, as any
// other: its data path's instances fail, naming the table and the limit of open files, and the
// reader is made without it; never a failure of the load task that makes the reader, which
// would end every hotel's load.
TEST_F(Import_Test, AQuerysTableThatCannotBeOpenedFailsItsDataPath) {
  const std::string path = data_path("lib");
  table(path, "revenue_adjustment", "optimization_instance_id:double\n", "1\n2\n");
  start_run({{1, path}, {2, path}});
  ASSERT_TRUE(open_path(path));
  Input_Adapter_Params p = descriptor("revenue_adjustment");
  p.num_columns = 0;
  p.sql_text = "SELECT optimization_instance_id FROM revenue_adjustment";
  Input_Adapter* a = nullptr;
  journal().clear();
  belu_test::Descriptors_Taken taken;
  ASSERT_TRUE(taken.ok());
  const bool made = guarded([&] { a = input_adapter_create(&p); });
  taken.give_back();
  EXPECT_TRUE(made) << journal().text();
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->missing, 1);
  EXPECT_TRUE(guarded([&] { input_adapter_destroy(a); }));
  EXPECT_EQ(statuses({1, 2}), (std::vector<uint64_t>{BELU_STATUS_FATAL, BELU_STATUS_FATAL}));
  const std::vector<std::string> errors = journal_lines(ZR_JOURNAL_ERROR);
  ASSERT_FALSE(errors.empty()) << journal().text();
  EXPECT_EQ(errors[0].rfind("cannot open table file '" + path + "/revenue_adjustment.qdxdat'", 0),
            0U)
      << errors[0];
  EXPECT_NE(errors[0].find("the run's limit of open files is 64"), std::string::npos) << errors[0];
}

// The tables of a data path against those each workflow requires: a library made for another
// workflow is told so, naming the tables the run's workflow misses, and its instances fail
// (unless in data-quality mode). The sets are those of the table of known input tables.
TEST_F(Import_Test, LibraryOfAnotherWorkflow) {
  const std::vector<std::string> common = {
      "customer_segment_product_attr", "instance_map",       "instance_parameter",
      "price_grid_forecast",           "product_definition", "resource_capacity"};
  std::vector<std::string> decomposition = common;  // workflows 1 and 2
  decomposition.insert(decomposition.end(), {"demand_forecast", "service_length_config"});
  std::vector<std::string> time_dp = common;  // workflow 3
  time_dp.insert(time_dp.end(), {"booking_pace_forecast", "booking_window_config"});
  std::vector<std::string> lacking_demand = decomposition;
  lacking_demand.erase(std::find(lacking_demand.begin(), lacking_demand.end(), "demand_forecast"));

  struct Case {
    const char* name;
    const std::vector<std::string>* tables;
    int32_t workflow;
    int32_t opemode;
    std::string text;  // empty: nothing said
  };
  const std::string of_1_or_2 = "' holds the input tables of workflow 1 or 2, not those of ";
  const std::vector<Case> cases = {
      {"w12", &decomposition, 3, 0,
       of_1_or_2 + "workflow 3 (WORKFLOW=3): it has no booking_pace_forecast, "
                   "booking_window_config"},
      {"w3a", &time_dp, 1, 0,
       "' holds the input tables of workflow 3, not those of workflow 1 (WORKFLOW=1): it has no "
       "demand_forecast, service_length_config"},
      {"w3b", &time_dp, 2, 0,
       "' holds the input tables of workflow 3, not those of workflow 2 (WORKFLOW=2): it has no "
       "demand_forecast, service_length_config"},
      {"w12b", &decomposition, 1, 0, ""},
      {"w12c", &decomposition, 2, 1, ""},
      {"w3c", &time_dp, 3, 0, ""},
      // Missing tables that no other workflow does without are the imports' to name.
      {"lacking", &lacking_demand, 1, 0, ""},
      // With OPEMODE=1 the demand comes from the forecast outputs (no demand_forecast), and
      // workflow 3 requires no table.
      {"w12d", &decomposition, 3, 1, ""},
      {"w3d", &time_dp, 1, 1, ""},
  };
  std::vector<std::pair<int32_t, std::string>> entries;
  int32_t id = 1;
  for (const Case& c : cases) {
    const std::string path = data_path(c.name);
    for (const std::string& t : *c.tables) {
      table(path, t.c_str(), "optimization_instance_id:double\n", "");
    }
    entries.push_back({id++, path});
    entries.push_back({id++, path});
  }
  start_run(entries);
  for (int32_t dq : {0, 1}) {
    dq_mode = dq;
    cmd_.dqmode = dq;
    for (size_t k = 0; k < cases.size(); ++k) {
      const Case& c = cases[k];
      SCOPED_TRACE(std::string(c.name) + " DQ " + std::to_string(dq));
      const int32_t first = entries[2 * k].first;
      instance(first)->status = instance(first + 1)->status = 0;
      cmd_.workflow = c.workflow;
      cmd_.opemode = c.opemode;
      journal().clear();
      ASSERT_TRUE(open_path(entries[2 * k].second));
      int32_t said = -1;
      ASSERT_TRUE(guarded([&] { said = belu_check_input_workflow(&cmd_); })) << journal().text();
      EXPECT_EQ(said, c.text.empty() ? 0 : 1);
      const std::string text = "data path '" + entries[2 * k].second + c.text;
      const uint64_t status = !dq && !c.text.empty() ? BELU_STATUS_FATAL : 0;
      EXPECT_EQ(statuses({first, first + 1}), (std::vector<uint64_t>{status, status}));
      if (c.text.empty()) {
        EXPECT_TRUE(journal_lines(ZR_JOURNAL_ERROR).empty()) << journal().text();
        EXPECT_TRUE(take_findings().empty());
      } else if (dq) {
        EXPECT_EQ(take_findings(), (std::vector<Finding>{{-1, -1, 1, "NA", text}}));
      } else {
        ASSERT_FALSE(journal_lines(ZR_JOURNAL_ERROR).empty());
        EXPECT_EQ(journal_lines(ZR_JOURNAL_ERROR)[0], text);
      }
    }
  }
}
