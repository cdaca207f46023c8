// Keys of the forecast extraction and its small text utilities.
#include "model/opextract_utility.h"

#include <strings.h>

#include <cctype>
#include <charconv>
#include <cstdarg>
#include <cstring>

#include "base/format.h"
#include "base/log.h"
#include "base/memory.h"
#include "model/belu_instance.h"
#include "model/opextract_internal.h"
#include "model/opextract_records.h"
#include "model/opextract_tables.h"
#include "service/io/input_adapter.h"

using namespace opextract;

namespace {

// Builds the text keys that tie a forecast row to each by-variable family, and holds the text,
// reporting and name-check helpers this work uses. map_byvars first turns the attribute rows into
// a map from FCP key to attribute key for the family under work. The lookup functions then take
// the attribute key from that map and append a date part, worked out from the model parameters and
// the season and day-of-week configurations. So the attribute map and those configuration maps
// must be filled before a lookup can succeed. Attribute and calendar values follow the iteration
// order of the family's own maps, so changing those maps between building and looking up keys may
// break matches.
constexpr int32_t kMaxIdentifier = 32;

// Writes "%d_" of value at out (room for 12 characters); returns the length.
size_t write_key_part(char* out, int32_t value) {
  // The longest int32 text, "-2147483648", takes 11 characters, which leaves the twelfth for the
  // "_". to_chars writes no end mark, so the caller adds one where it needs it.
  const auto result = std::to_chars(out, out + 11, value);
  *result.ptr = '_';
  return static_cast<size_t>(result.ptr - out) + 1;
}

// The extraction's family of a name (exact comparison) and its attribute map, or false.
bool family_of(Belu_OPExtract_Helper* h, const char* name, ByVar_Helper** family,
               Hash_Map** attr_map) {
  if (name == nullptr) return false;
  // True means only that the name is known: the family pointer handed back is still NULL when that
  // family has no helper, so callers check it separately.
  if (std::strcmp(name, OPEXTRACT_LOS_FAMILY) == 0) {
    *family = h->los_byvar;
    *attr_map = &h->los_attr_map;
  } else if (std::strcmp(name, OPEXTRACT_BKCRV_FAMILY) == 0) {
    *family = h->bkcrv_byvar;
    *attr_map = &h->bkcrv_attr_map;
  } else if (std::strcmp(name, OPEXTRACT_NOSHOW_FAMILY) == 0) {
    *family = h->noshow_byvar;
    *attr_map = &h->noshow_attr_map;
  } else if (std::strcmp(name, OPEXTRACT_ELASTICITY_FAMILY) == 0) {
    *family = h->elasticity_byvar;
    *attr_map = &h->elasticity_attr_map;
  } else {
    return false;
  }
  return true;
}

// Puts a key text and a value text that the map owns from now on; a replaced pair is freed.
void put_owned_texts(Hash_Map* map, char* key, char* value) {
  // The old value has to be fetched and freed before the put, since its pointer is lost once the
  // entry is replaced. A first insertion finds nothing to free.
  free_text(static_cast<char*>(hash_map_record_get(map, text_key(key))));
  map_put_owned_key(map, key, value);
}

// Which argument a calendar variable of the two variants takes.
enum class Extra_Variable { None, Service_Length_Id, Booking_Window_Id };

// The date part of a family for a night under an FCP key; NULL after reporting under
// reporter.
char* date_part(const char* reporter, int32_t date, Belu_OPExtract_Helper* h, ByVar_Helper* family,
                const char* fcp_key, Extra_Variable extra, int32_t extra_value) {
  const int32_t id = h->fcst_instance_id;
  // The configurations are reached in a chain: the FCP key gives the model parameters, whose
  // season_cfg_id and dow_cfg_id select the season and day-of-week rows. The first two links are
  // needed even by a family without calendar variables.
  auto* model =
      static_cast<Model_Param_Helper*>(hash_map_record_get(&h->model_param_map, text_key(fcp_key)));
  if (model == nullptr) {
    opextract_report(id, reporter, 1, "Can not find model_parameter_config for fcp_key=%s ",
                     fcp_key);
    return nullptr;
  }
  auto* season = static_cast<Season_Cfg_Value_Helper*>(
      hash_map_record_get(&h->season_cfg_map, int_key(model->season_cfg_id)));
  if (season == nullptr) {
    opextract_report(id, reporter, 1,
                     "Can not find season_config info for fcp_key=%s and season_cfg_id=%d.\n",
                     fcp_key, model->season_cfg_id);
    return nullptr;
  }
  Date_Config_Helper found;
  const Date_Config_Helper* day = &found;
  if (!opextract_season_day(season, date, &found)) {
    opextract_report(id, reporter, 1,
                     "Can not find date config info for fcp_key=%s season_cfg_id=%d date=%d .\n",
                     fcp_key, model->season_cfg_id, date);
    return nullptr;
  }
  // Each map entry adds at most one value, so the entry count is room enough. The minimum of 1
  // avoids a zero-size request for an empty map, which ends as the key "" and not as NULL.
  const int32_t room = family->sys_var_map.count > 0 ? family->sys_var_map.count : 1;
  const uint64_t bytes = sizeof(int32_t) * static_cast<uint64_t>(room);
  auto* values = static_cast<int32_t*>(base_malloc(bytes, __FILE__, __LINE__, "sizeof(int)*n"));
  int32_t n = 0;
  bool failed = false;
  Hash_Map_Iterator it =
      hash_map_iterator(family->sys_var_map.buckets, family->sys_var_map.bucket_count);
  // Values are taken in map order, not in the order of the tests below. If the map yields
  // SEASON_ID before DOW, season 3 on weekday 5 gives "3_5_". A name that matches no test adds
  // nothing.
  while (it.has_next && !failed) {
    Hash_Map_Entry* entry = it.next(&it);
    if (entry == nullptr) break;
    const char* name = reinterpret_cast<const char*>(entry->key);
    if (strcasecmp(name, "SEASON_ID") == 0) {
      values[n++] = day->season_id;
    } else if (strcasecmp(name, "DOW") == 0) {
      values[n++] = day->weekday;
    } else if (strcasecmp(name, "MONTH") == 0) {
      values[n++] = day->month;
    } else if (strcasecmp(name, "YEAR") == 0) {
      values[n++] = day->year;
    } else if (strcasecmp(name, "DOW_ID") == 0) {
      auto* dow = static_cast<DOW_Cfg_Value_Helper*>(
          hash_map_record_get(&h->dow_cfg_map, int_key(model->dow_cfg_id)));
      const int32_t weekday = day->weekday;
      // Weekdays run from 1 to 7 and index dow_id from 0, so weekday 7 reads dow_id[6]. A negative
      // entry counts as no day-of-week id for that weekday.
      if (dow == nullptr || weekday < 1 || weekday > 7 || dow->dow_id[weekday - 1] < 0) {
        opextract_report(id, reporter, 1,
                         "Can not find dow_config info for fcp_key=%s dow_cfg_id=%d weekday=%d",
                         fcp_key, model->dow_cfg_id, weekday);
        // Failing the whole key is needed because leaving out one value would give a shorter key
        // whose later parts sit in the wrong positions.
        failed = true;
      } else {
        values[n++] = dow->dow_id[weekday - 1];
      }
    } else if (strcasecmp(name, "SERVICE_LENGTH_ID") == 0) {
      // The id is added only when the caller's variant supplies it; otherwise the variable is
      // passed over and the key is one part shorter.
      if (extra == Extra_Variable::Service_Length_Id) values[n++] = extra_value;
    } else if (strcasecmp(name, "BOOKING_WINDOW_ID") == 0) {
      if (extra == Extra_Variable::Booking_Window_Id) values[n++] = extra_value;
    }
  }
  // A NULL result means failure, already reported above. The values array is freed on both paths,
  // as the key is a separate text.
  char* key = failed ? nullptr : int_array_to_key(values, n);
  base_free(values, bytes, __FILE__, __LINE__);
  return key;
}

// Attribute key of the FCP key in attr_map + date part; NULL without a message when the key
// has no attribute key.
char* lookup_key(const char* reporter, const char* fcp_key, int32_t date, Belu_OPExtract_Helper* h,
                 ByVar_Helper* family, Hash_Map* attr_map, Extra_Variable extra,
                 int32_t extra_value) {
  // The attribute key is checked before the date part is built, so an unmapped FCP key returns
  // without the reports date_part could make. With attribute key "7_2_" and date part "3_5_" the
  // result is "7_2_3_5_".
  const auto* attr = static_cast<const char*>(hash_map_record_get(attr_map, text_key(fcp_key)));
  if (attr == nullptr || family == nullptr) return nullptr;
  Owned_Text part(date_part(reporter, date, h, family, fcp_key, extra, extra_value));
  if (part.get() == nullptr) return nullptr;
  return concat_strings(attr, part.get());
}

}  // namespace

