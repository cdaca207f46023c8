// The table services' SQL recogniser and rewriter: any text as the SQL of a statement on a
// folder that holds one small table, run the way the engine runs it (prepared with its one
// parameter, or executed directly), with every column of an accepted SELECT described and
// fetched in blocks.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "../host/ext/zredcm/csv.h"
#include "../host/ext/zredcm/sql_text.h"
#include "fuzz_support.h"

namespace {

// The table "t" every statement finds, kept as the bytes of its file so that each input
// starts from the same folder whatever the one before created or dropped.
const std::string& table_bytes() {
  static const std::string bytes = [] {
    const std::string folder = fuzz::scratch();
    {
      std::ofstream csv(folder + "/t.csv", std::ios::binary);
      csv << "a:double,b:char(8),d:date,dt:datetime,Id:double\n"
             "1.5,x,2020-01-31,2020-01-31 12:00:00,1\n"
             ",.A,,,2\n"
             ".Z,\"q,\"\"r\",1960-01-01,1960-01-01 00:00:00,3\n";
    }
    std::string error;
    if (!zr::zredcm::import_csv(folder + "/t.csv", folder + "/t.qdxdat", &error)) {
      std::fprintf(stderr, "fuzz: %s\n", error.c_str());
      std::abort();
    }
    std::ifstream in(folder + "/t.qdxdat", std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }();
  return bytes;
}

void reset_folder() {
  const std::string& bytes = table_bytes();
  fuzz::clear_scratch();
  std::ofstream out(fuzz::scratch() + "/t.qdxdat", std::ios::binary);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

void fetch_all(ZRTSHandle* s) {
  std::vector<ZRTS_BIND_ARRAY_STRUCT> bindings;
  std::vector<std::vector<char>> buffers;
  std::vector<std::vector<int16_t>> indicators;
  constexpr int kRows = 3;
  for (int32_t column = 1; column <= 64; ++column) {
    char16_t name[130];
    int32_t name_length = 0, sql_type = 0, digits = 0, nullable = 0;
    uint64_t width = 0;
    ZRStatus st =
        ZRTSDescribeCol(s, column, name, 130, &name_length, &sql_type, &width, &digits, &nullable);
    if (st == ZRTS_NO_DATA) break;
    if (!ZRTS_SUCCEEDED(st)) return fuzz::drain_diagnostics(s);
    if (width < 1 || width > 32767) width = 8;
    ZRTS_BIND_ARRAY_STRUCT b = {};
    b.column = column;
    b.value_type = sql_type == ZRTS_SQL_CHAR ? ZRTS_ARRAY_TEXT : ZRTS_ARRAY_DOUBLE;
    b.value_size = static_cast<int64_t>(width);
    buffers.emplace_back(static_cast<size_t>(width) * kRows);
    indicators.emplace_back(kRows);
    bindings.push_back(b);
  }
  if (bindings.empty()) return;
  // Each column in a block of its own: the stride is set to the width of the widest.
  int64_t stride = 8;
  for (size_t i = 0; i < bindings.size(); ++i) {
    bindings[i].value = buffers[i].data();
    bindings[i].indicator = indicators[i].data();
    stride = std::max(stride, bindings[i].value_size);
  }
  for (size_t i = 0; i < bindings.size(); ++i) {
    buffers[i].resize(static_cast<size_t>(stride) * kRows);
    bindings[i].value = buffers[i].data();
  }
  // Indicators advance with the stride too, so they get blocks of that stride.
  std::vector<std::vector<char>> indicator_blocks(
      bindings.size(), std::vector<char>(static_cast<size_t>(stride) * kRows));
  for (size_t i = 0; i < bindings.size(); ++i) {
    bindings[i].indicator = reinterpret_cast<int16_t*>(indicator_blocks[i].data());
  }
  std::vector<ZRTSRETURN> returns(bindings.size());
  if (ZRTSBindArray(s, static_cast<int32_t>(bindings.size()), bindings.data(), returns.data(), 0) !=
          ZRTS_SUCCESS ||
      ZRTSSetStmtAttr(s, ZRTS_ATTR_ROW_STRIDE, stride, ZRTS_IS_LENGTH) != ZRTS_SUCCESS ||
      ZRTSSetStmtAttr(s, ZRTS_ATTR_ROW_ARRAY_SIZE, kRows, ZRTS_IS_INTEGER) != ZRTS_SUCCESS) {
    return fuzz::drain_diagnostics(s);
  }
  for (int block = 0; block < 50; ++block) {
    ZRStatus st = ZRTSFetch(s);
    if (st == ZRTS_NO_DATA) break;
    if (!ZRTS_SUCCEEDED(st)) return fuzz::drain_diagnostics(s);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  // The recogniser alone: an accepted text is rewritten to one statement.
  zr::zredcm::SqlStatement parsed;
  std::string error;
  if (zr::zredcm::parse_sql(text, &parsed, &error)) {
    if (parsed.kind != zr::zredcm::SqlKind::Drop && parsed.sqlite_text.empty()) std::abort();
  } else if (error.empty()) {
    std::fprintf(stderr, "a refused SQL text has no reason\n");
    std::abort();
  }

  static ZRTSHandle* connection = [] {
    table_bytes();
    return fuzz::connect_scratch(true);
  }();
  reset_folder();
  ZRTSHandle* s = nullptr;
  if (ZRTSAllocStmt(connection, &s, 0) != ZRTS_SUCCESS) std::abort();
  const std::u16string sql = zr::host::utf8_to_utf16(text);
  ZRStatus st;
  if (text.find('?') != std::string::npos) {
    int32_t value = 2;
    int64_t indicator = 4;
    st = ZRTSPrepare(s, sql.data(), static_cast<int32_t>(sql.size()));
    if (ZRTS_SUCCEEDED(st)) {
      st = ZRTSBindParameter(s, 1, 1, ZRTS_C_INT, 4, 4, 0, &value, 4, &indicator);
    }
    if (ZRTS_SUCCEEDED(st)) st = ZRTSExecute(s);
  } else {
    st = ZRTSExecDirect(s, sql.data(), static_cast<int32_t>(sql.size()));
  }
  if (ZRTS_SUCCEEDED(st)) {
    fetch_all(s);
  } else {
    fuzz::drain_diagnostics(s);
  }
  ZRTSFreeStmt(s);
  return 0;
}
