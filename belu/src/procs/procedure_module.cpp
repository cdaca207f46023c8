// What every procedure module keeps of the host and publishes to it: the procedure host vector, the
// module data and the host table given to mcn_main, and the image record with the module's ...
#include "procs/procedure_module.h"

#include <cstring>

#include "procs/parse_support.h"

namespace {

// These stay null until procedure_module_bind runs, and the getters below return them unchecked.
MCN_Host_Vector* g_vector = nullptr;
void* g_module_data = nullptr;
ZRHandle* g_handle = nullptr;
QDX_Image_Information g_image{};

constexpr const char* kRelease = "belu 0.1";
constexpr const char* kBuildDate = __DATE__;

// Key-word fields of the version record: the key with its equals sign, then blanks.
constexpr char kHotfixField[] = "QDX_VERSION_HOTFIX_NUMBER=                                       ";
constexpr char kDescriptionField[] =
    "QDX_IMAGE_DESCRIPTION_00=                                        ";

// Stores the pointers held in texts, not the characters, so the struct may be a temporary but its
// strings must last as long as the module.
void make_image(const Procedure_Descriptor* descriptor, const Procedure_Module_Texts& texts) {
  QDX_Image_Information& image = g_image;
  std::memcpy(image.marker, MCN_IMAGE_MARKER, sizeof(MCN_IMAGE_MARKER));
  image.stamp = MCN_IMAGE_STAMP;
  image.stamp_version = 8;
  // Four characters go in without a NUL, whereas the level below is three digits and its NUL.
  std::memcpy(image.host_version, "V.01", 4);
  // strncpy may fill all it is given; the last byte, left out of the count, is still zero from the
  // initialisation of g_image and ends the text.
  std::strncpy(image.release, kRelease, sizeof image.release - 1);
  std::strncpy(image.build_date, kBuildDate, sizeof image.build_date - 1);
  image.notice = texts.notice;
  std::memcpy(image.level, "001", 4);
  image.descriptor_list[0] = descriptor;
  // The null entry ends the list. procedures points into this same record, so a copy of the record
  // would still refer to the list in g_image.
  image.descriptor_list[1] = nullptr;
  image.procedures = image.descriptor_list;
  // Seventeen words are given; the other nine of the 26 are null by initialisation.
  const void* words[26] = {kRelease,
                           "belu/src/procs",
                           texts.name,
                           nullptr,
                           texts.title,
                           texts.name,
                           "belu",
                           texts.name,
                           "",
                           "version",
                           "::",
                           "",
                           kHotfixField,
                           "",
                           kDescriptionField,
                           "LINUX_X64",
                           kBuildDate};
  std::memcpy(image.version_record, words, sizeof words);
}

}  // namespace

MCN_Host_Vector* mcn_host_vector(void) {
  return g_vector;
}
ZRHandle* zrGetHandle(void) {
  return g_handle;
}
void* belu_module_data(void) {
  return g_module_data;
}

const QDX_Image_Information* procedure_module_define(const Procedure_Descriptor* descriptor,
                                                     const Procedure_Module_Texts& texts) {
  make_image(descriptor, texts);
  return &g_image;
}

// Builds nothing: the record returned is the one procedure_module_define filled, which must
// therefore have run before. A null vector gives a null handle, and a later call replaces all
// three pointers.
const QDX_Image_Information* procedure_module_bind(MCN_Host_Vector* vector, void* module_data) {
  g_vector = vector;
  g_module_data = module_data;
  g_handle = vector != nullptr ? vector->host : nullptr;
  return &g_image;
}

// A null buffer is accepted and still gives 0.
int32_t procedure_module_version(void** buffer) {
  if (buffer != nullptr) std::memcpy(buffer, g_image.version_record, sizeof g_image.version_record);
  return 0;
}
