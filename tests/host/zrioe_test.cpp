// The file extension on its own: what the system reports becomes the extension's status.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zr/host.h>
#include <zr/zrioe.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "../support/descriptors_taken.h"

namespace {

namespace fs = std::filesystem;

// Sets up what each test here works on: the extension loaded afresh, its function table, and an
// empty directory of its own. The helpers take paths relative to that directory, turn them into
// UTF-16, call through the table and hand back the status. Statuses are returned as uint32_t
// because the failure codes have the top bit set: 0x80BFE801 is negative as a signed status and
// would not compare cleanly with the hex literals. Many tests then look at the disk through
// std::filesystem, so a right status with a wrong effect is caught too.
class Zrioe_Test : public ::testing::Test {
 protected:
  // A fatal assertion here skips the test body but not TearDown, which therefore has to cope with
  // an extension that did not load.
  void SetUp() override {
    ZRHandle* h = zr::host::handle();
    // The 5 is the length of the name in characters; names and paths go to the extension with
    // their lengths rather than relying on a terminator.
    ext_ = h->zrLoadExtension(h, u"zrioe", 5, 0);
    ASSERT_NE(ext_, nullptr);
    io_ = static_cast<const ZRIOEInterface*>(h->zrExtensionInterface(ext_));
    ASSERT_NE(io_, nullptr);
    // The process id keeps parallel test processes apart and the static counter keeps the tests
    // within one process apart: process 4711 uses zrioe_4711_0, then zrioe_4711_1.
    static std::atomic<int> serial{0};
    dir_ = fs::temp_directory_path() /
           ("zrioe_" + std::to_string(getpid()) + "_" + std::to_string(serial++));
    fs::create_directories(dir_);
  }
  // Injected failures are not tied to this extension handle, so they are cleared first; one left
  // over from a test that stopped early would otherwise hit the next test.
  void TearDown() override {
    zr::host::clear_zrioe_failures();
    // The error_code overload does not throw for file system errors, so a directory that cannot be
    // removed does not keep the extension from being released.
    std::error_code ec;
    fs::remove_all(dir_, ec);
    if (ext_ != nullptr) zr::host::handle()->zrExtensionRelease(ext_);
  }

