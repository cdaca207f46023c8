// The model-fitting extension "zrmox": its interface table and each fitting object's table of
// operations. Objects share nothing, so fits run side by side on different threads.
#include <zr/host.h>
#include <zr/zrmox.h>

#include <new>

#include "model.h"

namespace zr::zrmox {

namespace {

constexpr int32_t kVersion = 77;

Fitter* as_fitter(ZRMOXObject* object) {
  return static_cast<Fitter*>(object);
}

// Runs an operation; running out of memory is a status, never an exception across the ABI.
template <typename Result, typename Fn>
Result guarded(Result on_failure, Fn&& fn) {
  try {
    return fn();
  } catch (const std::bad_alloc&) {
    return on_failure;
  }
}

ZRMOXVariable* add_variable(ZRMOXObject* object, const ZRMOXVariableRecord* record) {
  Fitter* f = as_fitter(object);
  if (f == nullptr || record == nullptr) return nullptr;
  return guarded<ZRMOXVariable*>(nullptr, [&] { return f->add_variable(*record); });
}

ZRMOXVariable* find_variable(ZRMOXObject* object, const char* name, int32_t length) {
  Fitter* f = as_fitter(object);
  return f != nullptr ? f->find_variable(name, length) : nullptr;
}

ZRMOXModel* create_model(ZRMOXObject* object, const ZRMOXModelRecord* record) {
  Fitter* f = as_fitter(object);
  if (f == nullptr) return nullptr;
  const ZRMOXModelRecord none{};
  return guarded<ZRMOXModel*>(nullptr,
                              [&] { return f->create_model(record != nullptr ? *record : none); });
}

ZRStatus add_effect(ZRMOXObject* object, ZRMOXModel* model, const ZRMOXEffectRecord* record) {
  Fitter* f = as_fitter(object);
  if (f == nullptr || record == nullptr) return ZRMOX_E_INVALID;
  return guarded<ZRStatus>(ZRMOX_E_NOMEM, [&] { return f->add_effect(model, *record); });
}

ZRStatus set_data(ZRMOXObject* object, const void* rows, int64_t count, int64_t row_size,
                  int32_t reserved) {
  Fitter* f = as_fitter(object);
  if (f == nullptr || reserved != 0) return ZRMOX_E_INVALID;
  return guarded<ZRStatus>(ZRMOX_E_NOMEM, [&] {
    return f->set_data(static_cast<const unsigned char*>(rows), count, row_size);
  });
}

ZRStatus fit(ZRMOXObject* object, const ZRMOXSelectionRecord* selection, int32_t reserved) {
  Fitter* f = as_fitter(object);
  if (f == nullptr || reserved != 0) return ZRMOX_E_INVALID;
  return guarded<ZRStatus>(ZRMOX_E_NOMEM, [&] { return f->fit(selection); });
}

ZRStatus query(ZRMOXObject* object, int32_t code, void* out, int32_t reserved) {
  Fitter* f = as_fitter(object);
  if (f == nullptr || reserved != 0) return ZRMOX_E_INVALID;
  return f->query(code, out);
}

const double* score(ZRMOXObject* object, const void* rows, int64_t count, int64_t row_size) {
  Fitter* f = as_fitter(object);
  if (f == nullptr) return nullptr;
  return guarded<const double*>(
      nullptr, [&] { return f->score(static_cast<const unsigned char*>(rows), count, row_size); });
}

ZRStatus destroy(ZRMOXObject** object) {
  if (object == nullptr || *object == nullptr) return ZRMOX_E_INVALID;
  delete as_fitter(*object);
  *object = nullptr;
  return ZR_OK;
}

const ZRMOXObjectOps kObjectOps = {add_variable, find_variable, create_model, add_effect, set_data,
                                   fit,          query,         score,        destroy};

ZRMOXObject* create(ZRExtension*, const ZRMOXCreateRecord* record, int32_t reserved) {
  if (record == nullptr || record->version != kVersion || reserved != 0) return nullptr;
  return new (std::nothrow) Fitter(&kObjectOps);
}

const ZRMOXInterface kInterface = {sizeof(ZRMOXInterface), create};

const void* open_extension() {
  return &kInterface;
}

struct Registration {
  Registration() { zr::host::register_extension({"zrmox", open_extension, nullptr}); }
} g_registration;

}  // namespace

}  // namespace zr::zrmox
