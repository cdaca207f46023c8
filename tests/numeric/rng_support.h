// Test support for the random-number generator: a fixture that gives each test clean
// generator settings and a recording default journal, and a state whose uniform source counts
// its draws and can hand out scripted numbers first.
#ifndef BELU_TESTS_NUMERIC_RNG_SUPPORT_H
#define BELU_TESTS_NUMERIC_RNG_SUPPORT_H

#include <gtest/gtest.h>
#include <zr/host.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "numeric/rng.h"
#include "numeric/rng_samplers.h"
#include "support/base_fixture.h"

namespace belu_test {

// The state first, so the source finds the rest from the state it is handed.
struct Test_Rng {
  Rng_State state;
  Rng_Uniform inner;     // the generator's own source; null: the script only
  const double* script;  // numbers handed out before the inner source's
  size_t script_size;
  size_t next;
  int64_t draws;
  std::vector<double>* log;  // when set, every number handed out
};

inline double test_rng_uniform(Rng_State* s) {
  auto* t = reinterpret_cast<Test_Rng*>(s);
  ++t->draws;
  double u = 0.5;
  if (t->next < t->script_size) {
    u = t->script[t->next++];
  } else if (t->inner != nullptr) {
    u = t->inner(s);
  } else {
    ADD_FAILURE() << "the script of uniform numbers ran out";
  }
  if (t->log != nullptr) t->log->push_back(u);
  return u;
}

// Settings, hooks and the host's default journal as each test expects to find them.
class Rng_Test : public Base_Test {
 protected:
  static constexpr const char* kSettings[] = {
      "OSENV.QDX_RNG_METHOD",     "OSENV.QDX_RNG_SEVERITY",    "OSENV.QDX_RNG_MESSAGES",
      "OSENV.QDX_RNG_NOTE_LIMIT", "OSENV.QDX_RNG_ERROR_LIMIT", "OSENV.QDX_RNG_SEED",
      "OSENV.QDX_ZRNR_DEBUG"};

  void SetUp() override {
    Base_Test::SetUp();
    reset();
    saved_journal_ = zr::host::handle()->zrDefaultJournal;
    zr::host::handle()->zrDefaultJournal = default_journal_.journal();
  }
  void TearDown() override {
    zr::host::handle()->zrDefaultJournal = saved_journal_;
    reset();
    Base_Test::TearDown();
  }
  void reset() {
    for (const char* name : kSettings) {
      unsetenv(name + 6);  // the variable behind "OSENV."
      zr::host::clear_setting(name);
    }
    zr::host::set_fake_hardware_random(-1);
    rng_hardware_step64 = saved_step64_;
    rng_hardware_step32 = saved_step32_;
  }

  // A state initialised with the seed whose draws are counted (script: numbers first).
  static void make_rng(Test_Rng* t, int32_t seed, const std::vector<double>* script = nullptr) {
    *t = Test_Rng{};
    t->state.seed = seed;
    rng_init(&t->state);
    t->inner = t->state.uniform;
    t->state.uniform = test_rng_uniform;
    if (script != nullptr) {
      t->script = script->data();
      t->script_size = script->size();
    }
  }

  // Issued messages of the default journal as "severity: text".
  std::vector<std::string> messages() const {
    std::vector<std::string> out;
    for (const auto& w : default_journal_.writes())
      out.push_back(std::to_string(w.type) + ": " + w.text);
    return out;
  }

  Recording_Journal default_journal_;

 private:
  ZRJournal* saved_journal_ = nullptr;
  bool (*saved_step64_)(uint64_t*) = rng_hardware_step64;
  bool (*saved_step32_)(uint32_t*) = rng_hardware_step32;
};

}  // namespace belu_test

#endif
