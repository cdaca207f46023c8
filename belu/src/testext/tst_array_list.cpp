// Registered test tst_array_list: plain, ordered, date, period and interval array lists, by
// pointer and by value, then distinct and sort. The scenarios run in order and the first that
// fails ends the test; a scenario reports its first failed check and gives up.
#include <cstring>
#include <type_traits>

#include "base/array_list.h"
#include "base/log.h"
#include "base/memory.h"
#include "base/ordered_array.h"
#include "base/thread_context.h"
#include "testext/base_additions.h"
#include "testext/container_additions.h"
#include "testext/interval_array.h"
#include "testext/period_array.h"
#include "testext/tst_tests.h"

namespace {

// Orders two keys by their first int: the sign of the wrapping 32-bit difference.
int32_t tst_compare_first_int(void* a, void* b) {
  const int32_t first = *static_cast<int32_t*>(a);
  const int32_t second = *static_cast<int32_t*>(b);
  if (first == second) return 0;
  const auto difference =
      static_cast<int32_t>(static_cast<uint32_t>(first) - static_cast<uint32_t>(second));
  return difference < 0 ? -1 : 1;
}

// Date, period and plain ordered lists: an element is its own key.
void* tst_identity_key(void* element) {
  return element;
}

// A new empty list of the calling thread's pool, and its release.
Array_List_Struct make_list(int32_t by_value, uint64_t type_size, int32_t capacity) {
  Array_List_Struct list{nullptr, 0, capacity, by_value, type_size, base_get_pool()};
  init_array_list(&list.data, &list.size, &list.capacity, list.type_size, list.by_value, list.pool,
                  __FILE__, __LINE__);
  return list;
}

void drop_list(Array_List_Struct& list) {
  free_array_list(&list.data, &list.size, &list.capacity, list.type_size, list.pool);
}

// The records of the scenarios, each with the label of its allocation.
struct S1_Elem {
  static constexpr const char* kLabel = "sizeof(S1_Elem)";
  int32_t x;
};
struct S3_Elem {
  static constexpr const char* kLabel = "sizeof(S3_Elem)";
  int32_t x;
};
struct S5_Elem {
  static constexpr const char* kLabel = "sizeof(S5_Elem)";
  int32_t date;
  int32_t x;
};
struct S7_Elem {
  static constexpr const char* kLabel = "sizeof(S7_Elem)";
  int32_t start_dt;
  int32_t end_dt;
  int32_t x;
};
struct S9_Elem {
  Interval* interval;
  int32_t x;
};
struct S10_Elem {
  Interval* interval;
  int32_t x;
};

// The element of number i, as each scenario builds it: x = i, the date i, the period
// [i, i + 10).
template <typename Elem>
void fill(Elem* e, int32_t i) {
  if constexpr (std::is_class_v<Elem>) {
    e->x = i;
  } else {
    *e = i;
  }
}
void fill(S5_Elem* e, int32_t i) {
  e->date = i;
  e->x = i;
}
void fill(S7_Elem* e, int32_t i) {
  e->start_dt = i;
  e->end_dt = i + 10;
  e->x = i;
}

template <typename Elem>
int32_t x_of(const Elem* e) {
  if constexpr (std::is_class_v<Elem>) {
    return e->x;
  } else {
    return *e;
  }
}

// An array list of the test in the calling thread's pool. A by-pointer list owns the records
// it holds and frees them with the list.
template <typename Elem>
class Test_List {
 public:
  explicit Test_List(int32_t by_value)
      : list_(make_list(by_value, by_value ? sizeof(Elem) : sizeof(void*), 1)) {}
  ~Test_List() {
    if (!list_.by_value) {
      for (int32_t i = 0; i < list_.size; ++i) base_free(at(i), sizeof(Elem), __FILE__, __LINE__);
    }
    drop_list(list_);
  }
  Test_List(const Test_List&) = delete;
  Test_List& operator=(const Test_List&) = delete;

