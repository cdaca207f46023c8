// The engine module as the front end drives it: loaded by name, initialised, one main
// instance created, run once and destroyed.
#include "service/zrbelu.h"

#include <gtest/gtest.h>
#include <zr/host.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "base/command.h"
#include "service/runtime/main_instance.h"
#include "support/base_fixture.h"

namespace {

// Until the host offers the queue extension, the initialisation finds this one.
const int kQueueTable = 0;
const void* open_queue() {
  return &kQueueTable;
}

class Engine_Module : public ::testing::Test {
 protected:
  void SetUp() override {
    h_ = zr::host::handle();
    zr::host::adopt_current_thread("main");
    ZRExtension* queue = h_->zrLoadExtension(h_, u"zrequ", 5, 0);
    if (queue == nullptr) {
      zr::host::register_extension({"zrequ", open_queue, nullptr});
    } else {
      h_->zrExtensionRelease(queue);
    }
    std::string error;
    zr::host::Module* module = zr::host::load_module("zrbelu", &error);
    ASSERT_NE(module, nullptr) << error;
    auto bind =
        reinterpret_cast<ZRStatus (*)(ZRHandle*)>(zr::host::module_symbol(module, "zrextent"));
    ASSERT_NE(bind, nullptr);
    ASSERT_EQ(bind(h_), ZR_OK);
    entry_ = reinterpret_cast<Interface_Header* (*)(ZRHandle*)>(
        zr::host::module_symbol(module, "zrbelu"));
    ASSERT_NE(entry_, nullptr);
  }
  void TearDown() override {
    zr::host::clear_setting("ZRNLS.JOV_SESSION_CEI");
    h_->zrSystemControl(ZR_SC_SET_STATUS, 0, ZR_SC_STATUS_FLAGS);
    zr::host::release_current_thread();
  }

  // Under the encoding setting made, no engine instance is created, and the journal says why:
  // "the host setting ZRNLS.JOV_SESSION_CEI is <why>".
  void expect_refused(const std::string& why) {
    journal_.clear();
    Interface_Header* header = entry_(h_);
    ASSERT_NE(header, nullptr);
    EXPECT_EQ(header->initialize(), 0);
    Belu_Main_Instance* instance = header->create_instance(journal_.journal());
    EXPECT_EQ(instance, nullptr);
    if (instance != nullptr) instance->destroy(instance);
    EXPECT_EQ(header->destroy(header), 0);
    EXPECT_TRUE(journal_has("the host setting ZRNLS.JOV_SESSION_CEI is " + why)) << journal_.text();
  }

  // One run of the front end's calling order; returns the run's result.
  int run_once(Command* cmd, bool with_journal = true) {
    Interface_Header* header = entry_(h_);
    EXPECT_NE(header, nullptr);
    if (header == nullptr) return -99;
    EXPECT_EQ(header->initialize(), 0);
    Belu_Main_Instance* instance =
        header->create_instance(with_journal ? journal_.journal() : nullptr);
    EXPECT_NE(instance, nullptr);
    if (instance == nullptr) return -99;
    EXPECT_EQ(instance->journal, with_journal ? journal_.journal() : nullptr);
    const int rc = instance->run(instance, cmd, nullptr);
    instance->destroy(instance);
    EXPECT_EQ(header->destroy(header), 0);
    return rc;
  }

  bool journal_has(const std::string& text) {
    for (const auto& w : journal_.writes())
      if (w.text.find(text) != std::string::npos) return true;
    return false;
  }

