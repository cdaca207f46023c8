// Modeling rows packed into the row record of the model-fitting extension, the model declared
// over them, the fit with or without selection, and the predictions written back; with
// sub-groups, one fit per group whose score rows the hash-table extension finds.
#include "testext/ratefcst/zrmox_fit.h"

#include <strings.h>
#include <zr/zreaa.h>
#include <zr/zrmissing.h>
#include <zr/zrmox.h>

#include <cmath>
#include <cstdio>
#include <cstring>

#include "base/exception.h"
#include "base/format.h"
#include "base/log.h"
#include "base/memory.h"

namespace {

// Width in bytes of each text field of the packed row. Fields are padded with blanks and carry no
// terminator, so a text of exactly 41 bytes still fits; only longer ones are refused by texts_fit.
constexpr int kTextLength = 41;
// Bounds the two index arrays in Layout as well as the variables of the one interaction effect, so
// belu_zrmox_fit tests the attribute count against it before the layout is made.
constexpr int kMaxCross = ZRMOX_MAX_EFFECT_VARIABLES;
// Falling gaps for shell_sort_by_group. The last must be 1: that pass is a plain insertion sort,
// and it is what guarantees a fully ordered result.
const int64_t kShellGaps[] = {1391376, 463792, 198768, 86961, 33936, 13776, 4592, 1968,
                              861,     336,    112,    48,    21,    7,     3,    1};

double standard_missing() {
  return zr_missing_value(0);
}

// Missing for the host, or no number at all.
bool is_missing(double v) {
  // The host's test comes first and the NaN test catches other not-a-number values, so callers
  // need only one check before they do arithmetic or format a text.
  return zr_is_missing(v) != 0 || std::isnan(v);
}

// The line is a parameter so that a failure reports the place of the check, not this helper;
// callers pass __LINE__.
void check(bool condition, const char* expression, int line) {
  base_assert(condition ? 1 : 0, expression, __FILE__, line, nullptr);
}

// Byte layout of one packed row, in this order: target, optional weight, numeric attributes, class
// texts, character texts, class-valued interactions, numeric interactions. The packing code and
// the variable declarations both read their offsets from here, which keeps the two in step.
struct Layout {
  int num_numeric = 0;
  int num_class = 0;
  int num_char = 0;
  int num_cross_class = 0;
  int num_cross_num = 0;
  // The first num_cross_class entries are in use. Entry k gives the position in cross_attrs of the
  // k-th class-valued interaction, so packed order and attribute order may differ.
  int cross_class[kMaxCross] = {};  // attribute index of each class-valued interaction
  int cross_num[kMaxCross] = {};    // and of each numeric one
  int has_weight = 0;
  int64_t numeric_offset = 0;
  int64_t class_offset = 0;
  int64_t char_offset = 0;
  int64_t cross_class_offset = 0;
  int64_t cross_num_offset = 0;
  // Distance between consecutive rows in the buffer, a multiple of 8.
  int64_t row_size = 0;
};

// Settings shared by every step of one belu_zrmox_fit call. It owns nothing: the flag arrays
// belong to the caller, and the buffer and extension are released by guards in belu_zrmox_fit.
struct Fit {
  Layout layout;
  const int* numeric_flags = nullptr;
  const int* class_flags = nullptr;
  const int* char_flags = nullptr;
  const int* cross_flags = nullptr;  // none: no interaction effect
  // Passed on as the flag of the interaction effect, and only when selection is on.
  int select_cross = 0;
  bool selection_on = false;
  // Filled only when selection_on is true; otherwise the fit gets a null selection record instead.
  ZRMOXSelectionRecord selection{};
  // One block serves both purposes: the estimation rows are packed into it first, then the score
  // rows overwrite it from the start after the fit.
  unsigned char* buffer = nullptr;
  ZRExtension* zrmoxH = nullptr;
};

// Releases what a fit holds also when an assertion unwinds it.
struct Buffer_Guard {
  // The size must be the one the block was allocated with, since base_free is given both.
  unsigned char* block;
  uint64_t size;
  ~Buffer_Guard() { base_free(block, size, __FILE__, __LINE__); }
};
// Guards release in reverse order of declaration, so the guard of an extension has to be declared
// before the guard of any object or table made from it. None of them may be copied, or the same
// resource would be released twice.
struct Extension_Guard {
  ZRExtension* extension;
  ~Extension_Guard() {
    if (extension != nullptr) zrGetHandle()->zrExtensionRelease(extension);
  }
};
struct Object_Guard {
  ZRMOXObject* object;
  ~Object_Guard() {
    if (object != nullptr) zrmoxDestroy(&object);
  }
};
struct Table_Guard {
  ZREAATable* table;
  ~Table_Guard() {
    if (table != nullptr) zreaaDestroyTable(table);
  }
};

// The whole field is blanked first, so a short text leaves no bytes of an earlier row behind it:
// "0007" is stored as those 4 characters and 37 blanks. The copy is capped at the field width and
// cannot run into the next field.
void put_text(unsigned char* field, const char* text, size_t length) {
  std::memset(field, ' ', kTextLength);
  std::memcpy(field, text, length < kTextLength ? length : kTextLength);
}

// Copies bytes instead of storing through a double pointer, because numeric interactions follow
// 41-byte texts and their offsets need not be multiples of 8.
void put_double(unsigned char* at, double v) {
  std::memcpy(at, &v, sizeof v);
}

// The text of a class-valued interaction value; blank (missing for the fit) when missing.
// Returns the text's length; above kTextLength it does not fit its field.
size_t cross_text(double v, char* text, int32_t size) {
  if (is_missing(v)) {
    text[0] = '\0';
    return 0;
  }
  // Five decimals decide which values share a level: 0.000001 and 0.000002 both give 0.00000 and
  // count as the same. The width of 15 right-aligns ordinary values, so 2.5 becomes 8 blanks
  // followed by 2.50000.
  base_snprintf(text, size, "%15.5f", v);
  return std::strlen(text);
}

// Computes the offsets one after another, each from the end of the previous section. With a
// weight, 2 numeric, 1 class and 1 character attribute and no interactions: numerics start at 16,
// class texts at 32, character texts at 73, the interaction sections at 114, and the row size is
// 120.
Layout make_layout(int num_numeric, int num_class, int num_char, int num_cross,
                   const int* cross_flags, int has_weight) {
  Layout l;
  l.num_numeric = num_numeric;
  l.num_class = num_class;
  l.num_char = num_char;
  l.has_weight = has_weight;
  // Splits the interaction attributes by flag: 0 is class-valued, anything else numeric. Flags 1,
  // 0, 0 give cross_class {1, 2} and cross_num {0}. Without flags both counts stay 0 and the
  // interactions take no room. The caller must have limited num_cross to kMaxCross, as nothing
  // here checks the array bounds.
  for (int k = 0; k < num_cross && cross_flags != nullptr; ++k) {
    if (cross_flags[k] == 0) {
      l.cross_class[l.num_cross_class++] = k;
    } else {
      l.cross_num[l.num_cross_num++] = k;
    }
  }
  // The target always takes bytes 0 to 7, and a weight the next 8.
  l.numeric_offset = has_weight ? 16 : 8;
  l.class_offset = l.numeric_offset + 8 * static_cast<int64_t>(num_numeric);
  l.char_offset = l.class_offset + kTextLength * static_cast<int64_t>(num_class);
  l.cross_class_offset = l.char_offset + kTextLength * static_cast<int64_t>(num_char);
  l.cross_num_offset = l.cross_class_offset + kTextLength * static_cast<int64_t>(l.num_cross_class);
  const int64_t size = l.cross_num_offset + 8 * static_cast<int64_t>(l.num_cross_num);
  // Rounds up to a multiple of 8, so the target, weight and numeric attributes sit at multiples of
  // 8 from the buffer's start in every row: 114 becomes 120, while 120 stays 120.
  l.row_size = (size + 7) / 8 * 8;
  return l;
}

// Texts that would not fit their 41-byte fields fail the fit: a cut text would merge levels.
bool texts_fit(const Layout& l, const belu_zrmox* rows, int count, const char* kind) {
  // Larger than the 41-byte field, so that a text that is too long can be measured as such.
  char text[64];
  for (int i = 0; i < count; ++i) {
    for (int j = 0; j < l.num_char; ++j) {
      const char* t = rows[i].char_attrs[j];
      // A null text passes, because it is packed as blanks.
      if (t != nullptr && std::strlen(t) > kTextLength) {
        base_log("WARNING",
                 "Model fitting skipped: character attribute %d of %s row %d is longer than %d "
                 "bytes\n",
                 j, kind, i, kTextLength);
        return false;
      }
    }
    for (int k = 0; k < l.num_cross_class; ++k) {
      // The index is mapped through cross_class because k counts only the class-valued
      // interactions, while cross_attrs holds both kinds.
      const double v = rows[i].cross_attrs[l.cross_class[k]];
      if (cross_text(v, text, sizeof text) > kTextLength) {
        base_log("WARNING",
                 "Model fitting skipped: interaction attribute %d of %s row %d (%g) does not fit "
                 "%d bytes\n",
                 l.cross_class[k], kind, i, v, kTextLength);
        return false;
      }
    }
  }
  return true;
}

// Values are copied bit for bit, missing ones included, so it is left to the extension to deal
// with a missing attribute.
void write_numerics(const Layout& l, unsigned char* row, const belu_zrmox& r) {
  for (int j = 0; j < l.num_numeric; ++j)
    put_double(row + l.numeric_offset + 8 * j, r.numeric_attrs[j]);
}

}  // namespace