  // The element reference to hand to the list for element number i: a new record for a
  // by-pointer list, the bytes of a local one for a by-value list.
  void* make(int32_t i) {
    if constexpr (std::is_class_v<Elem>) {
      if (!list_.by_value) {
        auto* e = static_cast<Elem*>(base_malloc(sizeof(Elem), __FILE__, __LINE__, Elem::kLabel));
        fill(e, i);
        return e;
      }
    }
    fill(&value_, i);
    return &value_;
  }
  void append(int32_t i) { insert_at(i, -1); }
  void insert_at(int32_t i, int32_t position) {
    insert_array_list(&list_.data, &list_.size, &list_.capacity, make(i), position, list_.type_size,
                      list_.by_value, list_.pool, __FILE__, __LINE__);
  }
  void insert_ordered(int32_t i) {
    insert_ordered_array(&list_.data, &list_.size, &list_.capacity, make(i), list_.type_size,
                         list_.by_value, tst_compare_first_int, tst_identity_key, list_.pool,
                         __FILE__, __LINE__);
  }
  // Removes element index as the scenarios do: a record is freed first and then removed by
  // its pointer; a value is removed by its bytes.
  void remove(int32_t index) {
    void* e = at(index);
    if (list_.by_value) {
      std::memcpy(&value_, e, sizeof(Elem));
      remove_array_list(&list_.data, &list_.size, &value_, list_.type_size, list_.by_value);
    } else {
      base_free(e, sizeof(Elem), __FILE__, __LINE__);
      remove_array_list(&list_.data, &list_.size, e, list_.type_size, list_.by_value);
    }
  }
  Elem* at(int32_t i) {
    return static_cast<Elem*>(
        get_element_array_list(list_.data, i, list_.type_size, list_.by_value));
  }
  int32_t x(int32_t i) { return x_of(at(i)); }
  int32_t size() const { return list_.size; }
  Array_List_Struct& fields() { return list_; }
  // "->" or ".", as the failure lines write an element's field.
  const char* access() const { return list_.by_value ? "." : "->"; }