  ZRHandle* h_ = nullptr;
  Interface_Header* (*entry_)(ZRHandle*) = nullptr;
  belu_test::Recording_Journal journal_;
};

TEST_F(Engine_Module, HeaderCarriesTagSlotsAndVersions) {
  Interface_Header* header = entry_(h_);
  ASSERT_NE(header, nullptr);
  const auto* bytes = reinterpret_cast<const unsigned char*>(header);
  EXPECT_EQ(std::memcmp(bytes + 72, "ZRUX", 5), 0);
  for (int i : {77, 78, 79}) EXPECT_EQ(bytes[i], 0) << i;
  for (int i = 0; i < 16; ++i) EXPECT_EQ(bytes[i], 0) << i;
  EXPECT_NE(header->pool, nullptr);
  int64_t v[3] = {-1, -1, -1};
  EXPECT_EQ(header->get_interface_version(nullptr, &v[0], &v[1], &v[2]), 0);
  EXPECT_EQ(std::vector<int64_t>(v, v + 3), (std::vector<int64_t>{5, 1, 1}));
  EXPECT_EQ(header->get_version(nullptr, &v[0], &v[1], &v[2]), 0);
  EXPECT_EQ(std::vector<int64_t>(v, v + 3), (std::vector<int64_t>{1, 0, 0}));
  EXPECT_EQ(header->destroy(header), 0);
}

struct Run_Case {
  const char* name;
  const char* run;
  std::vector<int> ids;
  int expected;
  const char* message;  // expected in the journal
};

class Engine_Runs : public Engine_Module, public ::testing::WithParamInterface<Run_Case> {};

TEST_P(Engine_Runs, ResultAndMessage) {
  const Run_Case& c = GetParam();
  std::vector<Meta_Instance> list(c.ids.size());
  for (size_t i = 0; i < c.ids.size(); ++i) {
    list[i] = Meta_Instance{};
    list[i].instance_id = c.ids[i];
    std::strcpy(list[i].instance_path, "/data/lib");
  }
  Command cmd{};
  std::strcpy(cmd.run, c.run);
  cmd.max_num_instances = 2;
  cmd.instance_list = list.data();
  cmd.instance_list_size = static_cast<int32_t>(list.size());
  cmd.elapsed_seconds = -1;
  EXPECT_EQ(run_once(&cmd), c.expected);
  EXPECT_TRUE(journal_has(c.message)) << journal_.text();
  if (c.expected != 1) {
    EXPECT_GE(cmd.elapsed_seconds, 0.0);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Commands, Engine_Runs,
    ::testing::Values(
        // The service reads the data path before any chunk: one that is not there fails
        // the command.
        Run_Case{"MissingDataPath",
                 "belu_opt",
                 {1, 2, 3},
                 -1,
                 "QDX data path '/data/lib' does not exist"},
        Run_Case{"RunNameIsCaseSensitive",
                 "Belu_opt",
                 {1},
                 -1,
                 "invalid or missing run= parameter: Belu_opt"},
        Run_Case{"MissingRunName", "", {1}, -1, "invalid or missing run= parameter: "},
        Run_Case{"InstanceIdZero",
                 "belu_opt",
                 {1, 0},
                 1,
                 "Instance id cannot be negative. Aborting system"},
        Run_Case{"RepeatedInstanceId", "belu_opt", {4, 5, 4}, 1, "Instance id 4"}),
    [](const auto& info) { return std::string(info.param.name); });

// An empty instance list makes no chunk: the command succeeds without reading anything.
TEST_F(Engine_Module, EmptyListSucceedsWithNoChunk) {
  Command cmd{};
  std::strcpy(cmd.run, "belu_opt");
  cmd.max_num_instances = 1;
  EXPECT_EQ(run_once(&cmd), 0);
  for (const auto& w : journal_.writes()) EXPECT_EQ(w.text.find("ERROR"), std::string::npos);
}

TEST_F(Engine_Module, TeardownLinesFollowTheRun) {
  Command cmd{};
  std::strcpy(cmd.run, "belu_opt");
  std::strcpy(cmd.trace, "INFO");
  run_once(&cmd);
  const std::string text = journal_.text();
  const size_t a = text.find("Tearing down ZRUX instance");
  const size_t b = text.find("  Tearing down connection pool");
  const size_t c = text.find("Finished tearing down ZRUX instance");
  ASSERT_NE(a, std::string::npos) << text;
  EXPECT_LT(a, b);
  EXPECT_LT(b, c);
  EXPECT_NE(c, std::string::npos);
}

TEST_F(Engine_Module, WarnsWithoutJournalOrEncoding) {
  Command cmd{};
  std::strcpy(cmd.run, "x");
  belu_test::Stdout_Capture capture;
  run_once(&cmd, false);
  const std::string out = capture.take();
  EXPECT_NE(out.find("WARNING: there is no journal defined in the thread, localization may "
                     "not work as desired"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("WARNING: there is no source encoding id detected in the thread, default "
                     "latin encoding is used "),
            std::string::npos)
      << out;
}

TEST_F(Engine_Module, EncodingSettingSilencesItsWarning) {
  zr::host::set_setting_int("ZRNLS.JOV_SESSION_CEI", 20);
  Command cmd{};
  std::strcpy(cmd.run, "x");
  run_once(&cmd);
  EXPECT_FALSE(journal_has("no source encoding id")) << journal_.text();
  EXPECT_FALSE(journal_has("no journal defined"));
}

// An encoding setting the host converts no text with is refused, naming it, before the engine
// starts (with it every path and message would come out empty); so is a value beyond the 4
// bytes of an encoding id, never taken by its low half (4294967316 is 2^32 + 20).
TEST_F(Engine_Module, EncodingTheHostDoesNotConvertIsRefused) {
  for (int64_t value : {int64_t{30}, int64_t{-2}, int64_t{4294967316}, int64_t{INT64_MAX}}) {
    SCOPED_TRACE(value);
    zr::host::set_setting_int("ZRNLS.JOV_SESSION_CEI", value);
    expect_refused(std::to_string(value) + ", which is no text encoding the host converts");
  }
}

// A setting that holds no whole number (a text, as zr's --set keeps anything else) names no
// encoding: refused naming it, never taken for one not set (which falls back to Latin-1).
TEST_F(Engine_Module, EncodingSettingThatIsNoWholeNumberIsRefused) {
  for (const char* text : {"utf-8", "20abc", "0x14", "20 ", "1e1", ""}) {
    SCOPED_TRACE(text);
    zr::host::set_setting_text("ZRNLS.JOV_SESSION_CEI", zr::host::utf8_to_utf16(text));
    expect_refused(std::string("'") + text + "', which is no whole number");
    EXPECT_FALSE(journal_has("no source encoding id")) << journal_.text();
  }
}

}  // namespace