// The attribute part of one row after the numeric attributes: class codes, texts, interactions.
static void belu_zrmox_fill_score_row(const Layout& l, unsigned char* row, const belu_zrmox& r) {
  char text[64];
  for (int j = 0; j < l.num_class; ++j) {
    // Codes become text levels of at least 4 digits: 7 gives "0007" and 12345 gives "12345".
    const int n = std::snprintf(text, sizeof text, "%04d", r.class_attrs[j]);
    put_text(row + l.class_offset + kTextLength * j, text, static_cast<size_t>(n));
  }
  for (int j = 0; j < l.num_char; ++j) {
    // A null text is treated as an empty one and fills the field with blanks.
    const char* t = r.char_attrs[j] != nullptr ? r.char_attrs[j] : "";
    put_text(row + l.char_offset + kTextLength * j, t, std::strlen(t));
  }
  for (int k = 0; k < l.num_cross_class; ++k) {
    const size_t n = cross_text(r.cross_attrs[l.cross_class[k]], text, sizeof text);
    put_text(row + l.cross_class_offset + kTextLength * k, text, n);
  }
  for (int k = 0; k < l.num_cross_num; ++k) {
    put_double(row + l.cross_num_offset + 8 * k, r.cross_attrs[l.cross_num[k]]);
  }
}

