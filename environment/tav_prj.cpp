/*
 * Reads a project definition file into the process-wide record TAVprj_def and answers questions
 * about its schema, password and type. TAVload_prj_def fetches a copy of the installed products
 * and passes it to load, which finds the file through the environment, lets read_definition fill
 * the record line by line, and then sorts the products and checks what is required. The project
 * type is a stored result, so TAVupdate_prj_type has to run after a schema name changes. The
 * password is kept whole in a string of its own and, if it fits, in the record too;
 * TAVprj_set_password updates both. TAVprj_forget releases everything and returns to the empty
 * state.
 */
#include "environment/tav_prj.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "environment/tav_text.h"
#include "platform/env.h"
#include "platform/file_io.h"
#include "platform/fs.h"
#include "report/tav_alloc.h"
#include "report/tav_codes.h"
#include "report/tav_msg.h"

TAVproject TAVprj_def{};

namespace {

// A longer line arrives in pieces, and each piece is tested for a key as if it were a line; in the
// notes the pieces are joined again by append_text.
constexpr int kLineBuffer = 1000;
// Room for a canonical path; what the project directory may hold is checked after.
constexpr std::size_t kNormalizedBuffer = 1000;

// Changed only by TAVupdate_prj_type and TAVprj_forget; TAVget_prj_type just reads it.
std::int32_t g_prj_type = kTavPrjTypeNone;

// The current password whole: the record's 33-byte field cannot hold every
// password a server role may have.
std::string& whole_password() {
  static std::string* password = new std::string;  // outlives every exit handler
  return *password;
}

// Tells read_definition where a line without a key belongs; under none such a line is ignored.
enum class Section { none, notes, products };

// A failure that clears TAVPRJFILE and ACTIVEPROJECT.
std::uint32_t fail_clearing(std::uint32_t st) {
  // With both variables gone, a later load stops in definition_path with TAV_NO_PROJECT_ENV until
  // one of them is set again.
  platform::unset_env("TAVPRJFILE");
  platform::unset_env("ACTIVEPROJECT");
  return st;
}

std::string trimmed(const char* text) {
  std::vector<char> buf(text, text + std::strlen(text));
  buf.push_back('\0');
  TAVmbs_trim(buf.data());
  return std::string(buf.data());
}

bool starts_with_key(const char* line, const char* key) {
  return TAVmbs_compare_prefix(line, key, std::strlen(key)) == 0;
}

// Replaces an owned text; an empty value leaves it absent. False when out of memory.
bool set_text(char*& field, const std::string& value) {
  // The old text goes first, so a key that occurs twice in the file leaves its last value.
  TAVfree(field);
  field = nullptr;
  if (value.empty()) return true;
  field = TAVdup_text(value.c_str());
  return field != nullptr;
}

// Builds a new block of both lengths plus one zeroed byte for the terminator: 3 bytes held and 4
// added take 8. The old block is freed only after the copy, so running out of memory keeps the
// notes gathered so far.
bool append_text(char*& field, const char* more) {
  std::size_t old_len = field ? std::strlen(field) : 0;
  std::size_t add = std::strlen(more);
  auto* grown = static_cast<char*>(TAVcalloc(old_len + add + 1, 1));
  if (grown == nullptr) return false;
  if (field != nullptr) std::memcpy(grown, field, old_len);
  std::memcpy(grown + old_len, more, add);
  TAVfree(field);
  field = grown;
  return true;
}

// Pointer and count are reset together, so the list can be released again or refilled straight
// away.
void release_uninstalled() {
  for (std::int32_t i = 0; i < TAVprj_def.uninstalled_count; ++i) TAVfree(TAVprj_def.uninstalled[i]);
  TAVfree(TAVprj_def.uninstalled);
  TAVprj_def.uninstalled = nullptr;
  TAVprj_def.uninstalled_count = 0;
}

void release_products() {
  TAVfree_prds(TAVprj_def.products, TAVprj_def.product_count);
  TAVprj_def.products = nullptr;
  TAVprj_def.product_count = 0;
}

// Releases the texts of the records in use but keeps the array (PRODUCTS: met again).
void empty_products() {
  // load allocates the array once, before the file is read, and add_product_entry writes into it
  // without allocating. Releasing it here would leave the next entries nowhere to go.
  for (std::int32_t i = 0; i < TAVprj_def.product_count; ++i) {
    TAVprd_def& r = TAVprj_def.products[i];
    TAVfree(r.title);
    TAVfree(r.version);
    TAVfree(r.prefix);
    r = TAVprd_def{};
  }
  TAVprj_def.product_count = 0;
}

// The result describes the project's version relative to the installed one. A version with a dot
// ranks below one without: project "8.1" against installed "0900" is older, and the reverse is
// newer. Only when both or neither have a dot does the text comparison decide.
std::uint8_t version_flag(const char* project, const char* installed) {
  const bool p_dotted = std::strchr(project, '.') != nullptr;
  const bool i_dotted = std::strchr(installed, '.') != nullptr;
  if (p_dotted && !i_dotted) return kTavVersionOlder;
  if (!p_dotted && i_dotted) return kTavVersionNewer;
  int c = TAVmbs_compare(project, installed);
  if (c == 0) return kTavVersionSame;
  return c < 0 ? kTavVersionOlder : kTavVersionNewer;
}

// Grows the list by one place. Both allocations are made before the list is touched, so a failure
// leaves it as it was.
bool add_uninstalled(const std::string& entry) {
  auto** grown = static_cast<char**>(
      TAVcalloc(static_cast<std::size_t>(TAVprj_def.uninstalled_count) + 1, sizeof(char*)));
  char* copy = TAVdup_text(entry.c_str());
  if (grown == nullptr || copy == nullptr) {
    TAVfree(grown);
    TAVfree(copy);
    return false;
  }
  // Only the pointers move to the new array; the texts keep their place, which is why the old
  // array alone is freed.
  for (std::int32_t i = 0; i < TAVprj_def.uninstalled_count; ++i) grown[i] = TAVprj_def.uninstalled[i];
  grown[TAVprj_def.uninstalled_count] = copy;
  TAVfree(TAVprj_def.uninstalled);
  TAVprj_def.uninstalled = grown;
  ++TAVprj_def.uninstalled_count;
  return true;
}

// One line of the PRODUCTS: section. False when out of memory.
bool add_product_entry(const char* line, const TAVprd_def* installed, std::int32_t installed_count) {
  // The first word is the name and all the rest is the version: "abc 8.1" gives "abc" and "8.1". A
  // name standing alone gives an empty version, which is stored as an empty string.
  const std::string entry = trimmed(line);
  if (entry.empty()) return true;
  std::size_t name_len = 0;
  const char* word = TAVmbs_word(entry.c_str(), &name_len);
  const std::string name(word, name_len);
  const std::string version = trimmed(word + name_len);

  const TAVprd_def* match = nullptr;
  for (std::int32_t i = 0; i < installed_count && match == nullptr; ++i)
    if (TAVmbs_compare(installed[i].name, name.c_str()) == 0) match = &installed[i];
  // The whole entry is kept, version included, since there is no installed record to take details
  // from.
  if (match == nullptr) return add_uninstalled(entry);
  // The first entry for a product counts; a repeated one is passed over without an error.
  for (std::int32_t i = 0; i < TAVprj_def.product_count; ++i)
    if (TAVmbs_compare(TAVprj_def.products[i].name, name.c_str()) == 0) return true;
  // The array has room for every installed product and each occurs once.
  if (TAVprj_def.product_count >= installed_count) return true;

  // Number, name, directory, title and prefix come from the installed product, the version from
  // the project file. The record joins the array only once all its texts exist, so a failure
  // leaves no half-filled entry there.
  TAVprd_def rec{};
  rec.number = match->number;
  std::memcpy(rec.name, match->name, sizeof rec.name);
  std::memcpy(rec.directory, match->directory, sizeof rec.directory);
  rec.title = TAVdup_text(match->title);
  rec.version = TAVdup_text(version.c_str());
  rec.prefix = TAVdup_text(match->prefix);
  if (rec.title == nullptr || rec.version == nullptr || rec.prefix == nullptr) {
    TAVfree(rec.title);
    TAVfree(rec.version);
    TAVfree(rec.prefix);
    return false;
  }
  rec.version_flag = version_flag(rec.version, match->version);
  TAVprj_def.products[TAVprj_def.product_count++] = rec;
  return true;
}

// The PROJECT DIRECTORY: value. Returns TAV_SUCCESS or the failure (reported).
std::uint32_t set_project_directory(const std::string& value) {
  if (value.size() > static_cast<std::size_t>(kTavProjectDirMax)) {
    TAVmsg_report(TAV_BAD_PROJECT_DIRECTORY, "%s", value.c_str());
    return TAV_BAD_PROJECT_DIRECTORY;
  }
  std::vector<char> normalized(kNormalizedBuffer, '\0');
  std::uint32_t st = TAV_SUCCESS;
  // There is no normalized path to show at this point, so the message carries the value as written
  // in the file.
  if (TAVnormalize_path(value.c_str(), normalized.data(), normalized.size(), &st) == nullptr) {
    TAVmsg_report(TAV_BAD_PROJECT_DIRECTORY, "%s", value.c_str());
    return TAV_BAD_PROJECT_DIRECTORY;
  }
  const std::string path(normalized.data());
  // Variable expansion can lengthen the value past what the record holds.
  if (path.size() > static_cast<std::size_t>(kTavProjectDirMax) || !platform::file_exists(path)) {
    TAVmsg_report(TAV_BAD_PROJECT_DIRECTORY, "%s", path.c_str());
    return TAV_BAD_PROJECT_DIRECTORY;
  }
  std::memcpy(TAVprj_def.project_directory, path.c_str(), path.size() + 1);
  // The directory named in the file replaces the ACTIVEPROJECT the process started with, also when
  // TAVPRJFILE led to the file.
  if (!path.empty() && !platform::set_env("ACTIVEPROJECT", path)) {
    TAVmsg_report(TAV_SETENV_FAILED, "%s", "ACTIVEPROJECT");
    return TAV_SETENV_FAILED;
  }
  return TAV_SUCCESS;
}

// Reads the definition file's lines. Returns TAV_SUCCESS or the failure (reported).
std::uint32_t read_definition(std::FILE* file, const TAVprd_def* installed, std::int32_t installed_count) {
  // A key's position here is its case number in the switch below, and the search loop's bound of
  // 10 is the length of this list; a new key has to change all three.
  static const char* const kKeys[] = {"SCHEMA:",      "ADMIN:",       "CREATION DATE:",
                                      "CREATED BY:",  "MODIFICATION DATE:", "MODIFIED BY:",
                                      "NETWORK NODE NAME:", "NOTES:", "PROJECT DIRECTORY:",
                                      "PRODUCTS:"};
  char buf[kLineBuffer];
  Section section = Section::none;
  while (platform::file_read_line(buf, sizeof buf, file) != nullptr) {
    int key = -1;
    for (int k = 0; k < 10 && key < 0; ++k)
      if (starts_with_key(buf, kKeys[k])) key = k;
    // A line without a key continues the open section. The raw buffer goes to the notes, while
    // add_product_entry trims its own copy.
    if (key < 0) {
      bool ok = true;
      if (section == Section::notes) ok = append_text(TAVprj_def.notes, buf);
      else if (section == Section::products) ok = add_product_entry(buf, installed, installed_count);
      if (!ok) {
        TAVmsg_report(TAV_NO_MEMORY, "");
        return TAV_NO_MEMORY;
      }
      continue;
    }
    // Any key ends the open section, so a line in the notes that begins with "ADMIN:" is read as a
    // key and closes them.
    section = Section::none;
    // "SCHEMA:" is 7 bytes long, so "SCHEMA: demo" leaves " demo", trimmed to "demo".
    const std::string value = trimmed(buf + std::strlen(kKeys[key]));
    bool ok = true;
    switch (key) {
      case 0:
      case 1: {
        // A name that is too long stops the load instead of being cut, because a cut name would be
        // the name of another schema.
        if (value.size() > static_cast<std::size_t>(kTavSchemaNameMax)) {
          std::uint32_t st = key == 0 ? TAV_SCHEMA_NAME_TOO_LONG : TAV_ADMIN_NAME_TOO_LONG;
          TAVmsg_report(st, "");
          return st;
        }
        char* field = key == 0 ? TAVprj_def.schema : TAVprj_def.admin_schema;
        std::memcpy(field, value.c_str(), value.size() + 1);
        break;
      }
      case 2: ok = set_text(TAVprj_def.creation_date, value); break;
      case 3: ok = set_text(TAVprj_def.created_by, value); break;
      case 4: ok = set_text(TAVprj_def.modification_date, value); break;
      case 5: ok = set_text(TAVprj_def.modified_by, value); break;
      case 6: ok = set_text(TAVprj_def.network_node_name, value); break;
      case 7:
        // Notes are collected from the following lines; a second NOTES: key drops the earlier ones
        // and starts again.
        TAVfree(TAVprj_def.notes);
        TAVprj_def.notes = nullptr;
        section = Section::notes;
        break;
      case 8: {
        std::uint32_t st = set_project_directory(value);
        if (st != TAV_SUCCESS) return st;
        break;
      }
      case 9:
        // A second PRODUCTS: key starts both lists afresh, the installed and the uninstalled
        // entries.
        empty_products();
        release_uninstalled();
        section = Section::products;
        break;
      default: break;
    }
    if (!ok) {
      TAVmsg_report(TAV_NO_MEMORY, "");
      return TAV_NO_MEMORY;
    }
  }
  return TAV_SUCCESS;
}

// The definition file's path. Returns TAV_SUCCESS or the failure (reported,
// with the environment already adjusted).
std::uint32_t definition_path(std::string& path) {
  // TAVPRJFILE takes precedence; ACTIVEPROJECT is then not looked at here.
  if (auto v = platform::get_env("TAVPRJFILE"); v && !v->empty()) {
    path = *v;
    return TAV_SUCCESS;
  }
  auto active = platform::get_env("ACTIVEPROJECT");
  if (!active || active->empty()) {
    TAVmsg_report(TAV_NO_PROJECT_ENV, "");
    return TAV_NO_PROJECT_ENV;
  }
  // One trailing separator is taken off so that the suffix follows the directory's name directly,
  // and the shortened value is stored back for later readers of the variable.
  std::string dir = *active;
  const char* last_sep = TAVmbs_find_last_char(dir.c_str(), platform::kPathSeparator);
  if (last_sep != nullptr && last_sep == dir.c_str() + dir.size() - 1) {
    dir.pop_back();
    if (!platform::set_env("ACTIVEPROJECT", dir)) {
      platform::unset_env("ACTIVEPROJECT");
      TAVmsg_report(TAV_SETENV_FAILED, "%s", "ACTIVEPROJECT");
      return TAV_SETENV_FAILED;
    }
  }
  // The suffix is a message text, so without TAVPRJFILE the message files have to be open before a
  // project can be loaded.
  char* suffix = TAVmsg_text(TAV_PROJECT_FILE_SUFFIX, "");
  if (suffix == nullptr) {
    TAVmsg_report(TAV_NO_MESSAGE_TEXT, "");
    return TAV_NO_MESSAGE_TEXT;
  }
  path = dir + suffix;
  TAVfree(suffix);
  // Storing the built path makes the next load take it directly from TAVPRJFILE.
  if (!platform::set_env("TAVPRJFILE", path)) {
    platform::unset_env("ACTIVEPROJECT");
    TAVmsg_report(TAV_SETENV_FAILED, "%s", "TAVPRJFILE");
    return TAV_SETENV_FAILED;
  }
  return TAV_SUCCESS;
}

std::uint32_t load(const TAVprd_def* installed, std::int32_t installed_count) {
  release_products();
  // Room for every installed product is the most that can be needed, as each is entered once. With
  // none installed there is no array, and every entry goes to the uninstalled list.
  if (installed_count > 0) {
    TAVprj_def.products =
        static_cast<TAVprd_def*>(TAVcalloc(static_cast<std::size_t>(installed_count), sizeof(TAVprd_def)));
    if (TAVprj_def.products == nullptr) {
      TAVmsg_report(TAV_NO_MEMORY, "");
      return TAV_NO_MEMORY;
    }
  }

  std::string path;
  // Returned without fail_clearing, since definition_path has already dealt with the variables
  // itself.
  if (std::uint32_t st = definition_path(path); st != TAV_SUCCESS) return st;

  platform::FilePtr file = platform::file_open(path, "r");
  if (!file) {
    TAVmsg_report(TAV_FILE_OPEN_FAILED, "%s", path.c_str());
    return fail_clearing(TAV_FILE_OPEN_FAILED);
  }
  if (std::uint32_t st = read_definition(file.get(), installed, installed_count); st != TAV_SUCCESS)
    return fail_clearing(st);
  if (platform::file_error(file.get())) {  // a definition read only in part is not used
    TAVmsg_report(TAV_FILE_OPEN_FAILED, "%s", path.c_str());
    return fail_clearing(TAV_FILE_OPEN_FAILED);
  }
  file.reset();

  // Without installed products the pointer is null and the count 0, which is an empty range and
  // sorts nothing.
  std::stable_sort(TAVprj_def.products, TAVprj_def.products + TAVprj_def.product_count,
                   [](const TAVprd_def& a, const TAVprd_def& b) { return a.number < b.number; });
  // Both schema names are final once the file is read. The type is set before the checks below, so
  // it is also current when they fail.
  TAVupdate_prj_type();

  // A file without a project directory falls back on ACTIVEPROJECT. That can be unset when
  // TAVPRJFILE alone pointed to the file, and then the load fails.
  if (TAVprj_def.project_directory[0] == '\0') {
    auto active = platform::get_env("ACTIVEPROJECT");
    if (!active || active->empty()) {
      TAVmsg_report(TAV_NO_PROJECT_DIRECTORY, "");
      return fail_clearing(TAV_NO_PROJECT_DIRECTORY);
    }
    if (active->size() > static_cast<std::size_t>(kTavProjectDirMax)) {
      TAVmsg_report(TAV_BAD_PROJECT_DIRECTORY, "%s", active->c_str());
      return fail_clearing(TAV_BAD_PROJECT_DIRECTORY);
    }
    std::memcpy(TAVprj_def.project_directory, active->c_str(), active->size() + 1);
  }

  // This failure leaves TAVPRJFILE and ACTIVEPROJECT as they are, unlike those above.
  if (TAVprj_def.schema[0] == '\0') {
    TAVmsg_report(TAV_NO_SCHEMA, "");
    return TAV_NO_SCHEMA;
  }

  // A password in the environment replaces one set earlier; without one, the earlier password
  // stays.
  if (auto pwd = platform::get_env("SCHEMAPWD"); pwd && !pwd->empty()) TAVprj_set_password(*pwd);
  return TAV_SUCCESS;
}

}  // namespace

