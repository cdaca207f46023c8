// A half-open day period with the caller's number, code and reference.
#include "testext/interval.h"

#include "base/memory.h"

extern "C" {

Interval* interval_create(intptr_t owner, int32_t ref, int32_t kind, int32_t start, int32_t end) {
  auto* self =
      static_cast<Interval*>(base_malloc(sizeof(Interval), __FILE__, __LINE__, "sizeof(Interval)"));
  self->start_dt = start;
  self->end_dt = end;
  self->interval_ref = ref;
  self->interval_kind = kind;
  self->interval_owner = owner;
  return self;
}
}