extern "C" {

// Works in two passes over the same writer: the first measures into a scratch buffer, the second
// writes into a block of the exact size. For 7, 2, 15 the parts take 2 + 2 + 3 = 7 characters, so
// 8 bytes are requested. The exact size matters because owners free strlen + 1 bytes.
char* int_array_to_key(const int32_t* values, int32_t count) {
  if (values == nullptr) return nullptr;
  char part[12];
  size_t length = 0;
  for (int32_t i = 0; i < count; ++i) length += write_key_part(part, values[i]);
  auto* key =
      static_cast<char*>(base_malloc(length + 1, __FILE__, __LINE__, "sizeof(char)*(pos+1)"));
  size_t pos = 0;
  for (int32_t i = 0; i < count; ++i) pos += write_key_part(key + pos, values[i]);
  key[pos] = '\0';
  return key;
}

char* concat_strings(const char* a, const char* b) {
  if (a == nullptr && b == nullptr) return nullptr;
  const size_t la = a != nullptr ? std::strlen(a) : 0;
  const size_t lb = b != nullptr ? std::strlen(b) : 0;
  auto* text = static_cast<char*>(
      base_malloc(la + lb + 1, __FILE__, __LINE__, "sizeof(char)*(len1+len2+1)"));
  // The length tests also keep a NULL argument away from memcpy, since its length was set to 0.
  if (la > 0) std::memcpy(text, a, la);
  if (lb > 0) std::memcpy(text + la, b, lb);
  text[la + lb] = '\0';
  return text;
}

// The old key is freed after the copy is made, so a caller must replace its pointer with the
// result and not use the old one again.
char* append_int_key_part(char* key, int32_t value) {
  char part[13];  // "-2147483648_" and its end
  const size_t n = write_key_part(part, value);
  part[n] = '\0';
  char* longer = concat_strings(key, part);
  free_text(key);
  return longer;
}

// Takes over the key as append_int_key_part does. "%f" keeps six decimals, so 0.1234567 and
// 0.1234568 both add "0.123457_".
char* append_double_key_part(char* key, double value) {
  // "%f" of the largest double is some 320 characters, far below the formatter's limit.
  Owned_Text part(base_asprintf("%f_", value));
  char* longer = concat_strings(key, part.get());
  free_text(key);
  return longer;
}

// Works in two stages: it first resolves each needed column name to an index, then walks the rows
// with those indexes. No entry is written until all names are resolved, so a missing column never
// leaves a partly filled map. cur_handling_byvar and CS_PROD_META must be set beforehand.
void map_byvars(Belu_OPExtract_Helper* h) {
  const int32_t id = h->fcst_instance_id;
  ByVar_Helper* family = nullptr;
  Hash_Map* attr_map = nullptr;
  if (!family_of(h, h->cur_handling_byvar, &family, &attr_map)) {
    opextract_report(id, "map_byvars", 0,
                     "cur_handling_byvar has not been defined. No idea which byvar to deal with.");
    return;
  }
  CSProd_MetaInfo_Helper* meta = h->CS_PROD_META;
  if (family == nullptr || meta == nullptr) {
    opextract_report(id, "map_byvars", 1,
                     "byvar_helperr or csprod_meta_helper is NULL, can not perform the mapping.");
    return;
  }
  // Columns of the attribute variables, then of the three ids of the FCP key.
  const int32_t n = family->attr_var_map.count;
  // Slots 0 to n-1 take the attribute columns and the last three take the FCP ids. With two
  // attribute variables, slots 2, 3 and 4 are forecast instance, segment and product.
  const uint64_t bytes = sizeof(int32_t) * static_cast<uint64_t>(n + 3);
  auto* columns =
      static_cast<int32_t*>(base_malloc(bytes, __FILE__, __LINE__, "sizeof(Column_Helper)"));
  int32_t k = 0;
  bool matched = true;
  auto find_column = [&](const char* name) {
    // column_map is searched with upper-case text, so the case used in by_var_list does not
    // matter. The report keeps the name as it was written.
    Owned_Text upper(upper_case_copy(name));
    auto* c =
        static_cast<Column_Helper*>(hash_map_record_get(&meta->column_map, text_key(upper.get())));
    if (c == nullptr) {
      opextract_report(id, "map_byvars", 1,
                       "for %s can not find a match for column %s in cs_prod_attr",
                       family->byvar_name, name);
      matched = false;
      return;
    }
    columns[k++] = c->index;
  };
  Hash_Map_Iterator it =
      hash_map_iterator(family->attr_var_map.buckets, family->attr_var_map.bucket_count);
  while (it.has_next && matched) {
    Hash_Map_Entry* entry = it.next(&it);
    if (entry == nullptr) break;
    find_column(reinterpret_cast<const char*>(entry->key));
  }
  // This order fixes the order of ids in the FCP key and must agree with form_los_dist_lookup_key,
  // which builds the same key from its arguments.
  for (const char* id_column : {"FORECAST_INSTANCE_ID", "CUSTOMER_SEGMENT_ID", "PRODUCT_ID"}) {
    if (matched) find_column(id_column);
  }
  if (matched && meta->table != nullptr) {
    int32_t fcp[3];
    // One buffer serves all rows, as int_array_to_key copies the values out. With no attribute
    // variables it stays unused and each FCP key maps to "", which a lookup still tells apart from
    // a missing entry.
    auto* attr =
        static_cast<int32_t*>(base_malloc(sizeof(int32_t) * static_cast<uint64_t>(n > 0 ? n : 1),
                                          __FILE__, __LINE__, "sizeof(int)*n"));
    for (int32_t r = 0; r < meta->table->rows.size; ++r) {
      auto* row = list_at<IntRow*>(meta->table->rows, r);
      const auto* values = static_cast<const int32_t*>(row->values.data);
      for (int32_t j = 0; j < n; ++j) attr[j] = values[columns[j]];
      for (int32_t j = 0; j < 3; ++j) fcp[j] = values[columns[n + j]];
      // A row with ids 7, 2, 15 and the single attribute value 4 stores "7_2_15_" -> "4_". The map
      // takes over both new texts.
      put_owned_texts(attr_map, int_array_to_key(fcp, 3), int_array_to_key(attr, n));
    }
    base_free(attr, sizeof(int32_t) * static_cast<uint64_t>(n > 0 ? n : 1), __FILE__, __LINE__);
  }
  // Reached after a failed match too, so the column array is released on either path; its size
  // must equal the one requested.
  base_free(columns, bytes, __FILE__, __LINE__);
}

// Returns the date part alone, so the caller puts the attribute key in front. A NULL family or key
// gives NULL with no report.
char* map_date_to_syskey(int32_t date, Belu_OPExtract_Helper* h, ByVar_Helper* family,
                         const char* fcp_key) {
  if (family == nullptr || fcp_key == nullptr) return nullptr;
  return date_part("map_date_to_syskey", date, h, family, fcp_key, Extra_Variable::None, 0);
}

char* map_date_to_syskey_with_service_length_id(const char* fcp_key, int32_t date,
                                                int32_t service_length_id,
                                                Belu_OPExtract_Helper* h) {
  return lookup_key("map_date_to_syskey_with_service_length_id", fcp_key, date, h, h->bkcrv_byvar,
                    &h->bkcrv_attr_map, Extra_Variable::Service_Length_Id, service_length_id);
}

char* map_date_to_syskey_with_booking_window_id(const char* fcp_key, int32_t date,
                                                int32_t booking_window_id,
                                                Belu_OPExtract_Helper* h) {
  return lookup_key("map_date_to_syskey_with_booking_window_id", fcp_key, date, h,
                    h->elasticity_byvar, &h->elasticity_attr_map, Extra_Variable::Booking_Window_Id,
                    booking_window_id);
}

char* form_los_dist_lookup_key(int32_t forecast_instance_id, int32_t customer_segment_id,
                               int32_t product_id, int32_t date, Belu_OPExtract_Helper* h) {
  const int32_t ids[3] = {forecast_instance_id, customer_segment_id, product_id};
  // Owned_Text releases the FCP key on each return path, including those whose report still prints
  // it.
  Owned_Text fcp(int_array_to_key(ids, 3));
  const auto* attr =
      static_cast<const char*>(hash_map_record_get(&h->los_attr_map, text_key(fcp.get())));
  if (attr == nullptr) {
    opextract_report(h->fcst_instance_id, "form_los_dist_lookup_key", 0,
                     "Can not map FCP key %s to LOS_Dist key.\n", fcp.get());
    return nullptr;
  }
  Owned_Text part(map_date_to_syskey(date, h, h->los_byvar, fcp.get()));
  if (part.get() == nullptr) {
    // When the date part failed inside date_part, that error is already reported with its cause;
    // this warning adds that the LOS lookup was affected. It is the only message when the LOS
    // family is absent.
    opextract_report(h->fcst_instance_id, "form_los_dist_lookup_key", 0,
                     "Can not map date=%d to system date keys for los_dist_lookup.\n", date);
    return nullptr;
  }
  return concat_strings(attr, part.get());
}

// Unlike the LOS variant it adds no message of its own; a failure in the date part is still
// reported by date_part.
char* form_noshow_lookup_key(const char* fcp_key, int32_t date, Belu_OPExtract_Helper* h) {
  const auto* attr =
      static_cast<const char*>(hash_map_record_get(&h->noshow_attr_map, text_key(fcp_key)));
  if (attr == nullptr) return nullptr;
  Owned_Text part(map_date_to_syskey(date, h, h->noshow_byvar, fcp_key));
  if (part.get() == nullptr) return nullptr;
  return concat_strings(attr, part.get());
}

void remove_blanks(char* text) {
  if (text == nullptr) return;
  char* out = text;
  // The write position never passes the read position, so the text can be compacted in place: "A,
  // B" becomes "A,B". Tabs and other white space stay.
  for (const char* p = text; *p != '\0'; ++p) {
    if (*p != ' ') *out++ = *p;
  }
  *out = '\0';
}

char* upper_case_copy(const char* text) {
  if (text == nullptr) return nullptr;
  const size_t n = std::strlen(text);
  auto* copy =
      static_cast<char*>(base_malloc(n + 1, __FILE__, __LINE__, "sizeof(char)*(length+1)"));
  for (size_t i = 0; i < n; ++i) {
    // The cast to unsigned char is needed because toupper is undefined for negative values other
    // than EOF, which a plain char above 127 can be.
    copy[i] = static_cast<char>(std::toupper(static_cast<unsigned char>(text[i])));
  }
  copy[n] = '\0';
  return copy;
}

void opextract_report_error(int32_t forecast_instance_id, const char* name, const char* text,
                            int32_t is_error) {
  if (text == nullptr) return;
  belu_instance_add_dq_message(forecast_instance_id, DQ_INSTANCE_TYPE_FORECAST,
                               is_error ? DQ_SEVERITY_ERROR : DQ_SEVERITY_WARNING,
                               name != nullptr ? name : "NA", text);
  // The text goes through "%s" so that a percent sign in it, perhaps from table data, is not read
  // as a format.
  base_log(is_error ? "DQE" : "DQW", "%s", text);
}

void opextract_report(int32_t forecast_instance_id, const char* name, int32_t is_error,
                      const char* format, ...) {
  va_list args;
  va_start(args, format);
  // The formatted text is owned here and freed on return, after both the message and the log line
  // have been made from it.
  Owned_Text text(base_vasprintf(format, args));
  va_end(args);
  opextract_report_error(forecast_instance_id, name, text.get(), is_error);
}

int opextract_is_plain_identifier(const char* name) {
  if (name == nullptr) return 0;
  const size_t n = std::strlen(name);
  // The length is tested first, so name[0] below is a real character; 32 characters pass and 33 do
  // not.
  if (n == 0 || n > static_cast<size_t>(kMaxIdentifier)) return 0;
  // ASCII only, whatever the locale.
  auto letter = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; };
  if (!letter(name[0])) return 0;
  for (size_t i = 1; i < n; ++i) {
    if (!letter(name[i]) && !(name[i] >= '0' && name[i] <= '9')) return 0;
  }
  return 1;
}

const char* opextract_column_name_problem(const char* name) {
  // The identifier test comes first, so the SQL word test sees only non-NULL names of plain form.
  // The returned reasons are string literals and must not be freed.
  if (!opextract_is_plain_identifier(name)) {
    return "a name must be a letter or '_' followed by letters, digits or '_', at most 32 "
           "characters";
  }
  if (input_adapter_is_sql_word(name)) return "a word of SQL cannot name a column";
  return nullptr;
}
}