// Declares one field of the packed row to the extension. The sequence number is raised before use,
// so the target, declared first, gets 1. The offset must come from the same Layout that packed the
// row.
static void add_variable(ZRMOXObject* zrmox, int* sequence, const char* name, int role,
                         int64_t offset) {
  ZRMOXVariableRecord var_desc{};
  // Class codes, character attributes and class-valued interactions all arrive with the class
  // role, and all are 41-byte texts; every other role is an 8-byte double.
  const bool text = role == ZRMOX_ROLE_CLASS;
  var_desc.role = role;
  var_desc.sequence = ++*sequence;
  var_desc.type = text ? ZRMOX_TYPE_CHARACTER : ZRMOX_TYPE_NUMERIC;
  var_desc.width = text ? kTextLength : (role == ZRMOX_ROLE_NUMERIC ? 0 : 32);
  var_desc.length = text ? kTextLength : 8;
  var_desc.name_length = static_cast<int32_t>(std::strlen(name));
  var_desc.offset = offset;
  var_desc.name = name;
  check(zrmoxAddVariable(zrmox, &var_desc) != nullptr,
        "zrmoxAddVariable( zrmox , &var_desc ) != NULL", __LINE__);
}

// Adds an effect of a single variable, found by name. The variable must have been declared with
// exactly this name, so all add_variable calls come before the first effect. class_count is 1 for
// a text variable and 0 for a numeric one.
static void add_main_effect(ZRMOXObject* zrmox, ZRMOXModel* model, const char* name,
                            int class_count, uint8_t flag) {
  ZRMOXEffectRecord effect_desc{};
  effect_desc.name = name;
  effect_desc.name_length = static_cast<int32_t>(std::strlen(name));
  effect_desc.variable_count = 1;
  effect_desc.class_count = class_count;
  effect_desc.variables[0] = zrmoxFindVariable(zrmox, name, effect_desc.name_length);
  check(effect_desc.variables[0] != nullptr, "effect_desc.vars[0] != NULL", __LINE__);
  effect_desc.flag = flag;
  zrmoxAddEffect(zrmox, model, &effect_desc);
}

// With selection off, or without flags for this kind, each effect gets 1. With selection on, the
// low byte of the caller's flag is passed through, so a flag of 0 stays 0.
static uint8_t effect_flag(const Fit& f, const int* flags, int j) {
  return f.selection_on && flags != nullptr ? static_cast<uint8_t>(flags[j] & 0xFF) : 1;
}

// Declares the variables of the row record and the model with its effects.
static void belu_zrmox_define_model(ZRMOXObject* zrmox, const Fit& f) {
  const Layout& l = f.layout;
  int sequence = 0;
  char name[48];
  add_variable(zrmox, &sequence, "target", ZRMOX_ROLE_TARGET, 0);
  if (l.has_weight) add_variable(zrmox, &sequence, "weight", ZRMOX_ROLE_WEIGHT, 8);
  for (int j = 0; j < l.num_numeric; ++j) {
    std::snprintf(name, sizeof name, "numeric_attr_%d", j);
    add_variable(zrmox, &sequence, name, ZRMOX_ROLE_NUMERIC, l.numeric_offset + 8 * j);
  }
  for (int j = 0; j < l.num_class; ++j) {
    std::snprintf(name, sizeof name, "class_attr_%d", j);
    add_variable(zrmox, &sequence, name, ZRMOX_ROLE_CLASS, l.class_offset + kTextLength * j);
  }
  for (int j = 0; j < l.num_char; ++j) {
    std::snprintf(name, sizeof name, "char_attr_%d", j);
    add_variable(zrmox, &sequence, name, ZRMOX_ROLE_CLASS, l.char_offset + kTextLength * j);
  }
  for (int k = 0; k < l.num_cross_class; ++k) {
    std::snprintf(name, sizeof name, "cross_class_attr_%d", k);
    add_variable(zrmox, &sequence, name, ZRMOX_ROLE_CLASS, l.cross_class_offset + kTextLength * k);
  }
  for (int k = 0; k < l.num_cross_num; ++k) {
    std::snprintf(name, sizeof name, "cross_num_attr_%d", k);
    add_variable(zrmox, &sequence, name, ZRMOX_ROLE_NUMERIC, l.cross_num_offset + 8 * k);
  }

  ZRMOXModelRecord model_desc{};
  model_desc.name = "ATREG_ZRMOX";
  model_desc.label = "ATREG_ZRMOX";
  model_desc.kind = 11;
  model_desc.link = 11;
  ZRMOXModel* model = zrmoxCreateModel(zrmox, &model_desc);
  check(model != nullptr, "model != NULL", __LINE__);

  // Added before the other effects; predict_from_estimates relies on this order when it takes
  // estimate 0 as the intercept and estimate j + 1 as that of numeric attribute j.
  ZRMOXEffectRecord intercept{};
  intercept.name = "Intercept";
  intercept.name_length = 9;
  zrmoxAddEffect(zrmox, model, &intercept);
  for (int j = 0; j < l.num_numeric; ++j) {
    std::snprintf(name, sizeof name, "numeric_attr_%d", j);
    add_main_effect(zrmox, model, name, 0, effect_flag(f, f.numeric_flags, j));
  }
  for (int j = 0; j < l.num_class; ++j) {
    std::snprintf(name, sizeof name, "class_attr_%d", j);
    add_main_effect(zrmox, model, name, 1, effect_flag(f, f.class_flags, j));
  }
  for (int j = 0; j < l.num_char; ++j) {
    std::snprintf(name, sizeof name, "char_attr_%d", j);
    add_main_effect(zrmox, model, name, 1, effect_flag(f, f.char_flags, j));
  }
  // All interaction attributes form one joint effect, not one effect each. The class-valued
  // variables are entered first and the numeric ones after them, and class_count tells how many of
  // the leading variables are class-valued.
  if (f.cross_flags != nullptr) {
    ZRMOXEffectRecord cross{};
    cross.name = "cross_attr";
    cross.name_length = 10;
    for (int k = 0; k < l.num_cross_class; ++k) {
      std::snprintf(name, sizeof name, "cross_class_attr_%d", k);
      cross.variables[cross.variable_count] =
          zrmoxFindVariable(zrmox, name, static_cast<int32_t>(std::strlen(name)));
      check(cross.variables[cross.variable_count] != nullptr, "effect_desc.vars[0] != NULL",
            __LINE__);
      ++cross.variable_count;
    }
    for (int k = 0; k < l.num_cross_num; ++k) {
      std::snprintf(name, sizeof name, "cross_num_attr_%d", k);
      cross.variables[cross.variable_count] =
          zrmoxFindVariable(zrmox, name, static_cast<int32_t>(std::strlen(name)));
      check(cross.variables[cross.variable_count] != nullptr, "effect_desc.vars[0] != NULL",
            __LINE__);
      ++cross.variable_count;
    }
    cross.class_count = l.num_cross_class;
    cross.flag = f.selection_on ? static_cast<uint8_t>(f.select_cross & 0xFF) : 1;
    zrmoxAddEffect(zrmox, model, &cross);
  }
}

