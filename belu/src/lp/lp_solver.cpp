// The engine's side of the LP solver extension "zrelnqs": loading it by name and making problems
// from the loaded handle.
#include "lp/lp_solver.h"

namespace {

constexpr char16_t kExtensionName[] = u"zrelnqs";
// Number of characters without the terminating zero, passed beside the name on loading; it must
// change together with the name.
constexpr int32_t kExtensionNameLength = 7;

}  // namespace

extern "C" {

ZRExtension* lp_solver_load_extension(void) {
  ZRHandle* h = zrGetHandle();
  return h->zrLoadExtension(h, kExtensionName, kExtensionNameLength, 0);
}

ZRStatus lp_solver_release_extension(ZRExtension* extension) {
  if (extension == nullptr) return ZRLNQS_E_INVALID;
  return zrGetHandle()->zrExtensionRelease(extension);
}

ZRLNQSProblem* zrlnqsCreateProblem(ZRExtension* extension, int32_t* code, const char* name,
                                   int32_t version, int32_t kind, int32_t reserved1,
                                   int32_t reserved2) {
  const auto* api =
      extension != nullptr
          ? static_cast<const ZRLNQSInterface*>(zrGetHandle()->zrExtensionInterface(extension))
          : nullptr;
  // Without an extension api is null and takes this same failure path. The size is compared before
  // the table's function pointer is read, because a smaller table may end before that member.
  if (api == nullptr || api->size < sizeof(ZRLNQSInterface)) {
    if (code != nullptr) *code = ZRLNQS_E_INVALID;
    return nullptr;
  }
  return api->zrlnqsCreateProblem(extension, code, name, version, kind, reserved1, reserved2);
}
}

// The pointer is taken by reference so that the caller's own copy is cleared; a second call then
// returns at once.
void lp_solver_drop_problem(ZRLNQSProblem*& problem) noexcept {
  if (problem == nullptr) return;
  (void)zrlnqsFreeProblem(problem);
  problem = nullptr;
}

