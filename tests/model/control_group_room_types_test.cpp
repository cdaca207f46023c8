// Workflow 3 decides a control group on the states of one room type: a group whose pairs lie
// on different resources is a finding per pair off the anchor's resource, and fails the
// instance, in data-quality mode too.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "model/belu_control_grp.h"
#include "model/belu_instance.h"
#include "model/model_support.h"
#include "support/opt_instance_builder.h"

namespace {

using belu_test::Finding;
using belu_test::take_findings;

// Builds a small instance per case, with one anchor and one or two linked pairs in a single
// control group, runs the room-type check on it and compares three results: the failed state, the
// collected findings and the journal text. The cases differ only in the members' resources and in
// the data-quality flag, which is set before the instance is built.
class Group_Room_Types_Test : public belu_test::Model_Test {};

TEST_F(Group_Room_Types_Test, PairsOffTheAnchorsRoomTypeFailTheInstance) {
  const std::string text_201 =
      "control group 1 of instance_id 1001 has products on two room types: anchor product_id "
      "101 cs_id 1 on resource_id 1, linked product_id 201 cs_id 1 on resource_id 2; workflow "
      "3 decides a group on one room type only";
  const std::string text_202 =
      "control group 1 of instance_id 1001 has products on two room types: anchor product_id "
      "101 cs_id 1 on resource_id 1, linked product_id 202 cs_id 1 on resource_id 3; workflow "
      "3 decides a group on one room type only";
  struct Case {
    const char* name;
    std::vector<int32_t> member_resources;  // per member, the index into resources 1, 2, 3
    int32_t dq;
    std::vector<std::string> findings;
  };
  const Case cases[] = {
      {"one room type", {0, 0}, 0, {}},
      {"a member on resource 2", {1, 0}, 0, {text_201}},
      {"members on resources 2 and 3", {1, 2}, 0, {text_201, text_202}},
      {"data-quality mode", {1, 0}, 1, {text_201}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    dq_mode = c.dq;
    belu_test::Opt_Instance_Builder b(1001, 200, 200, 190, 3);
    Belu_Resource* res[3] = {b.add_resource(1), b.add_resource(2), b.add_resource(3)};
    Belu_Customer_Segment* cs = b.add_segment(1);
    Belu_Prod_Cs* anchor = b.add_prod_cs(b.add_product(101, {{res[0], 1}}), cs, "AY");
    std::vector<Belu_Prod_Cs*> members;
    for (size_t i = 0; i < c.member_resources.size(); ++i) {
      // Ids follow member order, which ties each case to its texts: {1, 2} puts product 201 on
      // resource 2 and product 202 on resource 3, as text_201 and text_202 say.
      const int32_t id = 201 + static_cast<int32_t>(i);
      Belu_Product* product = b.add_product(id, {{res[c.member_resources[i]], 1}});
      members.push_back(b.add_prod_cs(product, cs, "LY"));
    }
    b.add_group(1, 1, anchor, members);
    Belu_Instance* in = b.build();
    // Discards findings left from building, so the comparison below sees the check's own.
    take_findings();
    belu_instance_check_group_room_types(in);
    const bool split = !c.findings.empty();
    EXPECT_EQ(belu_instance_is_failed(in), split ? 1 : 0);
    std::vector<Finding> expected;
    // Findings are expected as rows in data-quality mode only; otherwise the list must be empty
    // although the instance fails, and the texts are looked for in the journal, in both modes.
    if (c.dq == 1) {
      for (const std::string& t : c.findings) {
        expected.push_back(
            {1001, DQ_INSTANCE_TYPE_OPTIMIZATION, DQ_SEVERITY_ERROR, "DECISION_CONTROL_CONFIG", t});
      }
    }
    EXPECT_EQ(take_findings(), expected);
    for (const std::string& t : c.findings) {
      EXPECT_NE(journal().text().find(t), std::string::npos) << journal().text();
    }
  }
  // The last case leaves this global at 1, which would carry over to code run later in the
  // process.
  dq_mode = 0;
}

}  // namespace