// Packs the estimation rows, passes them and fits.
static void belu_zrmox_load_and_estimate(ZRMOXObject* zrmox, const Fit& f,
                                         const belu_zrmox* in_atreg_zrmox, int count) {
  const Layout& l = f.layout;
  for (int i = 0; i < count; ++i) {
    // A missing target stops the fit through the assertion instead of dropping the row.
    check(!zr_is_missing(in_atreg_zrmox[i].target), "!ZR_MISS( in_atreg_zrmox[i].target )",
          __LINE__);
    unsigned char* row = f.buffer + static_cast<int64_t>(i) * l.row_size;
    put_double(row, in_atreg_zrmox[i].target);
    if (l.has_weight) put_double(row + 8, in_atreg_zrmox[i].weight);
    write_numerics(l, row, in_atreg_zrmox[i]);
    belu_zrmox_fill_score_row(l, row, in_atreg_zrmox[i]);
  }
  const ZRStatus status = zrmoxSetData(zrmox, f.buffer, count, l.row_size, 0);
  check(status == ZR_OK, "status == ZR_OK", __LINE__);
  base_log("DEBUG", "\nZRMOX FITTING MODEL \n");
  // The status is not looked at here; callers that score ask ZRMOX_QUERY_CAN_SCORE afterwards to
  // learn whether the model is usable.
  zrmoxFit(zrmox, f.selection_on ? &f.selection : nullptr, 0);
}

namespace {

// True also when there are no attributes at all; the prediction is then the intercept alone.
bool numeric_only(const Layout& l) {
  return l.num_class + l.num_char + l.num_cross_class + l.num_cross_num == 0;
}

// Without class, character or interaction attributes the prediction is b0 + sum x_j b_(j+1).
void predict_from_estimates(ZRMOXObject* zrmox, const Layout& l, belu_zrmox* row) {
  int32_t count = 0;
  const double* b = nullptr;
  if (zrmoxQuery(zrmox, ZRMOX_QUERY_ESTIMATE_COUNT, &count, 0) != ZR_OK) return;
  if (zrmoxQuery(zrmox, ZRMOX_QUERY_ESTIMATES, &b, 0) != ZR_OK || b == nullptr) return;
  if (count < l.num_numeric + 1) return;  // estimates that do not cover every attribute
  double prediction = b[0];
  for (int j = 0; j < l.num_numeric; ++j) {
    if (is_missing(row->numeric_attrs[j])) return;
    prediction += row->numeric_attrs[j] * b[j + 1];
  }
  row->target = prediction;
}

void pack_score_row(const Fit& f, int position, const belu_zrmox& r) {
  unsigned char* row = f.buffer + static_cast<int64_t>(position) * f.layout.row_size;
  write_numerics(f.layout, row, r);
  belu_zrmox_fill_score_row(f.layout, row, r);
}

// Turns NaN and every kind of missing score into the one standard missing value, so callers meet a
// single form.
double prediction_of(const double* scores, int position) {
  const double v = scores[position];
  return is_missing(v) ? standard_missing() : v;
}

// Ungrouped scoring. Rows are packed at their own index, so score i belongs to row i. Purely
// numeric models skip packing and compute each prediction directly from the estimates.
void score_all(ZRMOXObject* zrmox, const Fit& f, belu_zrmox* score_rows, int count) {
  if (numeric_only(f.layout)) {
    for (int i = 0; i < count; ++i) predict_from_estimates(zrmox, f.layout, &score_rows[i]);
    return;
  }
  for (int i = 0; i < count; ++i) pack_score_row(f, i, score_rows[i]);
  const double* scores = zrmoxScore(zrmox, f.buffer, count, f.layout.row_size);
  check(scores != nullptr, "scores != NULL", __LINE__);
  for (int i = 0; i < count; ++i) score_rows[i].target = prediction_of(scores, i);
}

}  // namespace

