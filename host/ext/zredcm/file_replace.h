// Files replaced whole: written under a temporary name beside the file they replace and put in
// its place by one rename, so readers see the old file or the whole new one and a failure
// leaves the old one as it was. Table files and the CSV files of zr export are written so.
#ifndef ZR_ZREDCM_FILE_REPLACE_H
#define ZR_ZREDCM_FILE_REPLACE_H

#include <signal.h>
#include <sys/types.h>

#include <span>
#include <string>
#include <string_view>

namespace zr::zredcm {

// What a kind of file is, in words: "a FIFO", "a socket", "a character device", "a folder".
std::string kind_of_file(mode_t mode);

// What stands under a name a file is to be written to when it is not a regular file, looked at
// by lstat and stat only, so nothing is opened or read: "a FIFO", "a symbolic link to
// '/dev/null', a character device". Empty when nothing stands there, when a regular file does
// (reached through links or not), or when a link leads to nothing yet: the file is then made
// where it leads.
std::string not_a_regular_file(const std::string& target);

// False, with a message naming the file as shown and what stands under target, when that is
// not a regular file a replacement may go over (see not_a_regular_file); what names the kind
// of file in messages ("table file", "file").
bool may_replace(const std::string& target, const std::string& shown, const char* what,
                 std::string* error);

// A new file gets the mode the user's umask gives new files; a replaced file keeps its mode; a
// symbolic link is written through to the file it names. Only a regular file is replaced:
// anything else under the name (a device, a FIFO, a socket, a folder, or a link to one) is
// refused, naming it, when the file is made and again just before it goes in place. The
// temporary file is locked while it is written, and one left by a process that was killed is
// removed by the next replacement of the same file. It is made, and removed on failure or
// interrupt, through the folder it was made in, opened once when it is made: a folder moved
// meanwhile keeps nothing of it.
class Replacement_File {
 public:
  // A check of what stands beside the replaced file, made just before anything there moves;
  // true, with *error set, when it refuses.
  using Refused_Beside = bool (*)(const std::string& final_path, std::string* error);

  Replacement_File() = default;
  ~Replacement_File() { discard(); }
  Replacement_File(const Replacement_File&) = delete;
  Replacement_File& operator=(const Replacement_File&) = delete;

  // Creates the temporary file for target; what names the kind of file in messages ("table
  // file", "file"). False with the reason, naming target, when it cannot be made.
  bool create(const std::string& target, const char* what, std::string* error);
  bool active() const { return fd_ >= 0; }
  int fd() const { return fd_; }
  const std::string& temp_path() const { return temp_; }
  // The file that is replaced: target, or the file a link named target leads to.
  const std::string& final_path() const { return final_; }
  // Writes all of text to the temporary file.
  bool write(const char* text, size_t size, std::string* error);
  // Puts the temporary file in place; on failure it is removed and *error names the target.
  // The file is synced before anything under or beside the replaced file's name changes, and
  // from then on the ending signals are held (Ending_Signals_Held). beside: the suffixes of
  // names that belong to the file (SQLite's journal): each that is there is moved aside just
  // before the rename, put back if the rename fails, and removed once the new file is in place;
  // refused is asked first. A failure leaves the name and what is beside it as they were.
  // over: whether a file that stands under the name is renamed over (a CSV file); a table file
  // only takes a name where nothing stands, as another program may have a table open.
  bool publish(std::string* error, std::span<const std::string_view> beside = {},
               Refused_Beside refused = nullptr, bool over = true);
  // Puts the temporary file in place where nothing stands under the name, as publish does:
  // *placed tells whether it did. Something there now is no failure: the file stays, for the
  // caller to put its rows there another way.
  bool place_where_none(std::string* error, bool* placed);
  // The folder the temporary file is in, held open until it is discarded.
  int folder_fd() const { return folder_fd_; }
  void discard();

 private:
  bool fail(const char* doing, int code, std::string* error) const;
  void close_folder();

  int fd_ = -1;
  int folder_fd_ = -1;
  bool own_folder_ = false;  // false for a folder named by a descriptor this process holds
  int slot_ = -1;            // where an interrupt finds the temporary file
  std::string what_, temp_, temp_name_, final_, shown_;
};

// Makes the signals that end a program and that a terminal, a shell or a pipe sends (SIGHUP,
// SIGINT, SIGQUIT, SIGPIPE, SIGTERM) remove the temporary files being written before the
// program ends as the signal would end it. A signal the program was started to ignore stays
// ignored. For programs (zr import, zr export), not for the engine.
void remove_temporary_files_on_interrupt();

// Holds those signals back while it lives, for a step that must not be cut in two (what is
// beside the earlier table moved aside, the new table put in place). Before the step's first
// change the holder asks whether one came (came()), and if so gives the step up, and the
// signal takes effect when the outermost hold ends; once the step is done (done()), a signal
// that came while held is taken as having come after the work, and is dropped: the command
// has succeeded. Holds may nest; the outermost decides.
class Ending_Signals_Held {
 public:
  Ending_Signals_Held();
  ~Ending_Signals_Held();
  Ending_Signals_Held(const Ending_Signals_Held&) = delete;
  Ending_Signals_Held& operator=(const Ending_Signals_Held&) = delete;

  // Whether one of those signals, not held back before the outermost hold, waits.
  static bool came();
  // The step is done: one that came while held is dropped when the outermost hold ends.
  static void done();

 private:
  sigset_t saved_;
  bool outermost_;
};

// For a command that says what it did (zr import, zr export), around all of its work: from
// the moment a step held by Ending_Signals_Held is done until this ends, those signals stay
// held, and one that came meanwhile is dropped, so that a command whose file is in place says
// so and exits as having succeeded. Until then it holds nothing.
class Ending_Signals_Held_Once_Done {
 public:
  Ending_Signals_Held_Once_Done();
  ~Ending_Signals_Held_Once_Done();
  Ending_Signals_Held_Once_Done(const Ending_Signals_Held_Once_Done&) = delete;
  Ending_Signals_Held_Once_Done& operator=(const Ending_Signals_Held_Once_Done&) = delete;
};

// For a program whose command ends the process (zr import, zr export): from the moment a step
// is done, the signals stay held until the process ends, so that its return and the flush of
// what it said are not cut off either.
void hold_ending_signals_to_exit();

}  // namespace zr::zredcm

#endif
