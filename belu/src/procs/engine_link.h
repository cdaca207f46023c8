// How a front end drives an extension of this system: the interface header that the
// extension's entry export returns (read at fixed offsets) and the engine instance it makes.
#ifndef BELU_PROCS_ENGINE_LINK_H
#define BELU_PROCS_ENGINE_LINK_H

#include "service/runtime/interface_header.h"

#endif
