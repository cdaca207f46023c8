// The relational-database connection settings of the calling thread's data access.
#include "testext/rdbms_params.h"

#include <cstring>

#include "base/exception.h"
#include "base/format.h"
#include "base/text_case.h"
#include "service/io/adapter_params.h"

namespace {

// Takes the field as an array reference, so N is its declared size and the whole field is zeroed;
// no tail of a longer earlier text stays behind a shorter new one.
template <size_t N>
void clear(char (&field)[N]) {
  std::memset(field, 0, N);
}

// Copies the text with its terminator. At most N - 1 characters fit: a field of 8 takes seven, and
// a text of eight fails the assertion before the copy can run past the end.
template <size_t N>
void store(char (&field)[N], const char* value, const char* expression) {
  if (value == nullptr) return;
  base_assert(std::strlen(value) < N, expression, __FILE__, __LINE__, nullptr);
  std::memcpy(field, value, std::strlen(value) + 1);
}

}  // namespace

extern "C" {

void adapter_set_rdbms_params(const char* vendor, const char* server, const char* instance,
                              const char* port, const char* database, const char* schema,
                              const char* user, const char* pass) {
  // The texts passed in must not point into this record, because it is emptied before they are
  // read.
  Adapter_Params* p = adapter_params();
  // Clearing comes first because store() skips a null argument, which would otherwise leave the
  // previous call's value in place.
  clear(p->rdbms_vendor);
  clear(p->rdbms_server);
  clear(p->rdbms_instance);
  clear(p->rdbms_port);
  clear(p->rdbms_db);
  clear(p->rdbms_schema);
  clear(p->rdbms_schema_prefix);
  clear(p->rdbms_user);
  clear(p->rdbms_pass);

  store(p->rdbms_vendor, vendor, "strlen(vendor) < sizeof(adapter_params->rdbms_vendor)");
  store(p->rdbms_server, server, "strlen(server) < sizeof(adapter_params->rdbms_server)");
  store(p->rdbms_instance, instance, "strlen(instance) < sizeof(adapter_params->rdbms_instance)");
  store(p->rdbms_port, port, "strlen(port) < sizeof(adapter_params->rdbms_port)");
  store(p->rdbms_db, database, "strlen(database) < sizeof(adapter_params->rdbms_db)");
  store(p->rdbms_schema, schema, "strlen(schema) < sizeof(adapter_params->rdbms_schema)");
  store(p->rdbms_user, user, "strlen(user) < sizeof(adapter_params->rdbms_user)");
  store(p->rdbms_pass, pass, "strlen(pass) < sizeof(adapter_params->rdbms_pass)");

  // Must precede the prefix, which is built from the stored schema: "hr" with "oracle" gives "HR"
  // and "HR.". The comparison is case-sensitive, so "Oracle" leaves the schema as given.
  if (std::strcmp(p->rdbms_vendor, "oracle") == 0) base_to_upper(p->rdbms_schema);
  if (p->rdbms_schema[0] != '\0') {
    base_snprintf(p->rdbms_schema_prefix, sizeof p->rdbms_schema_prefix, "%s.", p->rdbms_schema);
  }
}

}  // extern "C"
