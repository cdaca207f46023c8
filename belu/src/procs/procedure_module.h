// What every procedure module keeps of the host and publishes to it: the procedure host
// vector, the module data and the host table given to mcn_main, and the image record with
// the module's one procedure descriptor. Each procedure module is its own image, with its
// own copy of these.
#ifndef BELU_PROCS_PROCEDURE_MODULE_H
#define BELU_PROCS_PROCEDURE_MODULE_H

#include <zr/zr.h>
#include <zr/zrproc.h>

// The texts of a module's image record.
struct Procedure_Module_Texts {
  const char* name;    // the module's name ("belu")
  const char* notice;  // a line of the build
  const char* title;   // the product line of the version record
};

// Builds the module's image record from its descriptor and texts (both must outlive the
// module); called once, from a static initialiser of the module.
const QDX_Image_Information* procedure_module_define(const Procedure_Descriptor* descriptor,
                                                     const Procedure_Module_Texts& texts);

// mcn_main: keeps the procedure host vector, the module data and the host table, and returns
// the image record.
const QDX_Image_Information* procedure_module_bind(MCN_Host_Vector* vector, void* module_data);

// zrvercn1: copies the image's 26 version words into buffer (208 bytes); 0.
int32_t procedure_module_version(void** buffer);

#endif