 private:
  Array_List_Struct list_;
  Elem value_{};
};

template <typename Elem>
bool check_size(Test_List<Elem>& list, const char* step, int32_t expected) {
  if (list.size() == expected) return true;
  base_print("  ... failed: %s: size=%d != %d\n", step, list.size(), expected);
  return false;
}

// Element i holds x = expected(i) for every i, else the "add" failure line.
template <typename Elem, typename Expected>
bool check_added(Test_List<Elem>& list, Expected expected) {
  if (!check_size(list, "add", 3)) return false;
  for (int32_t i = 0; i < 3; ++i) {
    if (list.x(i) != expected(i)) {
      base_print("  ... failed: add: test[%d]%sx=%d != %d\n", i, list.access(), list.x(i),
                 expected(i));
      return false;
    }
  }
  return true;
}

template <typename Elem>
bool check_x(Test_List<Elem>& list, const char* step, int32_t index, int32_t expected,
             bool with_line = true) {
  if (list.x(index) == expected) return true;
  if (with_line) {
    base_print("  ... failed: %s: test[%d]%sx=%d != %d\n", step, index, list.access(),
               list.x(index), expected);
  }
  return false;
}

// Adds 2, 1, 0, removes element 1 and inserts 10 at position 1 (scenarios 1 to 4); ordered
// lists take the first three in key order.
template <typename Elem>
bool add_remove_insert(Test_List<Elem>& list, bool ordered) {
  for (int32_t i = 2; i >= 0; --i) ordered ? list.insert_ordered(i) : list.append(i);
  const int32_t last = ordered ? 2 : 0;  // the element that moves to index 1
  if (!check_added(list, [&](int32_t i) { return ordered ? i : 2 - i; })) return false;
  list.remove(1);
  if (!check_size(list, "remove", 2) || !check_x(list, "remove", 1, last)) return false;
  list.insert_at(10, 1);
  return check_size(list, "insert", 3) && check_x(list, "insert", 1, 10) &&
         check_x(list, "insert", 2, last, false);
}

bool scenario_pointer_list() {
  base_print("  Scenario: pointer Array_List:\n");
  Test_List<S1_Elem> list(0);
  if (!add_remove_insert(list, false)) return false;

  // The fields of an embedded list, used through a record of their own and taken back.
  Array_List_Struct copy = list.fields();
  void* e = list.make(20);
  insert_array_list(&copy.data, &copy.size, &copy.capacity, e, -1, copy.type_size, copy.by_value,
                    copy.pool, __FILE__, __LINE__);
  list.fields() = copy;
  if (!check_size(list, "struct", 4) || !check_x(list, "struct", 3, 20, false)) return false;

  Array_List_Struct& fields = list.fields();
  Array_List_Iterator it = iterator_array_list(fields.data, fields.size, fields.capacity,
                                               fields.type_size, fields.by_value, fields.pool);
  for (int32_t i = 0; it.has_next; ++i) {
    const auto* returned = static_cast<S1_Elem*>(it.next(&it));
    if (returned->x != list.x(i)) {
      base_print("  ... failed: iter: test[%d]->x=%d != %d\n", i, list.x(i), returned->x);
      return false;
    }
  }
  return true;
}

bool scenario_value_list() {
  base_print("  Scenario: value Array_List:\n");
  Test_List<int32_t> list(1);
  return add_remove_insert(list, false);
}

template <typename Elem>
bool scenario_ordered(int32_t by_value) {
  base_print(by_value ? "  Scenario: value Ordered Array_List:\n"
                      : "  Scenario: pointer Ordered Array_List:\n");
  Test_List<Elem> list(by_value);
  if (!add_remove_insert(list, true)) return false;
  Array_List_Struct& f = list.fields();
  sort_ordered_array(&f.data, &f.size, f.type_size, f.by_value, tst_compare_first_int);
  for (int32_t i = 1; i <= 2; ++i) {
    if (list.x(i) < list.x(i - 1)) {
      base_print("  ... failed: sort: test[%d]%sx=%d < test[%d]%sx=%d", i, list.access(), list.x(i),
                 i - 1, list.access(), list.x(i - 1));
      return false;
    }
  }
  return true;
}

// Ordered insert of 2, 1, 0, removal of element 1, then the lookups of a date or period list:
// day 5 finds x 2, day 1 finds x 0, day -1 finds nothing.
template <typename Elem, typename Find>
bool run_lookups(Test_List<Elem>& list, Find find) {
  for (int32_t i = 2; i >= 0; --i) list.insert_ordered(i);
  if (!check_added(list, [](int32_t i) { return i; })) return false;
  list.remove(1);
  if (!check_size(list, "remove", 2) || !check_x(list, "remove", 1, 2)) return false;
  const auto* found = static_cast<Elem*>(find(5));
  if (found == nullptr) {
    base_print("  ... failed: find: null\n");
    return false;
  }
  if (x_of(found) != 2) return false;
  found = static_cast<Elem*>(find(1));
  if (found == nullptr) {
    base_print("  ... failed: find: null");
    return false;
  }
  if (x_of(found) != 0) {
    base_print("  ... failed: find: %d != 0\n", x_of(found));
    return false;
  }
  if (find(-1) != nullptr) {
    base_print("  ... failed: find: != null");
    return false;
  }
  return true;
}

template <typename Elem>
bool scenario_dates(int32_t by_value) {
  base_print(by_value ? "  Scenario: value Date Array_List:\n"
                      : "  Scenario: pointer Date Array_List:\n");
  Test_List<Elem> list(by_value);
  Array_List_Struct& f = list.fields();
  return run_lookups(list, [&](int32_t day) {
    return find_floor_ordered_array(&f.data, &f.size, f.type_size, f.by_value,
                                    tst_compare_first_int, tst_identity_key, &day);
  });
}

// The period scenario; the second value run also clears the list and checks the storage.
bool scenario_periods(int32_t by_value, bool then_clear) {
  base_print(by_value ? "  Scenario: value Periopd Array_List:\n"
                      : "  Scenario: pointer Period Array_List:\n");
  Test_List<S7_Elem> list(by_value);
  Array_List_Struct& f = list.fields();
  const bool ok = run_lookups(list, [&](int32_t day) {
    return find_period_array(&f.data, &f.size, f.type_size, f.by_value, tst_compare_first_int,
                             tst_identity_key, day);
  });
  if (!ok || !then_clear) return ok;
  clear_array_list(f.data, &f.size, f.capacity, f.type_size);
  const auto* ints = static_cast<const int32_t*>(f.data);
  const uint64_t count = static_cast<uint64_t>(f.capacity) * f.type_size / sizeof(int32_t);
  for (uint64_t i = 0; i < count; ++i) {
    if (ints[i] != 0) {
      base_print("  ... failed: found a non-zero value after zero-ing out array");
      return false;
    }
  }
  return check_size(list, "clear", 0);
}

bool scenario_intervals() {
  base_print("  Scenario: pointer Interval Array_List:\n");
  Array_List_Struct list = make_list(0, sizeof(void*), 1);
  for (int32_t i = 2; i >= 0; --i) {
    auto* e =
        static_cast<S9_Elem*>(base_malloc(sizeof(S9_Elem), __FILE__, __LINE__, "sizeof(S9_Elem)"));
    e->interval = interval_create(0, i, 5, 7 * i, 7 * i + 7);
    e->x = i;
    insert_ordered_array(&list.data, &list.size, &list.capacity, e, list.type_size, list.by_value,
                         tst_compare_first_int, interval_array_key, list.pool, __FILE__, __LINE__);
  }
  bool ok = true;
  if (list.size != 3) {
    base_print("  ... failed: add: size=%d != 3\n", list.size);
    ok = false;
  }
  for (int32_t i = 0; ok && i < 3; ++i) {
    const auto* e = static_cast<S9_Elem*>(get_element_array_list(list.data, i, list.type_size, 0));
    if (e->x != i) {
      base_print("  ... failed: add: test[%d]->x=%d != %d\n", i, e->x, i);
      ok = false;
    }
  }
  for (int32_t i = 0; i < list.size; ++i) {
    auto* e = static_cast<S9_Elem*>(get_element_array_list(list.data, i, list.type_size, 0));
    base_free(e->interval, sizeof(Interval), __FILE__, __LINE__);
    base_free(e, sizeof(S9_Elem), __FILE__, __LINE__);
  }
  drop_list(list);
  return ok;
}

bool scenario_find_interval() {
  base_print("  Scenario: FIND_INTERVAL_ARRAY:\n");
  Interval* first = interval_create(0, 1, 5, 7, 14);
  Interval* second = interval_create(0, 100, 5, 700, 707);
  Array_List_Struct list = make_list(0, sizeof(void*), 1);
  auto* e =
      static_cast<S10_Elem*>(base_malloc(sizeof(S10_Elem), __FILE__, __LINE__, "sizeof(S10_Elem)"));
  e->interval = first;
  e->x = 1;
  insert_ordered_array(&list.data, &list.size, &list.capacity, e, list.type_size, list.by_value,
                       tst_compare_first_int, interval_array_key, list.pool, __FILE__, __LINE__);
  // Day 700 starts the second interval, which is not in the list.
  const bool ok =
      find_interval_array(&list.data, &list.size, list.type_size, list.by_value,
                          tst_compare_first_int, interval_array_key, second->start_dt) == nullptr;
  if (!ok) base_print("  ... failed: expecting NULL");
  base_free(e, sizeof(S10_Elem), __FILE__, __LINE__);
  drop_list(list);
  base_free(first, sizeof(Interval), __FILE__, __LINE__);
  base_free(second, sizeof(Interval), __FILE__, __LINE__);
  return ok;
}

// Appends values (ints, or pointer values in a by-pointer list), takes the distinct values and
// expects 1, 2 and 3 to be there.
bool distinct_round(Array_List_Struct& list, const int32_t (&values)[3]) {
  for (int32_t v : values) {
    intptr_t as_pointer = v;
    void* element = list.by_value ? static_cast<void*>(&v) : reinterpret_cast<void*>(as_pointer);
    insert_array_list(&list.data, &list.size, &list.capacity, element, -1, list.type_size,
                      list.by_value, list.pool, __FILE__, __LINE__);
  }
  distinct_array_list(&list.data, &list.size, &list.capacity, list.type_size, list.by_value);
  if (list.size != 3) {
    base_print("  ... failed: expecting 3 values");
    return false;
  }
  for (int32_t v = 1; v <= 3; ++v) {
    intptr_t as_pointer = v;
    void* element = list.by_value ? static_cast<void*>(&v) : reinterpret_cast<void*>(as_pointer);
    if (find_array_list(&list.data, &list.size, element, list.type_size, list.by_value) < 0) {
      base_print("  ... failed: cannot find value %d", v);
      return false;
    }
  }
  return true;
}

bool scenario_distinct(int32_t by_value) {
  base_print(by_value ? "  Scenario: DISTINCT_ARRAY_LIST int:\n"
                      : "  Scenario: DISTINCT_ARRAY_LIST void*:\n");
  Array_List_Struct list = make_list(by_value, by_value ? sizeof(int32_t) : sizeof(void*), 10);
  const bool ok = distinct_round(list, {1, 2, 3}) && distinct_round(list, {1, 2, 2});
  drop_list(list);
  return ok;
}

int32_t sort_values() {
  Array_List_Struct list = make_list(1, sizeof(int32_t), 4);
  for (int32_t v : {4, 8, 2, 1, 6}) {
    insert_array_list(&list.data, &list.size, &list.capacity, &v, -1, list.type_size, list.by_value,
                      list.pool, __FILE__, __LINE__);
  }
  sort_ordered_array(&list.data, &list.size, list.type_size, list.by_value, tst_compare_first_int);
  int32_t result = 1;
  int32_t previous = 0;
  for (int32_t i = 0; i < list.size; ++i) {
    const int32_t v = static_cast<int32_t*>(list.data)[i];
    if (v < previous) {
      base_print("tst_sort_array2 failed\n");
      result = 0;
      break;
    }
    previous = v;
  }
  drop_list(list);
  return result;
}

// Runs one titled scenario: "  ... passed" when it completes.
bool passed(bool ok) {
  if (ok) base_print("  ... passed\n");
  return ok;
}

int32_t run_scenarios() {
  const bool ok = passed(scenario_pointer_list()) && passed(scenario_value_list()) &&
                  passed(scenario_ordered<S3_Elem>(0)) && passed(scenario_ordered<int32_t>(1)) &&
                  passed(scenario_dates<S5_Elem>(0)) && passed(scenario_dates<S5_Elem>(1)) &&
                  passed(scenario_periods(0, false)) && passed(scenario_periods(1, false)) &&
                  passed(scenario_periods(1, true)) && passed(scenario_intervals()) &&
                  passed(scenario_find_interval()) && passed(scenario_distinct(1)) &&
                  passed(scenario_distinct(0));
  return ok ? sort_values() : 0;
}

}  // namespace

extern "C" int32_t tst_array_list(void) {
  base_print("tst_array_list:\n");
  const int before = base_print_pool_size(nullptr);
  const int32_t result = run_scenarios();
  const int after = base_print_pool_size(nullptr);
  if (before != after) {
    base_print("  ... failed: memory leaking. before %d, after %d\n", before, after);
    return 0;
  }
  return result;
}
