// Data-set access for procedures: a data set is a table file of a folder, read through the
// table services (zredcm) over a read-only connection. A statement names it as lib.member
// (a library given to the host), a quoted path to the table file, or a bare name in the
// working directory.
#include <zr/zrmissing.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>

#include "procedure_internal.h"

namespace zr::host::procedure {

namespace {

constexpr int32_t kReadEnd = -1;
constexpr int32_t kReadFailed = 2;

struct Libraries {
  std::mutex mutex;
  std::map<std::string, std::string> folders;  // upper-cased name -> folder
};
Libraries& libraries() {
  static Libraries* l = new Libraries;
  return *l;
}

std::vector<std::unique_ptr<MCN_Data_Set>>& open_sets() {
  thread_local std::vector<std::unique_ptr<MCN_Data_Set>> sets;
  return sets;
}

std::u16string wide(std::string_view text) {
  return zr::host::utf8_to_utf16(text);
}

// Whether the table services' failure on handle was memory that ran out: their status says so,
// or a record holds SQLite's code for it.
bool failed_for_memory(ZRStatus status, ZRTSHandle* handle) {
  constexpr int32_t kSqliteNoMemory = 7;
  if (status == ZR_E_NOMEM) return true;
  for (int32_t record = 1;; ++record) {
    char16_t state[6] = {};
    int32_t native = 0;
    const ZRStatus rc = ZRTSGetDiagRec(handle, record, state, &native, nullptr, 0, nullptr);
    if (!ZRTS_SUCCEEDED(rc)) return false;
    if ((native & 0xff) == kSqliteNoMemory) return true;
  }
}

// A service that runs out of memory, in the table services or its own, returns
// MCN_DS_NO_MEMORY and tells nothing: its caller names the shortage with what it was reading.
template <typename F>
int32_t memory_guarded(F&& service) {
  try {
    return service();
  } catch (const std::bad_alloc&) {
    return MCN_DS_NO_MEMORY;
  }
}

// The first diagnostic record of a handle, for an error line.
std::string diagnostic(ZRTSHandle* handle) {
  char16_t state[6] = {};
  char16_t text[512] = {};
  int32_t native = 0, length = 0;
  if (!ZRTS_SUCCEEDED(ZRTSGetDiagRec(handle, 1, state, &native, text, 512, &length))) {
    return "the table services gave no reason";
  }
  return zr::host::utf16_to_utf8(std::u16string_view(text, static_cast<size_t>(length)));
}

// Whether the table services' call succeeded; a failure for memory is marked on the data set.
bool succeeded(MCN_Data_Set* ds, ZRStatus status, ZRTSHandle* handle) {
  if (ZRTS_SUCCEEDED(status)) return true;
  if (failed_for_memory(status, handle)) ds->out_of_memory = true;
  return false;
}

bool connect(MCN_Data_Set* ds) {
  ZRHandle* h = zr::host::handle();
  ds->extension = h->zrLoadExtension(h, u"zredcm", 6, 0);
  if (ds->extension == nullptr) return false;
  ds->ts = static_cast<const ZRTS*>(h->zrExtensionInterface(ds->extension));
  if (!succeeded(ds, ZRTSAllocEnv(ds->ts, &ds->environment, 0), nullptr)) return false;
  if (!succeeded(ds, ZRTSAllocConnect(ds->environment, &ds->connection, 0), ds->environment)) {
    return false;
  }
  // A quote inside the folder is written twice, so the folder cannot end the text early.
  std::string folder;
  for (char c : ds->folder) {
    folder.push_back(c);
    if (c == '\'') folder.push_back('\'');
  }
  std::u16string text = wide(
      "(DRIVER=BASE;LOCKTABLE=SHRREAD;CATALOG=y;schema=(name=DS;primarypath='" + folder + "'))");
  return succeeded(ds,
                   ZRTSConnectDriver(ds->connection, nullptr, text.c_str(),
                                     static_cast<int32_t>(text.size()), nullptr, 0, nullptr, 0),
                   ds->connection);
}

// Reads the table's columns. False when the table file is not there; a file that is there
// but cannot be read leaves the data set undescribed.
bool describe(MCN_Data_Set* ds) {
  ZRTSHandle* st = nullptr;
  if (!succeeded(ds, ZRTSAllocStmt(ds->connection, &st, 0), ds->connection)) return false;
  std::u16string table = wide(ds->table);
  ZRStatus status = ZRTSColumns(st, nullptr, 0, nullptr, 0, table.c_str(),
                                static_cast<int32_t>(table.size()), nullptr, 0);
  bool exists = true;
  if (!ZRTS_SUCCEEDED(status)) {
    if (failed_for_memory(status, st)) {
      ds->out_of_memory = true;
    } else {
      write_line("ERROR: Data set " + ds->display_name + " cannot be read: " + diagnostic(st));
    }
  } else {
    char name[256];
    int64_t name_length = 0, type_length = 0, size_length = 0;
    double type_value = 0, size_value = 0;
    ZRTSBindCol(st, 4, ZRTS_C_TEXT, name, sizeof name, &name_length);
    ZRTSBindCol(st, 5, ZRTS_C_DOUBLE, &type_value, 8, &type_length);
    ZRTSBindCol(st, 7, ZRTS_C_DOUBLE, &size_value, 8, &size_length);
    while (ZRTS_SUCCEEDED(status = ZRTSFetch(st))) {
      Variable v;
      v.name = name;
      const int code = static_cast<int>(type_value);
      v.type = code == ZRTS_SQL_CHAR ? MCN_VAR_CHARACTER : MCN_VAR_NUMERIC;
      v.length = v.type == MCN_VAR_CHARACTER ? static_cast<int32_t>(size_value) : 8;
      ds->variables.push_back(v);
    }
    // Columns cut short by a shortage describe no table.
    if (status != ZRTS_NO_DATA && failed_for_memory(status, st)) {
      ds->out_of_memory = true;
      ds->variables.clear();
    }
    exists = !ds->variables.empty() || ds->out_of_memory;
    ds->described = !ds->variables.empty();
  }
  ZRTSFreeStmt(st);
  return exists;
}

int32_t ds_var_count(MCN_Data_Set* ds, int32_t* count) {
  if (count != nullptr) *count = 0;
  if (ds != nullptr && ds->out_of_memory) return MCN_DS_NO_MEMORY;
  if (ds == nullptr || injected_failure("mcn_ds_var_count") || !ds->described ||
      ds->variables.empty()) {
    return 1;
  }
  if (count != nullptr) *count = static_cast<int32_t>(ds->variables.size());
  return 0;
}

// The host's check that the table can be read: counting its rows must succeed.
int32_t ds_validate(MCN_Data_Set* ds) {
  if (ds == nullptr || injected_failure("mcn_ds_validate") || !ds->described) return 1;
  return memory_guarded([&]() -> int32_t {
    ZRTSHandle* st = nullptr;
    const ZRStatus allocated = ZRTSAllocStmt(ds->connection, &st, 0);
    if (!ZRTS_SUCCEEDED(allocated)) return allocated == ZR_E_NOMEM ? MCN_DS_NO_MEMORY : 1;
    // The statement goes back on every road, a shortage's too.
    struct Statement {
      ZRTSHandle* handle;
      ~Statement() { ZRTSFreeStmt(handle); }
    } statement{st};
    std::u16string sql = wide("SELECT COUNT(*) FROM " + ds->table);
    double count = 0;
    int64_t indicator = 0;
    ZRStatus status = ZRTSExecDirect(st, sql.c_str(), static_cast<int32_t>(sql.size()));
    if (ZRTS_SUCCEEDED(status)) status = ZRTSBindCol(st, 1, ZRTS_C_DOUBLE, &count, 8, &indicator);
    if (ZRTS_SUCCEEDED(status)) status = ZRTSFetch(st);
    if (!ZRTS_SUCCEEDED(status)) {
      if (failed_for_memory(status, st)) return MCN_DS_NO_MEMORY;
      write_line("ERROR: Data set " + ds->display_name + " cannot be read: " + diagnostic(st));
      return 1;
    }
    ds->observations = static_cast<int64_t>(count);
    ds->counted = true;
    return 0;
  });
}

int32_t ds_attribute(MCN_Data_Set* ds, int32_t query, int64_t* value) {
  if (value != nullptr) *value = 0;
  if (ds == nullptr || value == nullptr || injected_failure("mcn_ds_attribute")) return 1;
  if (query != MCN_DS_OBSERVATIONS) return 1;
  if (!ds->counted) {
    const int32_t status = ds_validate(ds);
    if (status != 0) return status == MCN_DS_NO_MEMORY ? status : 1;
  }
  *value = ds->observations;
  return 0;
}

int32_t ds_reader_create(MCN_Data_Set* ds, int32_t, MCN_DS_Reader** reader) {
  if (reader != nullptr) *reader = nullptr;
  if (ds == nullptr || reader == nullptr || injected_failure("mcn_ds_reader_create")) return 1;
  return memory_guarded([&] {
    auto r = std::make_unique<MCN_DS_Reader>();
    r->data_set = ds;
    ds->readers.push_back(std::move(r));
    *reader = ds->readers.back().get();
    return 0;
  });
}

int32_t ds_var_info(MCN_Data_Set* ds, int32_t number, MCN_Var_Info* info) {
  if (ds == nullptr || info == nullptr || number < 1 ||
      number > static_cast<int32_t>(ds->variables.size())) {
    return 1;
  }
  const Variable& v = ds->variables[static_cast<size_t>(number - 1)];
  std::memset(info, 0, sizeof *info);
  std::strncpy(info->name, v.name.c_str(), sizeof info->name - 1);
  info->type = v.type;
  info->length = v.length;
  return 0;
}

int32_t ds_bind_variable(MCN_DS_Reader* reader, int32_t number, int32_t, void* buffer,
                         int32_t width, int32_t, int32_t, int32_t) {
  if (reader == nullptr || reader->started || buffer == nullptr || width < 1 || number < 1 ||
      number > static_cast<int32_t>(reader->data_set->variables.size())) {
    return 1;
  }
  const Variable& v = reader->data_set->variables[static_cast<size_t>(number - 1)];
  if (v.type == MCN_VAR_NUMERIC && width != 8) return 1;
  MCN_DS_Reader::Binding b;
  b.number = number;
  b.buffer = buffer;
  b.width = width;
  std::erase_if(reader->bindings, [&](const auto& x) { return x.number == number; });
  return memory_guarded([&] {
    reader->bindings.push_back(std::move(b));
    return 0;
  });
}

int32_t start_reader(MCN_DS_Reader* reader) {
  MCN_Data_Set* ds = reader->data_set;
  std::sort(reader->bindings.begin(), reader->bindings.end(),
            [](const auto& a, const auto& b) { return a.number < b.number; });
  // Column names come from the table file, which another tool may have made: each is quoted,
  // so a keyword or a name with a blank is a column like any other and cannot change what the
  // statement does.
  std::string sql = "SELECT ";
  for (size_t i = 0; i < reader->bindings.size(); ++i) {
    if (i > 0) sql += ", ";
    sql += '"';
    for (char c : ds->variables[static_cast<size_t>(reader->bindings[i].number - 1)].name) {
      if (c == '"') sql += '"';
      sql += c;
    }
    sql += '"';
  }
  sql += " FROM " + ds->table;
  const ZRStatus allocated = ZRTSAllocStmt(ds->connection, &reader->statement, 0);
  if (allocated == ZR_E_NOMEM) return MCN_DS_NO_MEMORY;
  if (!ZRTS_SUCCEEDED(allocated)) return 1;
  std::u16string text = wide(sql);
  const ZRStatus executed =
      ZRTSExecDirect(reader->statement, text.c_str(), static_cast<int32_t>(text.size()));
  if (!ZRTS_SUCCEEDED(executed)) {
    if (failed_for_memory(executed, reader->statement)) return MCN_DS_NO_MEMORY;
    write_line("ERROR: Data set " + ds->display_name +
               " cannot be read: " + diagnostic(reader->statement));
    return 1;
  }
  int32_t column = 0;
  for (auto& b : reader->bindings) {
    ++column;
    const Variable& v = ds->variables[static_cast<size_t>(b.number - 1)];
    ZRStatus status;
    if (v.type == MCN_VAR_NUMERIC) {
      status =
          ZRTSBindCol(reader->statement, column, ZRTS_C_DOUBLE, &b.number_value, 8, &b.indicator);
    } else {
      b.text_value.assign(static_cast<size_t>(b.width) + 1, '\0');
      status = ZRTSBindCol(reader->statement, column, ZRTS_C_TEXT, b.text_value.data(), b.width + 1,
                           &b.indicator);
    }
    if (!ZRTS_SUCCEEDED(status)) return 1;
  }
  reader->started = true;
  return 0;
}

int32_t ds_reader_start(MCN_DS_Reader* reader) {
  if (reader == nullptr || reader->started || reader->bindings.empty()) return 1;
  return memory_guarded([&] { return start_reader(reader); });
}

int32_t ds_read(MCN_DS_Request* request) {
  if (request == nullptr || request->reader == nullptr || !request->reader->started) {
    return kReadFailed;
  }
  if (injected_failure("mcn_ds_read")) return kReadFailed;
  return memory_guarded([&] {
    ZRStatus status = ZRTSFetch(request->reader->statement);
    if (ZRTS_SUCCEEDED(status)) return 0;
    if (status == ZRTS_NO_DATA) return kReadEnd;
    if (failed_for_memory(status, request->reader->statement)) return MCN_DS_NO_MEMORY;
    write_line("ERROR: Data set " + request->reader->data_set->display_name +
               " cannot be read: " + diagnostic(request->reader->statement));
    return kReadFailed;
  });
}

// A failed read ends the reading; the end of the data needs no message.
int32_t ds_read_status(MCN_DS_Request* request, int32_t status, int32_t) {
  if (status == kReadFailed && request != nullptr && request->reader != nullptr) {
    write_line("ERROR: Reading data set " + request->reader->data_set->display_name +
               " stopped after a failed read.");
  }
  return status;
}

// Numbers go to their buffer as 8-byte doubles: the fetch delivers a missing value as the
// host's missing value of its kind (zr/zrmissing.h). Texts are blank-padded to the bound width.
int32_t ds_transfer_row(MCN_DS_Reader* reader, int32_t) {
  if (reader == nullptr || !reader->started) return 1;
  for (auto& b : reader->bindings) {
    const Variable& v = reader->data_set->variables[static_cast<size_t>(b.number - 1)];
    const bool missing = b.indicator == ZRTS_NULL_DATA ||
                         (b.indicator >= ZRTS_MISSING_UNDERSCORE && b.indicator <= ZRTS_MISSING_Z);
    if (v.type == MCN_VAR_NUMERIC) {
      const double value = b.indicator == ZRTS_NULL_DATA ? zr_missing_value(0) : b.number_value;
      std::memcpy(b.buffer, &value, 8);
    } else {
      char* out = static_cast<char*>(b.buffer);
      std::memset(out, ' ', static_cast<size_t>(b.width));
      if (!missing) {
        size_t n = strnlen(b.text_value.c_str(), static_cast<size_t>(b.width));
        std::memcpy(out, b.text_value.data(), n);
      }
    }
  }
  return 0;
}

}  // namespace

MCN_Data_Set* open_data_set(int kind, const std::string& text, std::string* error) {
  auto ds = std::make_unique<MCN_Data_Set>();
  ds->display_name = text;
  std::string folder, table;
  if (kind == MCN_TOKEN_QS) {
    // A path to the table file, with or without its extension.
    std::filesystem::path path(text);
    if (path.extension() == ".qdxdat") path.replace_extension();
    folder = path.has_parent_path() ? path.parent_path().string() : ".";
    table = path.filename().string();
  } else if (kind == MCN_TOKEN_COMPOUND) {
    size_t dot = text.find('.');
    std::string library = to_upper_ascii(text.substr(0, dot));
    table = text.substr(dot + 1);
    auto& l = libraries();
    std::lock_guard lock(l.mutex);
    auto it = l.folders.find(library);
    if (it == l.folders.end()) {
      *error = "ERROR: Library " + library + " is not assigned.";
      return nullptr;
    }
    folder = it->second;
  } else {
    folder = ".";
    table = text;
    if (!table.empty() && table.back() == '.') table.pop_back();  // a format-like name
  }
  ds->folder = folder;
  ds->table = table;
  // Table names are plain identifiers, as the table services require; anything else cannot
  // name a table file, so it never reaches SQL or a path.
  bool opened = false;
  if (is_identifier(table)) {
    try {
      opened = connect(ds.get()) && describe(ds.get());
    } catch (const std::bad_alloc&) {
      ds->out_of_memory = true;
    }
  }
  if (!opened) {
    *error = ds->out_of_memory ? "ERROR: Out of memory while data set " + text + " was opened."
                               : "ERROR: Data set " + text + " does not exist.";
    return nullptr;
  }
  MCN_Data_Set* result = ds.get();
  open_sets().push_back(std::move(ds));
  return result;
}

void close_data_sets() {
  open_sets().clear();
}

void fill_data_set_services(MCN_Host_Vector* v) {
  v->ds_var_count = ds_var_count;
  v->ds_validate = ds_validate;
  v->ds_attribute = ds_attribute;
  v->ds_reader_create = ds_reader_create;
  v->ds_var_info = ds_var_info;
  v->ds_bind_variable = ds_bind_variable;
  v->ds_reader_start = ds_reader_start;
  v->ds_read = ds_read;
  v->ds_read_status = ds_read_status;
  v->ds_transfer_row = ds_transfer_row;
}

}  // namespace zr::host::procedure

MCN_DS_Reader::~MCN_DS_Reader() {
  if (statement != nullptr) ZRTSFreeStmt(statement);
}

MCN_Data_Set::~MCN_Data_Set() {
  readers.clear();
  if (connection != nullptr) {
    ZRTSDisconnect(connection);
    ZRTSFreeConnect(connection);
  }
  if (environment != nullptr) ZRTSFreeEnv(environment);
  if (extension != nullptr) zr::host::handle()->zrExtensionRelease(extension);
}

namespace zr::host {

void set_library(std::string_view name, std::string_view folder) {
  auto& l = procedure::libraries();
  std::lock_guard lock(l.mutex);
  l.folders[to_upper_ascii(name)] = std::string(folder);
}

}  // namespace zr::host