// Scores the score rows of one sub-group, walking them twice in the table's order.
static void belu_zrmox_score_group(ZRMOXObject* zrmox, const Fit& f, ZREAATable* table, int group,
                                   belu_zrmox* score_rows, int num_score_rows) {
  void* cursor = nullptr;
  if (numeric_only(f.layout)) {
    for (zreaaFind(table, &group, 4, &cursor); cursor != nullptr;
         zreaaNext(table, cursor, &cursor)) {
      const int index = *static_cast<const int*>(cursor);
      // The index read from the table is checked before it is used to address a row.
      if (index >= 0 && index < num_score_rows)
        predict_from_estimates(zrmox, f.layout, &score_rows[index]);
    }
    return;
  }
  int count = 0;
  // First walk: packs the group's rows densely, so count and not the row index gives the position
  // in the buffer. Each score row was inserted once, so count cannot exceed the rows the buffer
  // has room for.
  for (zreaaFind(table, &group, 4, &cursor); cursor != nullptr; zreaaNext(table, cursor, &cursor)) {
    const int index = *static_cast<const int*>(cursor);
    if (index >= 0 && index < num_score_rows) pack_score_row(f, count++, score_rows[index]);
  }
  const double* scores = zrmoxScore(zrmox, f.buffer, count, f.layout.row_size);
  // The targets of this group were set to missing beforehand and stay so; the remaining groups are
  // still fitted.
  if (scores == nullptr) return;
  int position = 0;
  // Second walk: must visit the same rows in the same order and apply the same index test as the
  // first, or predictions land on the wrong rows. If the table yields rows 7 and 2, they were
  // packed at 0 and 1, so scores[0] goes to row 7 and scores[1] to row 2.
  for (zreaaFind(table, &group, 4, &cursor); cursor != nullptr; zreaaNext(table, cursor, &cursor)) {
    const int index = *static_cast<const int*>(cursor);
    if (index >= 0 && index < num_score_rows)
      score_rows[index].target = prediction_of(scores, position++);
  }
}

namespace {

ZRMOXObject* create_object(const Fit& f) {
  const auto* api =
      static_cast<const ZRMOXInterface*>(zrGetHandle()->zrExtensionInterface(f.zrmoxH));
  ZRMOXObject* zrmox = nullptr;
  // The size test makes sure that the loaded interface is at least as large as the one compiled
  // against before its function pointer is read.
  if (api != nullptr && api->size >= sizeof(ZRMOXInterface) && api->zrmoxCreate != nullptr) {
    ZRMOXCreateRecord create{};
    create.version = 77;
    create.name_width = 32;
    create.options = 1;
    create.title = "ZRMOX SCORING FOR ATREG";
    create.mode = 2;
    zrmox = api->zrmoxCreate(f.zrmoxH, &create, 0);
  }
  check(zrmox != nullptr, "zrmox != NULL", __LINE__);
  return zrmox;
}

// The count is set to 0 first, so each early return reports no estimates instead of old ones. The
// copy is all or nothing: 250 estimates against a room of 200 keep none.
void copy_estimates(ZRMOXObject* zrmox, belu_zrmox_effects* effects) {
  int32_t count = 0;
  const double* b = nullptr;
  effects->num_effects = 0;
  if (zrmoxQuery(zrmox, ZRMOX_QUERY_ESTIMATE_COUNT, &count, 0) != ZR_OK) return;
  if (zrmoxQuery(zrmox, ZRMOX_QUERY_ESTIMATES, &b, 0) != ZR_OK || b == nullptr || count < 0) return;
  if (count > MAX_BETA_LEVELS) {
    base_log("WARNING", "Model fitting: %d estimates exceed the room for %d; none are kept\n",
             count, MAX_BETA_LEVELS);
    return;
  }
  effects->num_effects = count;
  std::memcpy(effects->betas, b, sizeof(double) * static_cast<size_t>(count));
}

// Sorts the caller's rows in place so that each group becomes one consecutive run. Whole structs
// move, taking their attribute pointers along. Gaps not below count do nothing: for 10 rows only
// 7, 3 and 1 take part. Rows of equal group may change their order among themselves.
void shell_sort_by_group(belu_zrmox* rows, int count) {
  for (int64_t gap : kShellGaps) {
    for (int64_t i = gap; i < count; ++i) {
      const belu_zrmox moving = rows[i];
      int64_t j = i;
      while (j >= gap && rows[j - gap].group > moving.group) {
        rows[j] = rows[j - gap];
        j -= gap;
      }
      rows[j] = moving;
    }
  }
}

void set_group_missing(ZREAATable* table, int group, belu_zrmox* score_rows, int num_score_rows) {
  void* cursor = nullptr;
  for (zreaaFind(table, &group, 4, &cursor); cursor != nullptr; zreaaNext(table, cursor, &cursor)) {
    const int index = *static_cast<const int*>(cursor);
    if (index >= 0 && index < num_score_rows) score_rows[index].target = standard_missing();
  }
}

// Fits one model per run of equal group numbers. Only the input rows are sorted; the score rows
// stay in place and are reached through a table from group number to row indexes. The estimates
// are not copied out on this path.
void fit_groups(const Fit& f, belu_zrmox* input_rows, int num_rows, belu_zrmox* score_rows,
                int num_score_rows) {
  ZRHandle* h = zrGetHandle();
  const bool scoring = num_score_rows > 0;
  Extension_Guard zreaa{nullptr};
  // Declared after the extension guard, so the table is destroyed before the extension it came
  // from is released.
  Table_Guard table{nullptr};
  if (scoring) {
    zreaa.extension = h->zrLoadExtension(h, u"zreaa", 5, 0);
    check(zreaa.extension != nullptr, "zreaa != NULL", __LINE__);
    const auto* api = static_cast<const ZREAAInterface*>(h->zrExtensionInterface(zreaa.extension));
    ZREAATableRecord table_desc{};
    // Four bytes for the key, the int group number; the stored value is a 4-byte int as well, the
    // index of the score row.
    table_desc.key_bytes = 4;
    table_desc.size_hint = 520;
    table_desc.kind = 2;
    table_desc.load = 10;
    ZREAATable* score_obs_hash = api != nullptr && api->size >= sizeof(ZREAAInterface)
                                     ? api->zreaaCreateTable(zreaa.extension, &table_desc, 0, 0)
                                     : nullptr;
    check(score_obs_hash != nullptr, "score_obs_hash != NULL", __LINE__);
    table.table = score_obs_hash;
    ZREAAKeyRecord key{};
    key.bytes = 4;
    key.type = 3;
    zreaaDefineKey(score_obs_hash, &key);
    zreaaSetSizes(score_obs_hash, 4, 4);
    // Several score rows may share a group, so one key can hold many indexes; zreaaFind and
    // zreaaNext later walk through them.
    for (int i = 0; i < num_score_rows; ++i) {
      zreaaInsert(score_obs_hash, &i, &score_rows[i].group, 4);
    }
  }
  shell_sort_by_group(input_rows, num_rows);
  // Each pass takes one run [start, end). Sorted groups 1, 1, 3 give the runs [0, 2) and [2, 3).
  // At least one row is always taken, so the loop moves forward.
  for (int start = 0; start < num_rows;) {
    const int group = input_rows[start].group;
    int end = start;
    while (end < num_rows && input_rows[end].group == group) ++end;
    void* first = nullptr;
    if (scoring) zreaaFind(table.table, &group, 4, &first);
    // When scoring, a group without score rows is not fitted, as its result would go nowhere.
    // Score rows whose group has no input rows are never reached and keep their missing target.
    if (!scoring || first != nullptr) {
      // Each group has its own object, destroyed at the end of this block, so no estimates carry
      // over to the next group.
      Object_Guard zrmox{create_object(f)};
      belu_zrmox_define_model(zrmox.object, f);
      belu_zrmox_load_and_estimate(zrmox.object, f, input_rows + start, end - start);
      if (scoring) {
        uint8_t can_score = 0;
        zrmoxQuery(zrmox.object, ZRMOX_QUERY_CAN_SCORE, &can_score, 0);
        // Done before the usability test, so a group whose model cannot score ends up with missing
        // targets.
        set_group_missing(table.table, group, score_rows, num_score_rows);
        if (can_score) {
          belu_zrmox_score_group(zrmox.object, f, table.table, group, score_rows, num_score_rows);
        }
      }
    }
    start = end;
  }
}

}  // namespace

