/*
 * Turns status numbers into message text and sends it to the program's outputs. BL_error is the
 * entry point for the load: it cuts the status to 16 bits, writes a prefix with the caller's
 * label, then picks the text by range. Statuses from 900 to 1024 are looked up in the MicroStation
 * table through BL_ms_error_text, the others in the switch of BL_status_text. The functions keep
 * no state and do not end the program; stopping is left to the caller.
 */
#include "loader/bl_report.h"

#include "platform/text.h"

namespace {

// One status and its text. Code 0 is reserved for the closing row, so a row added after that one
// would never be found.
struct MsErrorRow {
  int code;
  const char* text;
};

// Searched in order; the row with code 0 ends the table.
constexpr MsErrorRow kMsErrors[] = {
    {900, "Nonexistent request"},
    {901, "Invalid graphic group number"},
    {902, "Invalid graphic group code"},
    {903, "GG descriptor > 743 words"},
    {904, "Too few vertices"},
    {905, "Too many vertices"},
    {906, "ECMPLX before BCMPLX"},
    {908, "ECMPLX Illegal element code"},
    {909, "Can't find TCB variable"},
    {911, "File read"},
    {912, "File write"},
    {913, "EDFILL - 1"},
    {914, "EDFILL - 2"},
    {915, "EDFILL - 3"},
    {916, "EDFILL - 4"},
    {917, "3D file, 2D subroutine"},
    {918, "2D file, 3D subroutine"},
    {920, "Illegal terminal number"},
    {921, "Maximum attr linkage"},
    {922, "Second attr linkage"},
    {924, "MicroStation Terminated"},
    {925, "Communication"},
    {926, "Indfpi initialization"},
    {927, "Move request error"},
    {928, "dedfpi"},
    {929, "TCB mapping"},
    {930, "Radix 50 conversion"},
    {931, "Cell library open"},
    {932, "Font Library open"},
    {933, "Element off dgn plane"},
    {934, "Invalid element"},
    {936, "Scanner not loaded"},
    {938, "No cell lib attached"},
    {939, "Cell not found"},
    {940, "Cell nest > 4"},
    {941, "Invalid cell"},
    {942, "Text string too long"},
    {943, "Too many strings in node"},
    {944, "Invalid complex component"},
    {945, "Unclosed complex shape"},
    {948, "Unable to open design file"},
    {949, "Unable to open cell library"},
    {952, "Cant find or read ustation.rsc"},
    {953, "No design file open"},
    {954, "Invalid cell name"},
    {955, "Invalid cell type"},
    {956, "Cell already exists"},
    {957, "3D dgn, 2D file"},
    {958, "Scan error in bldcel"},
    {959, "Path lost to dgn file"},
    {960, "Design file disk is full"},
    {961, "Invalid ustation.rsc file"},
    {962, "No graphics handler loaded"},
    {963, "No input handler loaded"},
    {964, "Invalid output field"},
    {967, "Invalid reference file operation"},
    {970, "Reference file not used"},
    {971, "Out of reference clipping points"},
    {972, "Block operation buffer too large"},
    {973, "Shared memory not open"},
    {974, "Bad File Slot"},
    {975, "Maximum number of shared memory"},
    {976, "Attempt to delete complex element"},
    {977, "Illegal reference file operation"},
    {978, "Insufficient memory"},
    {980, "Text size exceeds maximum"},
    {981, "Bad resource file ustation.rsc"},
    {982, "Could not exec MicroStation"},
    {983, "Timed out waiting for MicroStation"},
    {984, "No fence for fence patterning"},
    {985, "Invalid pattern spacing (zero)"},
    {986, "Attempt to pattern hole"},
    {987, "Invalid type for patterning"},
    {988, "Nonplanar pattern element"},
    {989, "No elements in hilite"},
    {990, "Must initialize dynamics first"},
    {991, "No tutorial active"},
    {992, "User has dynamics off"},
    {993, "No application message queue"},
    {994, "No message queue to database server"},
    {995, "Invalid raster format"},
    {996, "Must call start_raster"},
    {998, "No asynch event pending"},
    {999, "Unexpected asynch event type"},
    {1000, "No asynch event handler"},
    {1001, "Invalid dimension specification"},
    {1002, "Bad screen number"},
    {1003, "Bad format specifiedr"},
    {1004, "Invalid input queue element"},
    {1005, "Command table not found"},
    {1006, "Invalid command table format"},
    {1007, "In asynch handler"},
    {1008, "Cell scale too large"},
    {1009, "Cell size too large"},
    {1010, "Element is not a cell header"},
    {1011, "At end of file"},
    {1012, "File is read-only"},
    {1013, "Can't write element at given position"},
    {1014, "Number of poles must be >= the order"},
    {0, nullptr},
};

}  // namespace

// Gives the text without a line end, which BL_error adds. Status 0 returns an empty string before
// the search, as 0 is the table's end mark and not an error.
std::string BL_ms_error_text(int status) {
  if (status == 0) return {};
  for (const MsErrorRow* row = kMsErrors; row->code != 0; ++row) {
    if (row->code == status) return platform::format("ERROR (%d): %s", status, row->text);
  }
  // Reached for numbers the table leaves out: 907 gives "ERROR (907): Unknown".
  return platform::format("ERROR (%d): %s", status, "Unknown");
}

// These texts carry their own line end, unlike those of BL_ms_error_text, so callers must not add
// another. A status without a case, 0 included, gets the general text.
const char* BL_status_text(int16_t status) {
  switch (status) {
    case 1: return " End of file encountered\n";
    case 2: return "Buffer too small to hold element\n";
    case 3: return "No file opened in call to drfset\n";
    case 4: return "No end of file found (bad element)\n";
    case 5: return "Invalid element\n";
    case 22: return "PROJECTDIR not defined\n";
    case 300: return "Files are linked\n";
    case 301: return "Error reading file\n";
    case 302: return "Error writing file\n";
    case 304: return "OUT OF MEMORY\n";
    default: return "Bulk Loader error\n";
  }
}

// Writes the message in two parts, prefix and text, so nothing else should be printed between
// them. `label` is formatted with %s and must not be null.
void BL_error(int32_t status, const char* label) {
  // Keeps the low 16 bits as a signed number: 65535 becomes -1, and 66437 (65536 + 901) becomes
  // 901. The tests below therefore work on the cut value, not on the status passed in.
  const int16_t s = static_cast<int16_t>(static_cast<uint32_t>(status) & 0xFFFFu);
  // A status of -1 stands without a number, as in "bulkload:  label - "; any other is shown after
  // the label, as in "bulkload:  label:5 - ".
  const std::string prefix = s == -1 ? platform::format("%s:  %s - ", "bulkload", label)
                                     : platform::format("%s:  %s:%d - ", "bulkload", label, s);
  // The prefix goes to error output, the error file and the log before the range is tested, so all
  // three show the label and number for a MicroStation status too.
  TF_print_err(prefix);
  TF_write_error_file(prefix);
  TF_write_log(prefix);

  // The range is wider than the table, whose last code is 1014, so 1015 to 1024 are printed as
  // "Unknown" and do not fall through to BL_status_text.
  if (s >= 900 && s <= 1024) {
    // The MicroStation text goes to standard output only.
    TF_print(BL_ms_error_text(s) + "\n");
    return;
  }
  const std::string text = BL_status_text(s);
  TF_print_err(text);
  TF_write_error_file(text);
  TF_write_log(text);
}