void TAVprj_forget() {
  release_products();
  release_uninstalled();
  // The texts must be freed before the record is overwritten below, because it holds the only
  // pointers to them.
  for (char** field : {&TAVprj_def.creation_date, &TAVprj_def.created_by, &TAVprj_def.modification_date,
                       &TAVprj_def.modified_by, &TAVprj_def.network_node_name, &TAVprj_def.notes}) {
    TAVfree(*field);
  }
  TAVprj_def = TAVproject{};
  whole_password().clear();
  g_prj_type = kTavPrjTypeNone;
}

void TAVupdate_prj_type() {
  // One missing name is enough for incomplete. The comparison is byte by byte, so "DEMO" and
  // "demo" count as separate schemas.
  if (TAVprj_def.schema[0] == '\0' || TAVprj_def.admin_schema[0] == '\0') g_prj_type = kTavPrjTypeIncomplete;
  else if (std::strcmp(TAVprj_def.schema, TAVprj_def.admin_schema) == 0) g_prj_type = kTavPrjTypeSingle;
  else g_prj_type = kTavPrjTypeSeparate;
}

// Gives the stored type without working it out again; before a load it is kTavPrjTypeNone.
std::uint32_t TAVget_prj_type(std::int32_t* type, std::uint32_t* status) {
  std::uint32_t st = TAV_SUCCESS;
  if (type == nullptr) {
    st = TAV_NULL_ARGUMENT;
    TAVmsg_report(st, "%d%s", 1, "TAVget_prj_type");
  } else {
    *type = g_prj_type;
  }
  if (status != nullptr) *status = st;
  return st;
}