  // Returns an owning string. Callers keep it in a local for the whole call, since the extension
  // gets a bare pointer into it.
  std::u16string wide(const std::string& relative) const {
    return zr::host::utf8_to_utf16((dir_ / relative).string());
  }
  // Counts UTF-16 units, not bytes and not the UTF-8 length of the original path.
  static int32_t len(const std::u16string& s) { return static_cast<int32_t>(s.size()); }
  // The stream is a temporary, so the file is flushed and closed when the statement ends and the
  // next call sees the full content. An existing file is overwritten.
  void write_file(const std::string& relative, const std::string& content) {
    std::ofstream(dir_ / relative, std::ios::binary) << content;
  }
  // Gives "" for a file that cannot be opened as well as for an empty one, so a test that expects
  // an empty result needs an existence check beside it.
  std::string read_file(const std::string& relative) {
    std::ifstream in(dir_ / relative, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

  uint32_t exists(const std::string& p) {
    auto w = wide(p);
    return static_cast<uint32_t>(io_->zrioeExists(ext_, w.data(), len(w), 0));
  }
  uint32_t make_directory(const std::string& p) {
    auto w = wide(p);
    ZRIOEResult r{};
    return static_cast<uint32_t>(io_->zrioeMakeDirectory(ext_, w.data(), len(w), &r));
  }
  // One call serves files and empty directories alike; a directory that still has entries stays
  // and yields 0x80BFE81D.
  uint32_t remove(const std::string& p) {
    auto w = wide(p);
    ZRIOEResult r{};
    return static_cast<uint32_t>(io_->zrioeRemove(ext_, w.data(), len(w), 1, &r));
  }
  // Unlike rename, copy refuses a destination that exists (0x80BFE81E) and leaves its content
  // alone.
  uint32_t copy(const std::string& from, const std::string& to) {
    auto a = wide(from), b = wide(to);
    ZRIOEResult r{};
    return static_cast<uint32_t>(io_->zrioeCopy(ext_, a.data(), len(a), b.data(), len(b), &r));
  }
  uint32_t rename(const std::string& from, const std::string& to) {
    auto a = wide(from), b = wide(to);
    ZRIOEResult r{};
    return static_cast<uint32_t>(io_->zrioeRename(ext_, a.data(), len(a), b.data(), len(b), &r));
  }
  // A valid baseline from which tests change one field at a time, so a refusal can be put down to
  // that field. The flags stay 0 through value initialisation. The 4-byte buffer is deliberately
  // smaller than what the tests write.
  static ZRIOEOpenParms write_parms() {
    ZRIOEOpenParms parms{};
    parms.mode = ZRIOE_MODE_WRITE;
    parms.lock = ZRIOE_LOCK_NONE;
    parms.buffer_size = 4;
    parms.record_format = ZRIOE_RECORD_STREAM;
    parms.record_modifier = ZRIOE_RECMOD_NONE;
    return parms;
  }
  // The file is the return value, so the status comes back through the pointer. A caller that gets
  // a file must end it with zrioeClose.
  ZRIOEFile* open(const std::string& p, const ZRIOEOpenParms& parms, uint32_t* status) {
    auto w = wide(p);
    // Starting at -1 makes an open that never sets its status show up as 0xFFFFFFFF instead of
    // passing for success.
    ZRStatus s = -1;
    ZRIOEResult r{};
    ZRIOEFile* f = io_->zrioeOpen(ext_, w.data(), len(w), &parms, nullptr, nullptr, "t", &s, &r);
    *status = static_cast<uint32_t>(s);
    return f;
  }

  ZRExtension* ext_ = nullptr;
  // Belongs to the loaded extension: it is not released by itself and is used only while ext_ is
  // held.
  const ZRIOEInterface* io_ = nullptr;
  fs::path dir_;
};

// Two codes are told apart throughout: 0x80BFE801 when just the last name is missing, and
// 0x80BFE816 when the directory leading to it is missing or is a file.
TEST_F(Zrioe_Test, SystemErrorsBecomeStatusCodes) {
  write_file("f", "data");
  write_file("g", "other");
  // The inner directory makes "d" non-empty, which the refused removal below depends on.
  fs::create_directories(dir_ / "d/inner");
  fs::create_directory(dir_ / "e");
  // The calls run while the table is being initialised, from top to bottom, and the order matters.
  // Copying onto "g" must come before "g" is removed, and the successful copy to "h" follows the
  // failing ones, which need "h" to be absent.
  struct Case {
    const char* what;
    uint32_t status;
    uint32_t expected;
  } cases[] = {
      {"exists: file", exists("f"), 0},
      {"exists: directory", exists("d"), 0},
      {"exists: missing", exists("none"), 0x80BFE801},
      {"exists: directory missing", exists("none/f"), 0x80BFE816},
      {"make: new", make_directory("n"), 0},
      {"make: exists", make_directory("d"), 0x80BFE81E},
      {"make: over a file", make_directory("f"), 0x80BFE81E},
      {"make: parent missing", make_directory("none/n"), 0x80BFE816},
      {"make: parent is a file", make_directory("f/n"), 0x80BFE816},
      {"remove: not empty", remove("d"), 0x80BFE81D},
      {"remove: missing", remove("none"), 0x80BFE801},
      {"remove: directory missing", remove("none/x"), 0x80BFE816},
      {"remove: empty directory", remove("e"), 0},
      {"copy: onto existing", copy("f", "g"), 0x80BFE81E},
      {"copy: source missing", copy("none", "h"), 0x80BFE801},
      {"copy: source directory missing", copy("none/x", "h"), 0x80BFE816},
      {"copy: destination directory missing", copy("f", "none/h"), 0x80BFE816},
      {"copy: new", copy("f", "h"), 0},
      {"remove: file", remove("g"), 0},
  };
  // By now all calls have been made; the loop just compares, so one mismatch does not hide the
  // others.
  for (const Case& c : cases) EXPECT_EQ(c.status, c.expected) << c.what << std::hex;
  EXPECT_FALSE(fs::exists(dir_ / "e"));
  EXPECT_FALSE(fs::exists(dir_ / "g"));
  // The copy has the content and the source still has its own, which a move would not leave
  // behind.
  EXPECT_EQ(read_file("h"), "data");
  EXPECT_EQ(read_file("f"), "data");
}

TEST_F(Zrioe_Test, RenameMovesAFileAndReplacesAnExistingOne) {
  write_file("new", "new rows");
  write_file("table", "old rows");
  fs::create_directories(dir_ / ".replace");
  write_file(".replace/t", "staged");
  fs::create_directories(dir_ / "d/inner");
  fs::create_directory(dir_ / "e");
  // As the rows run in order, the second one creates the "t" that later rows use as their source.
  // Those renames must fail for their destination alone.
  struct Case {
    const char* what;
    uint32_t status;
    uint32_t expected;
  } cases[] = {
      {"onto an existing file", rename("new", "table"), 0},
      {"out of a sub-folder onto a new name", rename(".replace/t", "t"), 0},
      {"source missing", rename("none", "x"), 0x80BFE801},
      {"source directory missing", rename("none/x", "x"), 0x80BFE816},
      {"destination directory missing", rename("t", "none/x"), 0x80BFE816},
      {"destination below a file", rename("t", "table/x"), 0x80BFE816},
      {"directory onto a non-empty directory", rename("e", "d"), 0x80BFE81E},
  };
  for (const Case& c : cases) EXPECT_EQ(c.status, c.expected) << c.what << std::hex;
  EXPECT_EQ(read_file("table"), "new rows");
  EXPECT_FALSE(fs::exists(dir_ / "new"));
  EXPECT_EQ(read_file("t"), "staged");
  EXPECT_FALSE(fs::exists(dir_ / ".replace/t"));
  // The refused rename of "e" onto "d" must leave both directories in place, including what "d"
  // holds.
  EXPECT_TRUE(fs::is_directory(dir_ / "e"));
  EXPECT_TRUE(fs::is_directory(dir_ / "d/inner"));

  // A file onto a directory has no status of its own: the journal tells the system's reason.
  EXPECT_EQ(rename("t", "d"), 0x80BFE815u);
  EXPECT_EQ(read_file("t"), "staged");

  // One unit over the limit. The source "t" exists, so the length of the destination is the sole
  // reason to refuse.
  std::u16string too_long(ZRIOE_MAXPATH_LENGTH + 1, u'a');
  auto w = wide("t");
  ZRIOEResult r{};
  EXPECT_EQ(static_cast<uint32_t>(
                io_->zrioeRename(ext_, w.data(), len(w), too_long.data(), len(too_long), &r)),
            0x80BFE812u);
  // An empty path is invalid (0x80BFE813), which is a different answer from a missing file.
  EXPECT_EQ(static_cast<uint32_t>(io_->zrioeRename(ext_, u"", 0, w.data(), len(w), &r)),
            0x80BFE813u);
}

// Table files are found by a name matched without regard to case, the same way by every reader
// and writer of tables.
TEST_F(Zrioe_Test, FindFileMatchesTheNameWithoutRegardToCase) {
  write_file("Mixed.qdxdat", "m");
  // No spelling is "two", so the first match in byte order wins: 'W' (0x57) sorts before 'w'
  // (0x77), giving TWO. A request for "Two" gets its exact match instead. The "exact" pair shows
  // the same rule with the lower-case name as the exact one.
  write_file("TWO.qdxdat", "upper");
  write_file("Two.qdxdat", "title");
  write_file("exact.qdxdat", "lower");
  write_file("EXACT.qdxdat", "upper");
  // A folder does not count as a file, so this name must come back as not found although the entry
  // exists.
  fs::create_directory(dir_ / "folder.qdxdat");
  // Returns the status and puts either the name found or, on failure, the reported length as text
  // into found, so one table column can hold both.
  auto find = [&](const std::string& name, std::string* found, int32_t capacity = 64) {
    const std::u16string d = zr::host::utf8_to_utf16(dir_.string());
    const std::u16string n = zr::host::utf8_to_utf16(name);
    // Filled with '?' and paired with a length of -1, so a call that reports success without
    // writing its outputs does not match the expected name.
    std::u16string out(static_cast<size_t>(capacity), u'?');
    int32_t length = -1;
    const auto status = static_cast<uint32_t>(io_->zrioeFindFile(
        ext_, d.data(), len(d), n.data(), len(n), out.data(), capacity, &length));
    *found = status == 0 ? zr::host::utf16_to_utf8(out.substr(0, static_cast<size_t>(length)))
                         : std::to_string(length);
    return status;
  };
  struct Case {
    const char* name;
    uint32_t status;
    const char* found;  // the name, or the length told on failure
  } cases[] = {
      {"mixed.qdxdat", 0, "Mixed.qdxdat"},   {"MIXED.QDXDAT", 0, "Mixed.qdxdat"},
      {"two.qdxdat", 0, "TWO.qdxdat"},       {"Two.qdxdat", 0, "Two.qdxdat"},
      {"exact.qdxdat", 0, "exact.qdxdat"},   {"Exact.qdxdat", 0, "EXACT.qdxdat"},
      {"folder.qdxdat", 0x80BFE801, "0"},    {"none.qdxdat", 0x80BFE801, "0"},
      {"sub/mixed.qdxdat", 0x80BFE813, "0"},
  };
  for (const Case& c : cases) {
    std::string found;
    EXPECT_EQ(find(c.name, &found), c.status) << c.name << std::hex;
    EXPECT_EQ(found, c.found) << c.name;
  }
  // The name and its terminator must fit; the length says how much room it needs.
  std::string found;
  // "Mixed.qdxdat" has 12 characters and needs 13 units with the terminator, so a capacity of 12
  // is one short. The reported 12 leaves the terminator out.
  EXPECT_EQ(find("mixed.qdxdat", &found, 12), 0x80BFE811u);
  EXPECT_EQ(found, "12");
  std::error_code ec;
  // The host's own look-up works on UTF-8 strings and reports trouble through the error code; it
  // has to pick the same file as the extension.
  EXPECT_EQ(zr::host::find_file_ignoring_case(dir_.string(), "MIXED.qdxdat", &ec), "Mixed.qdxdat");
  EXPECT_FALSE(ec);
  // A folder that is not there holds nothing: no failure.
  EXPECT_EQ(zr::host::find_file_ignoring_case((dir_ / "none").string(), "x", &ec), "");
  EXPECT_FALSE(ec);
}

// A folder that cannot be listed for want of a descriptor is no folder without the file: every
// look-up that needs the listing fails with the cause, never "not found", and one that needs
// none (the exact name is a file) still finds it.
TEST_F(Zrioe_Test, ALookUpInAFolderThatCannotBeListedFailsWithTheCause) {
  // Stored with a capital R and asked for in lower case, so the exact name does not exist and only
  // a listing can find it.
  write_file("Revenue_adjustment.qdxdat", "r");
  write_file("exact.qdxdat", "e");
  const std::string folder = dir_.string();
  const std::u16string d = zr::host::utf8_to_utf16(folder);
  struct Case {
    const char* name;
    bool member;      // zrioeFindMember, else zrioeFindFile
    uint32_t status;  // with no descriptor left
  } cases[] = {
      {"revenue_adjustment.qdxdat", false, 0x80BFE82Bu},
      {"revenue_adjustment.qdxdat", true, 0x80BFE82Bu},
      {"none.qdxdat", false, 0x80BFE82Bu},
      {"none.qdxdat", true, 0x80BFE82Bu},
      {"exact.qdxdat", false, 0},
      {"exact.qdxdat", true, 0},
  };
  // Names are converted and space is reserved beforehand, so that little besides the look-ups runs
  // while descriptors are short.
  std::vector<std::u16string> names;
  for (const Case& c : cases) names.push_back(zr::host::utf8_to_utf16(c.name));
  std::vector<uint32_t> statuses;
  std::string found;
  std::error_code ec;
  statuses.reserve(std::size(cases));
  belu_test::Descriptors_Taken taken;
  // Without a real shortage the look-ups would simply succeed or report "not found", and the cases
  // below would say nothing about the failure.
  ASSERT_TRUE(taken.ok());
  for (size_t i = 0; i < std::size(cases); ++i) {
    char16_t out[64];
    int32_t length = 0;
    int32_t kind = 0;
    const std::u16string& n = names[i];
    // Statuses are collected here and compared after the descriptors are back, since reporting a
    // mismatch may itself need one.
    statuses.push_back(static_cast<uint32_t>(
        cases[i].member
            ? io_->zrioeFindMember(ext_, d.data(), len(d), n.data(), len(n), out, 64, &length,
                                   &kind)
            : io_->zrioeFindFile(ext_, d.data(), len(d), n.data(), len(n), out, 64, &length)));
  }
  found = zr::host::find_file_ignoring_case(folder, "revenue_adjustment.qdxdat", &ec);
  // Must come before the expectations below and after the last look-up that is meant to run short.
  taken.give_back();
  for (size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(statuses[i], cases[i].status) << cases[i].name << " " << cases[i].member;
  }
  // The empty name looks the same as "not there"; the error code is what tells the two apart.
  EXPECT_EQ(found, "");
  // This is the limit of the process; the system-wide limit has a different errc value.
  EXPECT_EQ(ec, std::errc::too_many_files_open);
}

// A reader of tables tells a name with nothing under it from one with something that is no
// file, in any spelling, without opening it (a FIFO opened for reading waits for a writer).
TEST_F(Zrioe_Test, FindMemberTellsWhatIsUnderTheNameInAnySpelling) {
  // The function table is only ever appended to: the new entry is the last one.
  EXPECT_EQ(reinterpret_cast<const char*>(&io_->zrioeFindMember) + sizeof io_->zrioeFindMember,
            reinterpret_cast<const char*>(io_) + io_->size);
  write_file("file.qdxdat", "f");
  fs::create_directory(dir_ / "folder.qdxdat");
  ASSERT_EQ(mkfifo((dir_ / "pipe.qdxdat").c_str(), 0600), 0);
  // The link is an entry of its own even though its target is absent, so "dangling" is found as a
  // broken link while "nowhere.qdxdat" itself is not found.
  fs::create_symlink("nowhere.qdxdat", dir_ / "dangling.qdxdat");
  // A link to itself can never be resolved and is classed with the broken links.
  fs::create_symlink("loop.qdxdat", dir_ / "loop.qdxdat");
  // Links that resolve take the kind of their target, but the name returned is that of the link.
  fs::create_symlink("file.qdxdat", dir_ / "to_file.qdxdat");
  fs::create_directory_symlink("folder.qdxdat", dir_ / "to_folder.qdxdat");
  fs::create_symlink("/dev/null", dir_ / "device.qdxdat");
  // A file in one spelling comes before a folder in another, as the table services read it.
  fs::create_directory(dir_ / "Both.qdxdat");
  // Here being a file outranks the exact spelling: asking for "Both.qdxdat" yields the file
  // BOTH.qdxdat, not the folder spelled exactly so.
  write_file("BOTH.qdxdat", "f");
  // With two folders and no file the exact spelling wins again; for "Exact", which matches
  // neither, the first in byte order is EXACT.
  fs::create_directory(dir_ / "exact.qdxdat");
  fs::create_directory(dir_ / "EXACT.qdxdat");
  // The capitals in the extension show that the whole name is compared without regard to case, not
  // just the part before the dot.
  fs::create_symlink("nowhere.qdxdat", dir_ / "Upper.QDXDAT");
  auto find = [&](const std::string& name, std::string* found, int32_t* kind) {
    const std::u16string d = zr::host::utf8_to_utf16(dir_.string());
    const std::u16string n = zr::host::utf8_to_utf16(name);
    std::u16string out(64, u'?');
    int32_t length = -1;
    *kind = -1;
    const auto status = static_cast<uint32_t>(io_->zrioeFindMember(
        ext_, d.data(), len(d), n.data(), len(n), out.data(), 64, &length, kind));
    *found = status == 0 ? zr::host::utf16_to_utf8(out.substr(0, static_cast<size_t>(length))) : "";
    return status;
  };
  struct Case {
    const char* name;
    uint32_t status;
    const char* found;
    int32_t kind;  // when found
  } cases[] = {
      {"file.qdxdat", 0, "file.qdxdat", ZRIOE_KIND_FILE},
      {"FILE.qdxdat", 0, "file.qdxdat", ZRIOE_KIND_FILE},
      {"to_file.qdxdat", 0, "to_file.qdxdat", ZRIOE_KIND_FILE},
      {"folder.qdxdat", 0, "folder.qdxdat", ZRIOE_KIND_DIRECTORY},
      {"to_folder.qdxdat", 0, "to_folder.qdxdat", ZRIOE_KIND_DIRECTORY},
      {"Pipe.qdxdat", 0, "pipe.qdxdat", ZRIOE_KIND_PIPE},
      {"dangling.qdxdat", 0, "dangling.qdxdat", ZRIOE_KIND_BROKEN_LINK},
      {"loop.qdxdat", 0, "loop.qdxdat", ZRIOE_KIND_BROKEN_LINK},
      {"upper.qdxdat", 0, "Upper.QDXDAT", ZRIOE_KIND_BROKEN_LINK},
      {"device.qdxdat", 0, "device.qdxdat", ZRIOE_KIND_DEVICE},
      {"both.qdxdat", 0, "BOTH.qdxdat", ZRIOE_KIND_FILE},
      {"Both.qdxdat", 0, "BOTH.qdxdat", ZRIOE_KIND_FILE},
      {"exact.qdxdat", 0, "exact.qdxdat", ZRIOE_KIND_DIRECTORY},
      {"Exact.qdxdat", 0, "EXACT.qdxdat", ZRIOE_KIND_DIRECTORY},
      {"none.qdxdat", 0x80BFE801, "", -1},
      {"nowhere.qdxdat", 0x80BFE801, "", -1},
      {"sub/file.qdxdat", 0x80BFE813, "", -1},
  };
  for (const Case& c : cases) {
    std::string found;
    int32_t kind = -1;
    EXPECT_EQ(find(c.name, &found, &kind), c.status) << c.name << std::hex;
    EXPECT_EQ(found, c.found) << c.name;
    // On failure the kind is not compared; the -1 in those rows is a filler.
    if (c.status == 0) {
      EXPECT_EQ(kind, c.kind) << c.name;
    }
  }
}

TEST_F(Zrioe_Test, PathsThatCannotBeUsed) {
  // One unit more than the limit, so the path is refused for its length and not looked up.
  std::u16string too_long(ZRIOE_MAXPATH_LENGTH + 1, u'a');
  EXPECT_EQ(static_cast<uint32_t>(io_->zrioeExists(ext_, too_long.data(), len(too_long), 0)),
            0x80BFE812u);
  // One name longer than the system allows.
  EXPECT_EQ(make_directory(std::string(300, 'n')), 0x80BFE812u);
  // The NUL is appended as a single character because a literal containing it would end there. The
  // result is "a", NUL, "b" with a length that covers all three; cutting it at the NUL would
  // silently look up "a" instead.
  std::u16string with_nul = wide("a");
  with_nul += u'\0';
  with_nul += u"b";
  EXPECT_EQ(static_cast<uint32_t>(io_->zrioeExists(ext_, with_nul.data(), len(with_nul), 0)),
            0x80BFE813u);
  EXPECT_EQ(static_cast<uint32_t>(io_->zrioeExists(ext_, u"", 0, 0)), 0x80BFE813u);
}

// Goes from refused parameters through a normal write to targets that cannot be opened.
TEST_F(Zrioe_Test, OpenChecksItsParametersAndWritesThroughTheBuffer) {
  struct Case {
    const char* what;
    void (*change)(ZRIOEOpenParms&);
    uint32_t expected;
  } cases[] = {
      {"mode", [](ZRIOEOpenParms& p) { p.mode = 3; }, 0x80BFE819},
      {"lock", [](ZRIOEOpenParms& p) { p.lock = 2; }, 0x80BFE824},
      {"record format", [](ZRIOEOpenParms& p) { p.record_format = 1; }, 0x80BFE810},
      {"record modifier", [](ZRIOEOpenParms& p) { p.record_modifier = 0; }, 0x80BFE81C},
      {"flags", [](ZRIOEOpenParms& p) { p.flags = 0x10; }, 0x80BFE804},
  };
  for (const Case& c : cases) {
    // A fresh baseline for each case keeps an earlier change from causing the later refusal.
    ZRIOEOpenParms parms = write_parms();
    c.change(parms);
    uint32_t status = 0;
    EXPECT_EQ(open("x", parms, &status), nullptr) << c.what;
    EXPECT_EQ(status, c.expected) << c.what;
  }
  // Bad parameters are refused before anything is created on disk.
  EXPECT_FALSE(fs::exists(dir_ / "x"));

  uint32_t status = 1;
  ZRIOEFile* file = open("out", write_parms(), &status);
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(status, 0u);
  int64_t written = 0;
  // Longer than the 4-byte buffer, so part reaches the file before the close.
  EXPECT_EQ(io_->zrioeWrite(file, "hello, world", 12, 0, 0, &written), ZR_OK);
  EXPECT_EQ(written, 12);
  EXPECT_EQ(io_->zrioeClose(file), ZR_OK);
  // Read after the close, since the last bytes may sit in the buffer until then.
  EXPECT_EQ(read_file("out"), "hello, world");

  // With this flag a file that exists is an error; "out" is there from the write above.
  ZRIOEOpenParms exclusive = write_parms();
  exclusive.flags = ZRIOEFAILEXISTS;
  EXPECT_EQ(open("out", exclusive, &status), nullptr);
  EXPECT_EQ(status, 0x80BFE81Eu);
  EXPECT_EQ(open("none/out", write_parms(), &status), nullptr);
  EXPECT_EQ(status, 0x80BFE816u);
  fs::create_directory(dir_ / "dir");
  EXPECT_EQ(open("dir", write_parms(), &status), nullptr);
  EXPECT_EQ(status, 0x80BFE815u);  // details go to the journal

  // A null file is answered with a status of its own by both write and close.
  EXPECT_EQ(static_cast<uint32_t>(io_->zrioeWrite(nullptr, "x", 1, 0, 0, &written)), 0x80BFE80Eu);
  EXPECT_EQ(static_cast<uint32_t>(io_->zrioeClose(nullptr)), 0x80BFE80Eu);
}

TEST_F(Zrioe_Test, InfoGivesTheSizeOfFilesOnly) {
  write_file("f", "12345");
  fs::create_directory(dir_ / "d");
  ZRHandle* h = zr::host::handle();
  unsigned char attributes[24] = {};
  ZRPool* pool = h->zrPoolCreate(h, attributes, nullptr, "info");
  // Runs the same checks with a pool passed in and with none, as the pool is optional.
  for (ZRPool* p : {pool, static_cast<ZRPool*>(nullptr)}) {
    // One work record serves the three calls of a round; each info is released before the next
    // call uses the record again.
    ZRIOEInfoWork work{};
    ZRStatus status = -1;
    auto w = wide("f");
    ZRIOEInfo* info = io_->zrioeInfo(ext_, p, w.data(), len(w), &status, &work);
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(status, ZR_OK);
    // bytes holds the room in size, 8 for an int64_t. The name length is in bytes as well:
    // FILESIZE is 8 characters of 2 bytes, hence 16, unlike the path lengths, which count
    // characters.
    int64_t size = 0, bytes = 8;
    EXPECT_EQ(io_->zrioeInfoGetAttribute(info, u"FILESIZE", 16, &size, &bytes), ZR_OK);
    EXPECT_EQ(size, 5);
    io_->zrioeInfoRelease(info);

    w = wide("d");
    info = io_->zrioeInfo(ext_, p, w.data(), len(w), &status, &work);
    ASSERT_NE(info, nullptr);
    // A directory still has an info; it is just the size attribute that is not found.
    EXPECT_EQ(io_->zrioeInfoGetAttribute(info, u"FILESIZE", 16, &size, &bytes), ZR_E_NOTFOUND);
    io_->zrioeInfoRelease(info);

    w = wide("none");
    // Nothing is returned for a missing path, so there is nothing to release.
    EXPECT_EQ(io_->zrioeInfo(ext_, p, w.data(), len(w), &status, &work), nullptr);
    EXPECT_EQ(static_cast<uint32_t>(status), 0x80BFE801u);
  }
  // Destroyed after the loop, when the infos made with it have been released.
  h->zrPoolDestroy(pool);
}

TEST_F(Zrioe_Test, MembersComeSortedWithTheirTypes) {
  fs::create_directory(dir_ / "list");
  fs::create_directory(dir_ / "list/b_dir");
  std::ofstream(dir_ / "list/a_file") << "";
  // These bytes are "été" in UTF-8. The name must come back as UTF-16 and sort after the ASCII
  // names.
  std::ofstream(dir_ / "list/\xC3\xA9t\xC3\xA9") << "";
  ASSERT_EQ(mkfifo((dir_ / "list/c_pipe").c_str(), 0600), 0);
  auto w = wide("list");
  int64_t count = -1;
  ZRStatus status = -1;
  ZRIOEMembers* members =
      io_->zrioeOpenMembers(ext_, w.data(), len(w), 0, ZRIOE_MEMBERS_ALL, &count, &status, 0);
  ASSERT_NE(members, nullptr);
  EXPECT_EQ(status, ZR_OK);
  // Two files, a directory and a pipe; the "." and ".." entries are not counted.
  EXPECT_EQ(count, 4);
  std::vector<std::pair<std::u16string, int32_t>> seen;
  while (ZRIOEMember* m = io_->zrioeNextMember(members, ZRIOE_MEMBER_INFO, 0, 0)) {
    // The name is copied with its explicit length before the member is released on the next line,
    // so the list does not depend on the member's memory.
    seen.emplace_back(std::u16string(m->info->membername, m->info->membernameL), m->info->filetype);
    io_->zrioeReleaseMember(members, m);
  }
  EXPECT_EQ(io_->zrioeCloseMembers(members), ZR_OK);
  using Seen = std::vector<std::pair<std::u16string, int32_t>>;
  // Comparing whole vectors checks the order too, although the entries were created in a different
  // one.
  EXPECT_EQ(seen, (Seen{{u"a_file", ZRIOEInfoFileIsFile},
                        {u"b_dir", ZRIOEInfoFileIsDir},
                        {u"c_pipe", ZRIOEInfoFileIsOther},
                        {u"\u00E9t\u00E9", ZRIOEInfoFileIsFile}}));

  // A missing path and a file in place of a folder both give no list, but with different statuses.
  for (const char* p : {"none", "list/a_file"}) {
    w = wide(p);
    EXPECT_EQ(
        io_->zrioeOpenMembers(ext_, w.data(), len(w), 0, ZRIOE_MEMBERS_ALL, &count, &status, 0),
        nullptr);
    EXPECT_EQ(static_cast<uint32_t>(status), std::string(p) == "none" ? 0x80BFE801u : 0x80BFE816u)
        << p;
  }
}

TEST_F(Zrioe_Test, InjectedFailureHitsOnlyTheNextCallOfItsOperation) {
  write_file("f", "x");
  // Failures for the same operation queue up: the first remove gets 0x80BFE809, the second
  // 0x80BFE803, and the third really removes the file.
  zr::host::fail_next_zrioe("zrioeRemove", static_cast<ZRStatus>(0x80BFE809));
  zr::host::fail_next_zrioe("zrioeRemove", static_cast<ZRStatus>(0x80BFE803));
  EXPECT_EQ(exists("f"), 0u);  // another operation is not affected
  EXPECT_EQ(remove("f"), 0x80BFE809u);
  EXPECT_EQ(remove("f"), 0x80BFE803u);
  EXPECT_TRUE(fs::exists(dir_ / "f"));  // a failed call does nothing
  EXPECT_EQ(remove("f"), 0u);
  EXPECT_FALSE(fs::exists(dir_ / "f"));

  zr::host::fail_next_zrioe("zrioeOpen", static_cast<ZRStatus>(0x80BFE82B));
  uint32_t status = 0;
  EXPECT_EQ(open("o", write_parms(), &status), nullptr);
  EXPECT_EQ(status, 0x80BFE82Bu);
  // An injected open failure must not leave an empty file behind.
  EXPECT_FALSE(fs::exists(dir_ / "o"));

  // Queued and cleared at once, so the copy below must succeed. It also creates the "t" that the
  // rename is tried on.
  zr::host::fail_next_zrioe("zrioeCopy", static_cast<ZRStatus>(0x80BFE817));
  zr::host::clear_zrioe_failures();
  write_file("s", "s");
  EXPECT_EQ(copy("s", "t"), 0u);

  // A failed rename leaves both files as they were.
  zr::host::fail_next_zrioe("zrioeRename", static_cast<ZRStatus>(0x80BFE807));
  EXPECT_EQ(copy("s", "u"), 0u);  // another operation is not affected
  EXPECT_EQ(rename("s", "t"), 0x80BFE807u);
  EXPECT_TRUE(fs::exists(dir_ / "s"));
  EXPECT_TRUE(fs::exists(dir_ / "t"));
  // The failure was used up by the call before, so the same rename now goes through and replaces
  // "t".
  EXPECT_EQ(rename("s", "t"), 0u);
  EXPECT_FALSE(fs::exists(dir_ / "s"));
}

}  // namespace
