// The extension registry and module loading.
#include <gtest/gtest.h>
#include <zr/host.h>

#include <string>

namespace {

// Checks the host's extension registry and its module lookup through the public host calls. Each
// extension test registers an entry under a name, loads it through the handle and compares what
// comes back. The open and close functions of the working entry count their calls in globals,
// which shows when the registry really opens and closes rather than just counting loads. The
// module test points the search path at a folder that does not exist and reads the error text.
ZRHandle* H() {
  return zr::host::handle();
}

struct Test_Interface {
  int (*answer)();
};
int forty_two() {
  return 42;
}
const Test_Interface kInterface = {forty_two};
int g_opens = 0;
int g_closes = 0;
const void* open_test() {
  ++g_opens;
  return &kInterface;
}
void close_test() {
  ++g_closes;
}
const void* open_broken() {
  return nullptr;
}

ZRExtension* load(const char16_t* name) {
  return H()->zrLoadExtension(H(), name, static_cast<int32_t>(std::u16string_view(name).size()), 0);
}

TEST(ExtensionTest, LoadsAreCountedAndOpenCloseOnce) {
  zr::host::register_extension({"zrtestext", open_test, close_test});
  // The counters are globals of the process, so they start from zero here whatever ran earlier.
  g_opens = g_closes = 0;
  ZRExtension* a = load(u"zrtestext");
  ASSERT_NE(a, nullptr);
  ZRExtension* b = load(u"ZRTestExt");  // names are case-insensitive
  ASSERT_EQ(b, a);
  EXPECT_EQ(g_opens, 1);
  auto* table = static_cast<const Test_Interface*>(H()->zrExtensionInterface(a));
  ASSERT_NE(table, nullptr);
  EXPECT_EQ(table->answer(), 42);
  EXPECT_EQ(H()->zrExtensionRelease(a), ZR_OK);
  EXPECT_EQ(g_closes, 0);
  // Two loads gave the same pointer, so the second release brings the count to zero and runs
  // close.
  EXPECT_EQ(H()->zrExtensionRelease(b), ZR_OK);
  EXPECT_EQ(g_closes, 1);
  EXPECT_NE(H()->zrExtensionRelease(b), ZR_OK);  // one release too many
  // A new load opens it again.
  ZRExtension* c = load(u"zrtestext");
  EXPECT_EQ(g_opens, 2);
  H()->zrExtensionRelease(c);
  EXPECT_EQ(g_closes, 2);
}

TEST(ExtensionTest, NameLengthCounts) {
  zr::host::register_extension({"zrtestext", open_test, close_test});
  // "zrtestextXYZ" with length 9 is "zrtestext".
  ZRExtension* e = H()->zrLoadExtension(H(), u"zrtestextXYZ", 9, 0);
  ASSERT_NE(e, nullptr);
  H()->zrExtensionRelease(e);
}

TEST(ExtensionTest, UnknownOrFailingExtensionGivesNull) {
  EXPECT_EQ(load(u"zrnosuchext"), nullptr);
  zr::host::register_extension({"zrbroken", open_broken, nullptr});
  // An open function that returns null makes the load fail; this entry also has no close function.
  EXPECT_EQ(load(u"zrbroken"), nullptr);
}

TEST(ModuleTest, MissingModuleGivesAClearError) {
  zr::host::set_module_path("/nonexistent/modules");
  std::string error;
  EXPECT_EQ(zr::host::load_module("zrnosuch", &error), nullptr);
  EXPECT_NE(error.find("/nonexistent/modules/libzrnosuch.so"), std::string::npos) << error;
  EXPECT_NE(error.find("zrnosuch"), std::string::npos);
  // A null module, as a failed load returns, gives a null symbol.
  EXPECT_EQ(zr::host::module_symbol(nullptr, "zrextent"), nullptr);
#ifdef BELU_MODULE_DIR
  zr::host::set_module_path(BELU_MODULE_DIR);
#endif
}

}  // namespace
