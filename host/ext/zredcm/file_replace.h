// Files replaced whole: written under a temporary name beside the file they replace and put in
// its place by one rename, so readers see the old file or the whole new one and a failure
// leaves the old one as it was. Table files and the CSV files of zr export are written so.
#ifndef ZR_ZREDCM_FILE_REPLACE_H
#define ZR_ZREDCM_FILE_REPLACE_H

#include <signal.h>
#include <sys/types.h>

#include <string>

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
// removed by the next replacement of the same file.
class Replacement_File {
 public:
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
  bool publish(std::string* error);
  void discard();

 private:
  bool fail(const char* doing, int code, std::string* error) const;

  int fd_ = -1;
  int slot_ = -1;  // where an interrupt finds the temporary file
  std::string what_, temp_, final_, shown_;
};

// Makes the signals that end a program and that a terminal, a shell or a pipe sends (SIGHUP,
// SIGINT, SIGQUIT, SIGPIPE, SIGTERM) remove the temporary files being written before the
// program ends as the signal would end it. A signal the program was started to ignore stays
// ignored. For programs (zr import, zr export), not for the engine.
void remove_temporary_files_on_interrupt();

// Holds those signals back while it lives, for a step that must not be cut in two (the earlier
// table's journal and log removed, the new table put in place). Before the step's last act the
// holder asks whether one came (came()), and if so gives the step up, and the signal takes
// effect when the outermost hold ends; once that act is done (done()), a signal that came
// while held is taken as having come after the work, and is dropped: the command has
// succeeded. Holds may nest; the outermost decides.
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

}  // namespace zr::zredcm

#endif
