// Files replaced whole: written under a temporary name beside the file they replace and put in
// its place by one rename, so readers see the old file or the whole new one and a failure
// leaves the old one as it was. Table files and the CSV files of zr export are written so.
#ifndef ZR_ZREDCM_FILE_REPLACE_H
#define ZR_ZREDCM_FILE_REPLACE_H

#include <string>

namespace zr::zredcm {

// A new file gets the mode the user's umask gives new files; a replaced file keeps its mode; a
// symbolic link is written through to the file it names. The temporary file is locked while it
// is written, and one left by a process that was killed is removed by the next replacement of
// the same file.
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

// Makes SIGINT and SIGTERM remove the temporary files being written before the program ends
// as the signal would end it. For programs (zr import, zr export), not for the engine.
void remove_temporary_files_on_interrupt();

}  // namespace zr::zredcm

#endif
