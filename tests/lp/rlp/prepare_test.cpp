// The preparation task of workflow 2 on a small generated hotel loaded by the engine's own
// loading: the marginal-revenue step, the set-up, the layout, the build and the solve of the
// master LP with expected demand, then the overbooking values that fix its overbooking columns
// and the release of its solver problem.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "base/memory.h"
#include "decomposition/opt_manager.h"
#include "lp/rlp/rlp_lp.h"
#include "model/load_fixture.h"
#include "service/io/adapter_params.h"
#include "service/opt_service.h"

namespace {

namespace fs = std::filesystem;

constexpr int32_t kStart = 24472;  // the generator's first night
constexpr int32_t kNights = 7;

class Rlp_Prepare : public belu_test::Load_Test {
 protected:
  std::string generate() {
    const fs::path csv = root() / "generated";
    const std::string command = "python3 '" + std::string(BELU_TEST_SOURCE_DIR) +
                                "/../scripts/gen_hotel.py' --nights " + std::to_string(kNights) +
                                " --room-types 2 --segments 2 --lengths 2 --windows 2 --prices 2"
                                " --out '" + csv.string() + "' > /dev/null";
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
    const std::string path = data_path("hotel");
    for (const auto& entry : fs::directory_iterator(csv)) {
      const std::string name = entry.path().stem().string();
      if (entry.path().extension() != ".csv" || name == "instances") continue;
      std::ifstream in(entry.path());
      std::stringstream text;
      text << in.rdbuf();
      write_table(path, name.c_str(), text.str());
    }
    return path;
  }
};

TEST_F(Rlp_Prepare, BuildsAndSolvesTheMasterLpOfAGeneratedHotel) {
  horizon_[0] = kStart;
  horizon_[1] = kStart;
  horizon_[2] = kStart + kNights - 1;
  const std::string path = generate();
  start_run({{1, path}}, 2);
  ASSERT_TRUE(guarded([&] {
    adapter_term();
    belu_opt_service_load_forecast_instances(&cmd_);
    belu_opt_service_load_chunk(&cmd_, 0);
  })) << journal().text();
  ASSERT_FALSE(fatal(1)) << journal().text();
  Belu_Opt_Manager* m = belu_opt_manager_create(instance(1));
  auto* lp = static_cast<LP*>(BASE_MALLOC(sizeof(LP)));
  lp->manager = m;
  // With the demand-scenario switch the preparation leaves the simulations an empty table.
  base_set_debug_flags("opt_debug_rlp_dmdSim");
  ASSERT_TRUE(open_path(path));
  ASSERT_TRUE(guarded([&] { prepare_rlp_run(lp, &cmd_); })) << journal().text();
  base_set_debug_flags(nullptr);
  EXPECT_TRUE(fs::exists(fs::path(path) / "demand_scenarios_1.qdxdat"));
  EXPECT_EQ(instance(1)->status & BELU_STATUS_FATAL, 0u) << journal().text();
  EXPECT_GT(lp->numProducts, 0);
  EXPECT_EQ(lp->numResources, 2);
  EXPECT_EQ(lp->numServicePeriods, kNights);
  EXPECT_EQ(lp->solverProblem, nullptr);
  EXPECT_EQ(m->rlp_info->lp, lp);
  EXPECT_GT(m->rlp_info->objective, 0.0);
  // The overbooking values fix every overbooking column at capacity plus the value.
  for (int32_t r = 0; r < lp->numResources; ++r) {
    for (int32_t n = 0; n < lp->numServicePeriods; ++n) {
      const int32_t v = getIdxForVar_v(lp, r, n);
      EXPECT_EQ(lp->lb[v], lp->ub[v]) << r << " " << n;
      EXPECT_GE(lp->lb[v], getEffCap(lp, r, n));
    }
  }
  // The master, overbooking fixed, is what every simulation copies: a copy solves.
  LP* copy = belu_opt_dlp_copy(lp);
  int32_t rc = -1;
  ASSERT_TRUE(guarded([&] { rc = belu_opt_dlp(copy); })) << journal().text();
  EXPECT_EQ(rc, 0);
  belu_opt_dlp_copy_free(copy);
  belu_opt_rlp_free_master(lp, nullptr, 0);
  belu_opt_manager_delete(m);
}

}  // namespace
