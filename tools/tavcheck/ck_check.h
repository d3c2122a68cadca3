// What tavcheck finds in a project and what it may mend.
//
// The project is read in two halves. The files half needs no database: the
// loads of <project>/dgn (their records and indexes), the output design files
// they own, and what stopped loads leave behind (temporaries, live locks,
// journals). The rows half reads the schema of the open session: mscatalog
// and the feature catalog with the column names of config/bulkload.col, then
// the mslinks of each attribute table with one query per table, and joins
// them with the database linkages of every element the loads wrote (each
// design file read once, to its end marker).
//
// Nothing here prints; each finding says what is wrong, where, and what
// mends it. Only repair() changes anything, and only what is safe: it never
// deletes rows, design files or journals.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "loader/bl_loads.h"

namespace tavck {

enum class Kind {
  unknown_table,       // an attribute-row linkage names an entity no readable table has
  missing_row,         // an attribute-row linkage names an mslink its table does not hold
  unlinked_rows,       // rows of an attribute table no element of any load links to
  shared_row,          // one row linked by elements of two loads
  duplicate_mslink,    // a table holds two rows with one mslink
  low_nextocc,         // mscatalog's nextocc at or below the table's largest mslink
  missing_file,        // an index (or a load's file 0) names a file that is missing or unreadable
  unreadable_index,    // a load's index cannot be read
  unowned_file,        // an output design file no load owns
  shared_file,         // an output design file two loads own
  damaged_file,        // a design file that does not read to its end marker
  leftover_temporary,  // a temporary output of a process that holds no live lock
  dead_lock_file,      // featpost.<process>.lock of a process that is gone
  journal,             // the journal of a load that is not running
};

// The name of a kind as the report and --json give it ("missing-row").
const char* kind_name(Kind kind);

// A run of mslinks, both ends included.
struct Range {
  long long first = 0;
  long long last = 0;
};

// The sorted, distinct values as runs of consecutive numbers.
std::vector<Range> ranges_of(std::vector<long long> values);

// The runs as text: "5-9, 12", at most `most` runs, then "and N more runs".
std::string ranges_text(const std::vector<Range>& ranges, std::size_t most = 8);

struct Finding {
  Kind kind = Kind::missing_file;
  std::string where;           // "dgn/<file>" or a table name
  std::string text;            // what is wrong
  long long count = 0;         // the rows, linkages or files it covers; 0 for one thing
  std::vector<Range> ranges;   // the mslinks it concerns
  std::string advice;          // what mends it when --repair does not
  bool repairable = false;     // --repair mends it
  bool repaired = false;
  std::string repair;          // what --repair did, or why it could not
  // What repair() needs.
  std::string path;            // the file to remove (temporaries, lock files)
  std::string table;           // the table whose nextocc to raise (its name as mscatalog holds it)
  long long largest = 0;       // the largest mslink met
};

// The names of the catalog columns, as featpost reads them from the TESSERA
// directory's config/bulkload.col (nextocc, tablename, mslink, entitynum,
// fcode, in that order); a missing file keeps the defaults.
struct ColumnNames {
  std::string nextocc = "nextocc";
  std::string tablename = "tablename";
  std::string mslink = "mslink";
  std::string entitynum = "entitynum";
  std::string fcode = "fcode";
};

// Reads the column names. False with a message when a name is not a plain
// identifier (it would reach a statement).
bool read_column_names(const std::string& path, ColumnNames& names, std::string& error);

// An output design file of the dgn directory.
struct OutputFile {
  std::string name;  // without directory
  std::string path;
  int owner = -1;    // the load (index into Check::loads) whose elements it holds; -1: no load owns it
};

struct Check {
  std::string project_dir;
  std::string schema;          // the schema's name, for the commands the advice gives
  std::string dgn_dir;
  std::vector<BL_load_info> loads;
  std::vector<OutputFile> outputs;  // the readable ones, each read once by check_rows
  ColumnNames columns;
  std::string mscatalog;       // the project's name of mscatalog
  std::string feature;         // the project's name of the feature catalog
  std::vector<Finding> findings;
  std::vector<std::string> notes;  // what the reader should know that is no finding (a load running now)
  long long files_read = 0;
  long long linkages = 0;
  long long rows = 0;
};

// The files half: loads, their files, leftovers. False with a message when
// the dgn directory cannot be listed (the check cannot run).
bool check_files(Check& check, std::string& error);

// The rows half, on the schema of the open session: reads the catalogs and
// the attribute tables, scans every output design file once and adds the
// findings about linkages, rows, nextocc and damaged files. Runs after
// check_files. False with a message when mscatalog or the feature catalog
// cannot be read (the check cannot run).
bool check_rows(Check& check, std::string& error);

// Mends the repairable findings: removes leftover temporaries and dead lock
// files (each checked again just before: its process must still hold no
// lock), and raises each low nextocc above its table's largest mslink inside
// one write transaction of the open session (the largest mslink read again
// inside it). Marks each finding repaired or says why not.
void repair(Check& check);

// The findings by kind, in kind order.
std::map<Kind, long long> count_by_kind(const std::vector<Finding>& findings);

}  // namespace tavck