extern "C" {

// Allocates the rows together with their attribute arrays. Every count is stored twice: the plain
// one is the number in use, which a caller may lower, and the alloc_ one remembers the true size
// for belu_zrmox_data_destroy and for the range checks in belu_zrmox_fit_score.
belu_zrmox_data* belu_zrmox_data_create(int input_size, int score_size, int num_numeric_attrs,
                                        int num_class_attrs, int num_char_attrs,
                                        int num_cross_attrs, int has_effects) {
  if (input_size < 0 || score_size < 0 || num_numeric_attrs < 0 || num_class_attrs < 0 ||
      num_char_attrs < 0 || num_cross_attrs < 0 || (input_size == 0 && score_size == 0)) {
    return nullptr;
  }
  auto* d = static_cast<belu_zrmox_data*>(BASE_MALLOC(sizeof(belu_zrmox_data)));
  d->input_size = d->alloc_input_size = input_size;
  d->score_size = d->alloc_score_size = score_size;
  d->num_numeric_attrs = d->alloc_numeric_attrs = num_numeric_attrs;
  d->num_class_attrs = d->alloc_class_attrs = num_class_attrs;
  d->num_char_attrs = d->alloc_char_attrs = num_char_attrs;
  d->num_cross_attrs = d->alloc_cross_attrs = num_cross_attrs;
  auto make_rows = [&](int count) -> belu_zrmox* {
    if (count == 0) return nullptr;
    auto* rows =
        static_cast<belu_zrmox*>(BASE_MALLOC(sizeof(belu_zrmox) * static_cast<uint64_t>(count)));
    for (int i = 0; i < count; ++i) {
      belu_zrmox& r = rows[i];
      // Weight 1 and group 0 are neutral defaults, needed because has_weight starts as 1 and the
      // weights therefore enter the fit unless the caller changes it.
      r.weight = 1.0;
      r.group = 0;
      if (num_numeric_attrs > 0)
        r.numeric_attrs = static_cast<double*>(
            BASE_MALLOC(sizeof(double) * static_cast<uint64_t>(num_numeric_attrs)));
      if (num_class_attrs > 0)
        r.class_attrs =
            static_cast<int*>(BASE_MALLOC(sizeof(int) * static_cast<uint64_t>(num_class_attrs)));
      if (num_char_attrs > 0)
        r.char_attrs = static_cast<const char**>(
            BASE_MALLOC(sizeof(char*) * static_cast<uint64_t>(num_char_attrs)));
      if (num_cross_attrs > 0)
        r.cross_attrs = static_cast<double*>(
            BASE_MALLOC(sizeof(double) * static_cast<uint64_t>(num_cross_attrs)));
    }
    return rows;
  };
  auto make_ints = [](int count) -> int* {
    return count > 0 ? static_cast<int*>(BASE_MALLOC(sizeof(int) * static_cast<uint64_t>(count)))
                     : nullptr;
  };
  d->input_rows = make_rows(input_size);
  d->score_rows = make_rows(score_size);
  d->numeric_flags = make_ints(num_numeric_attrs);
  d->class_flags = make_ints(num_class_attrs);
  d->char_flags = make_ints(num_char_attrs);
  d->cross_flags = make_ints(num_cross_attrs);
  d->max_class_val = make_ints(num_class_attrs);
  d->select_cross = 0;
  d->num_groups = 0;
  d->select_method = nullptr;
  d->select_criterion = nullptr;
  d->has_weight = 1;
  d->has_effects = has_effects;
  // Only the value 1 asks for estimates; belu_zrmox_fit_score makes the same test before it passes
  // them on.
  if (has_effects == 1)
    d->effects = static_cast<belu_zrmox_effects*>(BASE_MALLOC(sizeof(belu_zrmox_effects)));
  return d;
}

int belu_zrmox_data_destroy(belu_zrmox_data* d) {
  if (d == nullptr) return 1;
  // Frees with the alloc_ sizes, so lowering a count in use does not disturb the release. The
  // texts behind char_attrs are not freed, as they belong to the caller. Rows reordered by the
  // group sort are no problem, since each still holds its own pointers.
  auto free_rows = [&](belu_zrmox* rows, int count) {
    if (rows == nullptr) return;
    for (int i = 0; i < count; ++i) {
      BASE_FREE(rows[i].numeric_attrs,
                sizeof(double) * static_cast<uint64_t>(d->alloc_numeric_attrs));
      BASE_FREE(rows[i].class_attrs, sizeof(int) * static_cast<uint64_t>(d->alloc_class_attrs));
      BASE_FREE(rows[i].char_attrs, sizeof(char*) * static_cast<uint64_t>(d->alloc_char_attrs));
      BASE_FREE(rows[i].cross_attrs, sizeof(double) * static_cast<uint64_t>(d->alloc_cross_attrs));
    }
    BASE_FREE(rows, sizeof(belu_zrmox) * static_cast<uint64_t>(count));
  };
  free_rows(d->input_rows, d->alloc_input_size);
  free_rows(d->score_rows, d->alloc_score_size);
  BASE_FREE(d->numeric_flags, sizeof(int) * static_cast<uint64_t>(d->alloc_numeric_attrs));
  BASE_FREE(d->class_flags, sizeof(int) * static_cast<uint64_t>(d->alloc_class_attrs));
  BASE_FREE(d->char_flags, sizeof(int) * static_cast<uint64_t>(d->alloc_char_attrs));
  BASE_FREE(d->cross_flags, sizeof(int) * static_cast<uint64_t>(d->alloc_cross_attrs));
  BASE_FREE(d->max_class_val, sizeof(int) * static_cast<uint64_t>(d->alloc_class_attrs));
  BASE_FREE(d->effects, sizeof(belu_zrmox_effects));
  // Must come last, because the calls before it read their sizes from this struct.
  BASE_FREE(d, sizeof(belu_zrmox_data));
  return 0;
}

// A result of 0 means that the arguments were accepted and the fit was called, not that
// predictions exist: when the fit is skipped or cannot score, the score rows hold missing targets.
int belu_zrmox_fit_score(belu_zrmox_data* d, int rows, int score_rows) {
  if (d == nullptr || d->input_size < 1 || rows < 1 || rows > d->input_size) return 1;
  // The score rows and the attributes in use must lie within what was allocated.
  if (score_rows < 0 || score_rows > d->score_size || d->score_size > d->alloc_score_size ||
      d->input_size > d->alloc_input_size || d->num_numeric_attrs > d->alloc_numeric_attrs ||
      d->num_class_attrs > d->alloc_class_attrs || d->num_char_attrs > d->alloc_char_attrs ||
      d->num_cross_attrs > d->alloc_cross_attrs) {
    return 1;
  }
  belu_zrmox_fit(d->input_rows, rows, d->num_numeric_attrs, d->num_class_attrs, d->num_char_attrs,
                 d->num_cross_attrs, d->numeric_flags, d->class_flags, d->char_flags,
                 d->cross_flags, d->select_cross, d->num_groups, d->select_method,
                 d->select_criterion, d->score_rows, score_rows,
                 d->has_effects == 1 ? d->effects : nullptr, d->has_weight);
  return 0;
}

// Sets up what both paths share, the selection, layout, buffer and extension, then goes either to
// fit_groups or to a single fit over all rows. Bad counts, an unknown method or a missing target
// fail an assertion, while data that does not fit only logs a warning and returns with missing
// predictions.
void belu_zrmox_fit(belu_zrmox* input_rows, int num_rows, int num_numeric, int num_class,
                    int num_char, int num_cross, const int* numeric_flags, const int* class_flags,
                    const int* char_flags, const int* cross_flags, int select_cross, int num_groups,
                    const char* select_method, const char* select_criterion, belu_zrmox* score_rows,
                    int num_score_rows, belu_zrmox_effects* effects, int has_weight) {
  check(num_rows >= 0 && num_numeric >= 0 && num_class >= 0 && num_char >= 0 && num_cross >= 0 &&
            num_score_rows >= 0,
        "num_rows >= 0 && num_score_rows >= 0 && attribute counts >= 0", __LINE__);
  const bool estimate = num_rows > 0;
  const bool score = num_score_rows > 0;
  check(estimate || score, "estimate || score", __LINE__);

  Fit f;
  f.numeric_flags = numeric_flags;
  f.class_flags = class_flags;
  f.char_flags = char_flags;
  f.cross_flags = cross_flags;
  f.select_cross = select_cross;

  // Selection is on when a flag asks for it; the method and criterion must then be known.
  bool any_flag = cross_flags != nullptr && select_cross != 0;
  for (int j = 0; j < num_numeric && numeric_flags != nullptr; ++j)
    any_flag |= numeric_flags[j] != 0;
  for (int j = 0; j < num_class && class_flags != nullptr; ++j) any_flag |= class_flags[j] != 0;
  for (int j = 0; j < num_char && char_flags != nullptr; ++j) any_flag |= char_flags[j] != 0;
  f.selection_on = any_flag;
  if (f.selection_on) {
    const char* method = select_method != nullptr ? select_method : "backward";
    const char* criterion = select_criterion != nullptr ? select_criterion : "aic";
    const char* const methods[] = {"forward", "backward", "stepwise"};
    const char* const criteria[] = {"none", "aic", "aicc", "sbc"};
    f.selection.method = -1;
    f.selection.criterion = -1;
    // The position in the list is the code handed to the extension: forward 0, backward 1,
    // stepwise 2. Case is ignored, and a name not found leaves -1, which the checks below reject.
    for (int i = 0; i < 3; ++i) {
      if (strcasecmp(method, methods[i]) == 0) f.selection.method = i;
    }
    for (int i = 0; i < 4; ++i) {
      if (strcasecmp(criterion, criteria[i]) == 0) f.selection.criterion = i;
    }
    check(f.selection.method >= 0, "select_method is forward, backward or stepwise", __LINE__);
    check(f.selection.criterion >= 0, "select_criterion is none, aic, aicc or sbc", __LINE__);
    f.selection.entry_level = 0.05;
    f.selection.stay_level = standard_missing();
  } else {
    // cross_flags is kept although selection is off, because it also tells which interactions are
    // class-valued and whether the effect exists.
    f.numeric_flags = f.class_flags = f.char_flags = nullptr;
  }

  // Comes before every early return below, so a score row holds either a prediction of this call
  // or the standard missing value.
  for (int i = 0; i < num_score_rows; ++i) score_rows[i].target = standard_missing();

  // Without cross_flags the attributes are ignored, so their number does not matter. With them,
  // this must precede make_layout, which fills arrays of kMaxCross entries.
  if (num_cross > kMaxCross && cross_flags != nullptr) {
    base_log("WARNING", "Model fitting skipped: %d interaction attributes exceed the limit of %d\n",
             num_cross, kMaxCross);
    return;
  }
  f.layout = make_layout(num_numeric, num_class, num_char, num_cross, cross_flags, has_weight);
  if (!texts_fit(f.layout, input_rows, num_rows, "input") ||
      !texts_fit(f.layout, score_rows, num_score_rows, "score")) {
    return;
  }

  // The buffer holds estimation rows and score rows in turn, so the larger count decides: 100
  // input and 250 score rows of 120 bytes need 30000 bytes.
  const int buffer_rows = num_rows > num_score_rows ? num_rows : num_score_rows;
  const uint64_t buffer_size =
      static_cast<uint64_t>(buffer_rows) * static_cast<uint64_t>(f.layout.row_size);
  // Declared before the guards of the extension and the object, so the buffer outlives both of
  // them.
  Buffer_Guard buffer{static_cast<unsigned char*>(BASE_MALLOC(buffer_size)), buffer_size};
  f.buffer = buffer.block;

  ZRHandle* h = zrGetHandle();
  Extension_Guard zrmoxH{h->zrLoadExtension(h, u"zrmox", 5, 0)};
  check(zrmoxH.extension != nullptr, "zrmoxH != NULL", __LINE__);
  f.zrmoxH = zrmoxH.extension;

  // Any nonzero value selects the grouped path; the number itself is not used, as the groups are
  // read from the rows.
  if (num_groups != 0) {
    fit_groups(f, input_rows, num_rows, score_rows, num_score_rows);
    return;
  }
  Object_Guard zrmox{create_object(f)};
  if (estimate) {
    belu_zrmox_define_model(zrmox.object, f);
    belu_zrmox_load_and_estimate(zrmox.object, f, input_rows, num_rows);
  }
  if (score) {
    uint8_t can_score = 0;
    // Without estimation rows there is no model, can_score stays 0 and the score rows keep their
    // missing targets.
    if (estimate) zrmoxQuery(zrmox.object, ZRMOX_QUERY_CAN_SCORE, &can_score, 0);
    if (!can_score) {
      base_log("DEBUG", "\n ZRMOX MODEL FIT FAILED \n");
      return;
    }
    score_all(zrmox.object, f, score_rows, num_score_rows);
  }
  // Reached only when nothing was to be scored or the scoring was done; a model that cannot score
  // has already returned and leaves effects untouched.
  if (effects != nullptr) copy_estimates(zrmox.object, effects);
}
}
