// The database client loader: finds the installed ZDB client library, loads it
// on first use and binds its function table.
//
// The wrappers of the client interface (ZDBXint_prepare ... ZDBXget_schema_names,
// declared in zdbdld_api.h) are defined by this module: each one first calls
// ZDBdld_is_dload_done and then the library's function. When the library cannot
// be loaded, the wrappers answer with kZdbSqlNotLoaded without calling, and
// ZDBXint_report_error gives the framed text of ZDBdld_framed_text.
//
// Where the library is registered:
//   Windows: HKEY_LOCAL_MACHINE\Software\Corvane\ZDB\<subkey> with the values
//   "Version" ("%d.%d.%d.%d") and "PathName", or the developer override
//   HKEY_LOCAL_MACHINE\SOFTWARE\Corvane\ZDBDEVDIR "PathName"; on Win32s the
//   file ZDB.INI in the Windows directory. The library is <dir>\lib\i9zdb6.dll,
//   or <dir>\zdbapp\lib\nt\i9zdb6.dll from the developer override.
//   POSIX: the same keys in the registry stand-in (platform/registry.h); the
//   library is <dir>/lib/libi9zdb6.so or <dir>/zdbapp/lib/nt/libi9zdb6.so.
//
// Debug log: when the switch file "zdbdld" exists and is not empty, every step
// is written to "zdbdld.out" beside it (created anew, never through a link).
// The directory is c:\tmp\ on Windows and ${XDG_STATE_HOME:-~/.local/state}/tav/
// on POSIX.
#pragma once

#include <cstdint>
#include <string>

#include "database/zdbdld_api.h"
#include "platform/registry.h"

inline constexpr int kZdbdldNoRegistration = static_cast<int>(0x8A94B3EAu);
inline constexpr int kZdbdldNoAcceptableVersion = static_cast<int>(0x8A948172u);
inline constexpr int kZdbdldRegistryReadFailed = 1010;
inline constexpr int kZdbdldDirSize = 256;  // product directory buffer, NUL included

// Error box kinds.
inline constexpr int kZdbdldBoxRegistry = 1;  // text: the required version
inline constexpr int kZdbdldBoxLoad = 2;      // text: the library path
inline constexpr int kZdbdldBoxFunction = 3;  // text: the missing function name

// 0 when the library is loaded and bound; kZdbSqlNotLoaded when it is not and
// will not be in this process.
int ZDBdld_is_dload_done();

// Finds the product directory of the newest acceptable installation.
// zdbdir needs kZdbdldDirSize bytes. 0, kZdbdldNoRegistration or
// kZdbdldNoAcceptableVersion. When no installation is registered at all, a
// client installed beside this program's product (platform::sibling_product_dir,
// lower-case product name, holding lib/ with the library) is taken (0).
int ZDBdld_get_zdbdir(const char* prodname, int vers_maj, int vers_min, int vers_rel, char* zdbdir,
                      int* development);

// ZDBdld_get_zdbdir for the version the loader requires: the installation
// whose library the tools load.
int ZDBdld_get_required_zdbdir(char* zdbdir, int* development);

// 1 Windows 95 family, 2 Win32s, -1 Windows NT 3.10, -2 any other NT (and POSIX).
int ZDBget_platform();

// Reads one value of a key opened for reading. String data is NUL-terminated
// and must fit buffer_size with its NUL. 0, or kZdbdldRegistryReadFailed.
int GetRegKeyValueEx(platform::RegRoot root, const char* key, const char* value_name,
                     uint32_t* type, char* buffer, uint32_t buffer_size);

// Shows the error box of the given kind ("ZDB Error", stop icon, OK).
void ZDBdld_error_msg_box(int kind, const char* text);

// --- pieces exposed for their own tests ---

// The text of the error box of a kind.
std::string ZDBdld_error_text(int kind, const char* text);

// Lines of 79 characters framed in '*', the text wrapped at blanks.
std::string ZDBdld_framed_text(const std::string& text);

// The version choice among installations.
struct ZdbdldInstallation {
  int major = 0;
  int minor = 0;
  int release = 0;
  std::string path;
};
enum class ZdbdldOffer { Ignored, TakenNewMajor, TakenSameMajor };
ZdbdldOffer ZDBdld_offer(ZdbdldInstallation& best, const ZdbdldInstallation& offered,
                         int required_major, int required_minor);

// The directory search as ZDBdld_get_zdbdir does it for a given platform code
// (2 reads ZDB.INI from ini_dir; every other code reads the registry).
int ZDBdld_get_zdbdir_on(int platform_code, const std::string& ini_dir, const char* prodname,
                         int vers_maj, int vers_min, int vers_rel, char* zdbdir, int* development);

// Where the debug switch and log live (with a trailing separator).
std::string ZDBdld_debug_dir();