std::uint32_t TAVload_prj_def(std::uint32_t* status) {
  TAVprd_def* installed = nullptr;
  std::int32_t count = 0;
  std::uint32_t st = TAV_SUCCESS;
  if (TAVget_all_prds(&installed, &count, &st) != TAV_SUCCESS) {
    // The real cause was reported where it arose. This adds the general message, unless that was
    // the cause itself, which would then appear twice.
    if (st != TAV_PRODUCTS_NOT_LOADED) TAVmsg_report(TAV_PRODUCTS_NOT_LOADED, "");
    st = TAV_PRODUCTS_NOT_LOADED;
  } else {
    st = load(installed, count);
  }
  // load copies what it keeps, so the installed list can go whether or not it succeeded; after a
  // failed fetch it is null and nothing is freed.
  TAVfree_prds(installed, count);
  if (status != nullptr) *status = st;
  return st;
}

// Both buffers need kTavSchemaNameMax + 1 bytes; password may be null when only the name is
// wanted. If the password is too long, name is already filled and password is an empty string.
std::uint32_t TAVget_prj_sch(char* name, char* password, std::uint32_t* status) {
  if (name == nullptr || TAVprj_def.schema[0] == '\0') {
    TAVmsg_report(TAV_NO_SCHEMA, "");
    return TAVgive_status(status, TAV_NO_SCHEMA);
  }
  TAVprj_copy_name(name, TAVprj_def.schema);
  if (password != nullptr) {
    password[0] = '\0';
    const std::string whole = TAVprj_password();
    // A longer password does not fit the caller's field; a cut password is no password.
    if (whole.size() > static_cast<std::size_t>(kTavSchemaNameMax)) {
      TAVmsg_report(TAV_PASSWORD_TOO_LONG, "");
      return TAVgive_status(status, TAV_PASSWORD_TOO_LONG);
    }
    TAVprj_copy_name(password, whole.c_str());
  }
  return TAVgive_status(status, TAV_SUCCESS);
}

std::string TAVprj_password() {
  // SCHEMAPWD is consulted only while no password is held. Once taken it is stored, so later
  // changes to the variable are not seen here until TAVprj_forget or a new load.
  if (whole_password().empty()) {
    if (auto env = platform::get_env("SCHEMAPWD"); env && !env->empty()) TAVprj_set_password(*env);
  }
  return whole_password();
}

void TAVprj_set_password(const std::string& password) {
  whole_password() = password;
  // A password that does not fit leaves the record's field empty, not cut: one of 40 bytes is
  // complete in whole_password and "" in the record.
  const bool fits = password.size() <= static_cast<std::size_t>(kTavSchemaNameMax);
  TAVprj_copy_name(TAVprj_def.password, fits ? password.c_str() : "");
}

// Writes at most kTavSchemaNameMax bytes and a terminator, so field must have room for one more
// than the limit. Longer text is cut, which is why the password callers check the length first.
void TAVprj_copy_name(char* field, const char* text) {
  std::size_t n = std::strlen(text);
  if (n > static_cast<std::size_t>(kTavSchemaNameMax)) n = kTavSchemaNameMax;
  std::memcpy(field, text, n);
  field[n] = '\0';
}
