// Staged tables put into the table files of a folder through SQLite's own transaction: the
// earlier table files and the staged files are attached to one connection, each table's rows
// are replaced (or added to), and one COMMIT makes them all. The files stay where they are, so
// every program that has one open keeps working and sees the new rows at its next read, and a
// kill, a crash or a power cut at any instant leaves what SQLite leaves: hot journals (and a
// super-journal naming them) that the next reader rolls back, so the folder holds all of the
// earlier tables or all of the new ones.
//
// SQLite's limits, which the caller is told of (Commit_Result::partly): a table file another
// program has put in write-ahead log mode commits on its own, and a folder whose full name is
// too long for SQLite to record a commit across files by (its super-journal's name) takes each
// table in a transaction of its own.
#ifndef ZR_ZREDCM_TABLE_COMMIT_H
#define ZR_ZREDCM_TABLE_COMMIT_H

#include <chrono>
#include <string>
#include <vector>

namespace zr::zredcm {

// One table of a commit.
struct Commit_Table {
  std::string table;   // its name, as the writer wrote it ("bid_price")
  std::string staged;  // the staged table file, a name SQLite opens ("/proc/self/fd/N/x.qdxdat")
  std::string file;    // the table file's name in the folder, as the folder spells it
  bool append = false;  // its rows are added to the earlier table's; else they replace them
};

struct Commit_Request {
  int folder_fd = -1;  // the folder of the table files, open
  std::string shown;   // the folder as messages name it; empty: the files' names alone
  // A folder of the caller's own where a file may be made for the commit (the staged tables of
  // a folder with more tables than SQLite attaches at once are gathered there); empty: none.
  std::string staging;
  std::vector<Commit_Table> tables;
  // How long, in all, the commit waits for other programs' locks (SQLite's busy handling,
  // which holds the pending lock while it waits, so that readers coming one after another
  // cannot keep the table files from it), in short tries: one that cannot get a lock lets go of
  // all the commit holds, so that a program waiting in turn for a table it held goes on.
  std::chrono::milliseconds wait{2000};
};

struct Commit_Result {
  // Another program held table `held_table` past the wait; `holder` says who and how, as its
  // locks tell it ("process 4242 is reading it"), or "a program held it" when it let go.
  bool held = false;
  size_t held_table = 0;
  std::string holder;
  bool out_of_memory = false;
  // Some table files took this commit's rows and others did not (SQLite's limits above): the
  // tables that did, by their index, and why they committed apart from the others.
  bool partly = false;
  std::vector<size_t> committed;
  enum class Apart {
    None,
    Log_Table,   // a table file in write-ahead log mode commits on its own
    One_By_One,  // the folder's full name is too long for a commit across files
    Not_Table,   // a file that is no table file is replaced once the others are committed
  };
  Apart apart = Apart::None;
  // Tables whose file could not be read once a commit failed at its end (a rollback that
  // cannot write leaves its journal to the next program that may write the file), by index.
  std::vector<size_t> unknown;
  // Set when the commit holds though a step of it after SQLite's commit point failed (the sync
  // of the folder once the super-journal is removed): what failed. Every table file holds the
  // new rows, as read back from the files.
  std::string warning;
};

// Puts every staged table into its table file of the folder, or none: true once committed.
// A table file that is not there is made first, empty; a regular file under a table's name that
// is no table file (not an SQLite database) takes no part in the transaction and is replaced by
// the staged file once the others are committed (it keeps its mode and, where the process may
// set it, its group). What the caller found under the names (a link, a folder, what is not a
// file beside a table file) it refuses before calling. False with the cause in *error (naming
// the folder as shown) and *result saying what else is known; the earlier tables are as they
// were, but for what result->partly tells. Files made for the commit are gone again.
bool commit_tables(const Commit_Request& request, Commit_Result* result, std::string* error);

// Whether name is SQLite's super-journal of a table file ("<table>.qdxdat-mjXXXXXX9XX"), the
// only super-journals the table files' VFS opens or removes: a hot journal names its
// super-journal by a full name of its own, which is read and removed once rolled back.
bool is_table_super_journal(const char* name);

}  // namespace zr::zredcm

#endif
