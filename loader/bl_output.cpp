/*
 * Builds the design files, index and record of one load under temporary names and later renames
 * them into place. BL_store turns each element into bytes gathered in its file's `pending`, and
 * write_pending appends them to the temporary file when a size limit is reached. At the end,
 * BL_finish_outputs adds the markers, BL_write_index and BL_write_record add their files, and
 * BL_check_places must pass before the commit. After it, BL_switch_outputs renames everything;
 * without a commit, BL_discard_outputs deletes the temporaries. The functions share g_bl, whose
 * pending_bytes must stay equal to the sum of all `pending` sizes.
 */
#include "loader/bl_output.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "environment/tav_env.h"
#include "environment/tav_text.h"
#include "ftable/ftable.h"
#include "loader/bl_journal.h"
#include "loader/bl_loads.h"
#include "loader/bl_paths.h"
#include "loader/bl_report.h"
#include "loader/bl_state.h"
#include "platform/file_io.h"
#include "platform/fs.h"
#include "platform/process.h"
#include "platform/text.h"
#include "toolframe/tf_schema.h"

using platform::format;

namespace {

// Gathered bytes of one file are written once they reach this size, and all
// files are written once their sum reaches kPendingAll.
constexpr std::size_t kPendingOne = 256 * 1024;
// This is 64 times kPendingOne. With stores that are `due`, each file stays under 256 KB, so this
// limit is met only when more than 64 files hold bytes; a held batch can reach it with fewer.
constexpr std::size_t kPendingAll = 16 * 1024 * 1024;

// Ends the program from inside the load with exit `code`, after the
// termination clean-up.
BL_outcome stop(int code) { return BL_outcome::end(code, TF_CLEANUP_TERMINATE, 0); }

// Reads a 16-bit word with its low byte first: the bytes 0A 00 give 10. The caller must make sure
// that at + 1 is inside the string. The casts to unsigned char keep bytes of 0x80 and above from
// being sign-extended.
uint16_t word_at(const std::string& s, std::size_t at) {
  return static_cast<uint16_t>(static_cast<unsigned char>(s[at]) | (static_cast<unsigned char>(s[at + 1]) << 8));
}

// The seed's elements without its end marker, read once. False with the
// stream's error indicator (32 for a read error, else 0) and why the bytes
// are no design file when the seed has no end marker or an element cannot be
// read whole.
bool parse_seed(const std::string& bytes, bool read_error, std::string& body, int& error, std::string& why) {
  body.clear();
  std::size_t at = 0;
  // A read error takes precedence over the reason passed in, since a seed cut short by the read
  // would otherwise be reported as malformed.
  auto fail = [&](std::string reason) {
    error = read_error ? 32 : 0;
    why = read_error ? "it could not be read to its end" : std::move(reason);
    return false;
  };
  for (;;) {
    if (bytes.size() - at < 4) {
      // The marker is one word, so it may be the last 2 bytes of the seed, where no room is left
      // for a length word.
      if (bytes.size() - at >= 2 && word_at(bytes, at) == 0xFFFF) return true;
      if (bytes.empty()) return fail("it is empty");
      return fail(format("it ends at byte %zu without the end-of-design-file marker", bytes.size()));
    }
    if (word_at(bytes, at) == 0xFFFF) return true;
    // The second word counts the words after the first two, so an element takes 4 + 2 * words
    // bytes: a count of 10 means 24 bytes, and the next element starts 24 bytes further on.
    const std::size_t words = word_at(bytes, at + 2);
    if (words == 0) return fail(format("the element at byte %zu has a length of 0 words", at));
    // `at` moves only past elements that fit, so it never exceeds the size and the unsigned
    // subtractions here cannot wrap.
    if (bytes.size() - at - 4 < 2 * words)
      return fail(format("the element at byte %zu needs %zu bytes, but only %zu are left in the file", at,
                         4 + 2 * words, bytes.size() - at));
    // The marker is left out of the body, because stored elements must follow the seed's elements
    // directly; BL_finish_outputs adds the marker last.
    body.append(bytes, at, 4 + 2 * words);
    at += 4 + 2 * words;
  }
}

// Appends the bytes to the file; false when any step fails.
// Appends the bytes to the file; false when any step fails, with the system's
// reason of the first failure.
bool append_to(const std::string& path, const std::string& bytes, std::string& reason) {
  // Must run right after the failing call, before another call changes errno. A later failure
  // keeps the first reason.
  auto failed = [&reason] {
    if (reason.empty()) reason = std::strerror(errno);
  };
  platform::FilePtr f = platform::file_open(path, "ab");
  if (!f) {
    failed();
    return false;
  }
  bool ok = platform::file_write(f.get(), bytes);
  if (!ok) failed();
  if (!platform::file_flush(f.get())) {
    failed();
    ok = false;
  }
  // The close is checked even after a failed write, and its own failure counts too, since buffered
  // bytes may reach the disk only at this point.
  if (!platform::file_close(f)) {
    failed();
    ok = false;
  }
  return ok;
}

// Appends one file's gathered bytes to its temporary file and empties the buffer. The bytes are
// dropped and taken off the total even when the append fails, so a second call does not write them
// again; the caller must pass the status on to stop the load.
int write_pending(BL_output_file& out) {
  if (out.pending.empty()) return 0;
  std::string reason;
  const bool ok = append_to(out.temp, out.pending, reason);
  g_bl.pending_bytes -= out.pending.size();
  out.pending.clear();
  // clear() alone would keep the capacity, so many categories could go on holding memory that
  // pending_bytes no longer counts.
  out.pending.shrink_to_fit();
  if (ok) return 0;
  BL_msg(BL_route::alarm,
         format(" ERROR: cannot write output design file <%s>: %s; the load stops and nothing is committed\n",
                out.path.c_str(), reason.c_str()));
  return BL_ST_STORE_WRITE;
}

}  // namespace

namespace {

// Checks the paths, creates `temp` and writes the seed's elements to it. `out` is the final path,
// used for the comparison and the messages. The exit code tells the cause: 34 for the seed, 36 for
// a refused or uncreatable output, 35 for a failed write.
BL_outcome BL_copy_seed(const std::string& seed, const std::string& out, const std::string& temp) {
  std::string bytes;
  bool read_error = false;
  {
    platform::FilePtr s = platform::file_open(seed, "rb");
    if (!s) {
      BL_msg(BL_route::error, format("ERROR: cannot read seed file <%s>\n", seed.c_str()));
      return stop(34);
    }
    char buf[65536];
    std::size_t n;
    while ((n = platform::file_read(s.get(), buf, sizeof buf)) > 0) bytes.append(buf, n);
    read_error = platform::file_error(s.get());
  }
  // The input and the seed are never overwritten, whatever path reaches them.
  for (const std::string* source : {static_cast<const std::string*>(&g_bl_job.design_file), &seed}) {
    if (platform::same_file(*source, out)) {
      BL_msg(BL_route::error, format("ERROR: output design file <%s> is the file <%s> the load reads; nothing is "
                                     "written\n",
                                     out.c_str(), source->c_str()));
      return stop(36);
    }
  }
  platform::FilePtr f = platform::file_create_no_follow(temp);
  if (!f) {
    const std::string reason = std::strerror(errno);
    BL_msg(BL_route::error, format("ERROR: cannot open output design file <%s> for writing\n", out.c_str()));
    BL_msg(BL_route::error, format(" %s: %s\n", out.c_str(), reason.c_str()));
    return stop(36);
  }
  // The seed is parsed for the first output only; later files are written from the body kept in
  // g_bl. The flag is set only after a full parse, so a partly filled body is never used.
  if (!g_bl.seed_read) {
    int error = 0;
    std::string why;
    if (!parse_seed(bytes, read_error, g_bl.seed_body, error, why)) {
      f.reset();
      BL_msg(BL_route::error, format("ERROR in reading seed file.  Error: %d\n", error));
      BL_msg(BL_route::error, format(" The seed file <%s> is not a design file: %s\n", seed.c_str(), why.c_str()));
      return stop(34);
    }
    g_bl.seed_read = true;
  }
  std::string reason;
  bool ok = platform::file_write(f.get(), g_bl.seed_body);
  if (!ok) reason = std::strerror(errno);
  if (!platform::file_flush(f.get())) {
    if (reason.empty()) reason = std::strerror(errno);
    ok = false;
  }
  if (!platform::file_close(f)) {
    if (reason.empty()) reason = std::strerror(errno);
    ok = false;
  }
  if (!ok) {
    // The stream's error indicator: set for every failed write.
    BL_msg(BL_route::error, format("ERROR in writing output dgn file header...   Error: %d\n", 32));
    BL_msg(BL_route::error, format(" %s: %s\n", out.c_str(), reason.c_str()));
    return stop(35);
  }
  return BL_outcome::go_on();
}

}  // namespace

// `path` receives the final name, while the bytes go to the temporary one. The caller must add the
// file to g_bl.outputs itself, as BL_store does.
BL_outcome BL_make_dgn_name(std::string& path, int index) {
  path = BL_output_path(index);
  return BL_copy_seed(g_bl_job.seed_file, path, BL_temp_path(path));
}

// Finds or creates the file, appends the element's bytes to its buffer, then decides whether to
// write. Output file 0 must already be in g_bl.outputs, because a `to_default` store uses position
// 0 without a check.
BL_outcome BL_store(int category_word, const BL_element& ele, bool to_default, BL_writes writes) {
  std::size_t index = 0;
  // A category is one byte, as in the feature table: 260 is category 4, and
  // 256 is category 0, whose file is output file 0.
  const int category = category_word & 0xFF;
  if (!to_default) {
    auto it = g_bl.output_by_category.find(category);
    if (it != g_bl.output_by_category.end()) {
      index = it->second;
    } else {
      std::string path;
      // The file's number is its position in g_bl.outputs: with files 0 to 2 present, the next
      // category gets number 3 and position 3. Entries must therefore not be removed or reordered
      // during a load.
      const int next = static_cast<int>(g_bl.outputs.size());
      const BL_outcome made = BL_make_dgn_name(path, next);
      // The file is registered only once it exists, so a failed creation leaves no entry that
      // later stores would append to.
      if (!made.goes_on()) return made;
      g_bl.outputs.push_back({path, BL_temp_path(path), category, {}});
      index = g_bl.outputs.size() - 1;
      g_bl.output_by_category[category] = index;
    }
  }
  // The reference is taken after the push_back above, which may move the vector's elements and
  // would leave an earlier reference dangling.
  BL_output_file& out = g_bl.outputs[index];
  const std::size_t before = out.pending.size();
  if (BL_ele_has_attr_words(ele)) {
    // The graphic group is cleared in a copy, so the caller's element keeps its own value.
    BL_element copy = ele;
    copy.w[14] = 0;  // graphic group
    BL_element_bytes(copy, out.pending);
  } else {
    BL_element_bytes(ele, out.pending);
  }
  g_bl.pending_bytes += out.pending.size() - before;
  if (writes == BL_writes::held) return BL_outcome::go_on();  // the batch writes them when it is done
  int status = 0;
  if (out.pending.size() >= kPendingOne) status = write_pending(out);
  else if (g_bl.pending_bytes >= kPendingAll) status = BL_flush_outputs();
  return status == 0 ? BL_outcome::go_on() : BL_outcome::report(status);
}

int BL_flush_due_outputs() {
  // The total is tested first, because flushing every file also covers those past their own limit.
  if (g_bl.pending_bytes >= kPendingAll) return BL_flush_outputs();
  for (BL_output_file& out : g_bl.outputs) {
    if (out.pending.size() < kPendingOne) continue;
    if (const int status = write_pending(out); status != 0) return status;
  }
  return 0;
}

// as_read must hold at least as many elements as `work` when `failed` is set, since both are read
// with the same index.
BL_outcome BL_store_comp(std::vector<BL_element>& work, int category, bool failed,
                         const std::vector<BL_element>& as_read, BL_writes writes) {
  for (std::size_t i = 0; i < work.size(); ++i) {
    const BL_outcome stored =
        failed ? BL_store(0, as_read[i], true, writes) : BL_store(category, work[i], false, writes);
    if (!stored.goes_on()) {
      BL_error(BL_ST_FAILED, "BL_store_element");
      return stored;
    }
    // Linkages are removed only after the store, so the stored bytes still contain them while the
    // caller gets the element back without them.
    if (!failed) BL_strip_linkages(work[i]);
  }
  return BL_outcome::go_on();
}

int BL_flush_outputs() {
  for (BL_output_file& out : g_bl.outputs) {
    const int status = write_pending(out);
    if (status != 0) return status;
  }
  return 0;
}

int BL_write_index() {
  // Without an output file no index is made and index_temp stays empty, which makes the check,
  // switch and discard steps pass over it.
  if (g_bl.outputs.empty()) return 0;
  const std::string path = BL_index_path();
  for (const std::string* source : {&g_bl_job.design_file, &g_bl_job.seed_file}) {
    if (platform::same_file(*source, path)) {
      BL_msg(BL_route::error,
             format("ERROR: index file <%s> is the file <%s> the load reads\n", path.c_str(), source->c_str()));
      return -1;
    }
  }
  // The name is kept before the file is created, so BL_discard_outputs can also remove an index
  // that was only partly written.
  g_bl.index_temp = BL_temp_path(path);
  auto fail = [&path](const char* what) {
    const std::string reason = std::strerror(errno);
    BL_error(BL_ST_FAILED, what);
    BL_msg(BL_route::alarm, format(" ERROR: cannot write index file <%s>: %s; the load stops and nothing is committed\n",
                                   path.c_str(), reason.c_str()));
    return -1;
  };
  platform::FilePtr f = platform::file_create_no_follow(g_bl.index_temp);
  if (!f) return fail("error opening index file for write");
  std::string text = "Category Name         Design File Name\n-------------         -----------------\n";
  // Starts at 1 because output file 0 belongs to no single category. The 22-column name field
  // matches the header, where "Category Name" is 13 characters followed by 9 blanks.
  for (std::size_t i = 1; i < g_bl.outputs.size(); ++i) {
    std::string name;
    FT_Get_Cat_Name(name, g_bl.outputs[i].category);
    text += format("%-22s%-30s\n", name.c_str(), g_bl.outputs[i].path.c_str());
  }
  bool ok = platform::file_write(f.get(), text);
  if (!platform::file_flush(f.get())) ok = false;
  if (!platform::file_close(f)) ok = false;
  if (!ok) return fail("error writing index file");
  return 0;
}

// Call it once, after the last store: the marker goes through `pending` and so lands behind the
// elements still gathered there. A second call would add a second marker. A failing file does not
// keep the others from being finished.
int BL_finish_outputs() {
  int first = 0;
  for (BL_output_file& out : g_bl.outputs) {
    out.pending.push_back('\xFF');
    out.pending.push_back('\xFF');
    g_bl.pending_bytes += 2;
    if (!platform::file_exists(out.temp))
      BL_msg(BL_route::plain, format(" Could not put End-of-File marker in design file: <%s>\n", out.path.c_str()));
    const int status = write_pending(out);
    if (status != 0 && first == 0) first = status;
  }
  return first;
}

int BL_write_record() {
  BL_load_record record;
  // The same choice as in BL_output_path, so the record names the prefix the files really carry.
  record.prefix = g_bl.prefix.empty() ? BL_dgn_prefix(g_bl_job.design_file) : g_bl.prefix;
  record.input = g_bl_job.design_file;
  std::string error;
  if (!BL_file_checksum(g_bl_job.design_file, record.size, record.checksum, error)) {
    BL_msg(BL_route::alarm, format(" ERROR: cannot read input design file <%s> again for its checksum: %s; the load "
                                   "stops and nothing is committed\n",
                                   g_bl_job.design_file.c_str(), error.c_str()));
    return BL_ST_STORE_WRITE;
  }
  record.committed = true;
  const std::string path = BL_record_path();
  g_bl.record_temp = BL_temp_path(path);
  platform::FilePtr f = platform::file_create_no_follow(g_bl.record_temp);
  bool ok = f != nullptr && platform::file_write(f.get(), BL_load_record_text(record));
  if (f && !platform::file_flush(f.get())) ok = false;
  if (f && !platform::file_close(f)) ok = false;
  if (ok) {
    // The earlier load's files written again by this load are replaced, not removed.
    std::vector<std::string>& gone = g_bl.gone;
    // A path left in `gone` is deleted after the switch, which would remove the new file just put
    // there. If the earlier load wrote rd0 to rd3 and this one rd0 to rd2, only rd3.dgn remains to
    // be removed.
    for (const BL_output_file& out : g_bl.outputs) gone.erase(std::remove(gone.begin(), gone.end(), out.path), gone.end());
    for (const std::string& p : {BL_index_path(), path}) gone.erase(std::remove(gone.begin(), gone.end(), p), gone.end());
    return 0;
  }
  const std::string reason = std::strerror(errno);
  BL_msg(BL_route::alarm, format(" ERROR: cannot write the load record <%s>: %s; the load stops and nothing is "
                                 "committed\n",
                                 path.c_str(), reason.c_str()));
  return BL_ST_STORE_WRITE;
}

bool BL_outputs_in_hand() {
  return !g_bl.outputs.empty() || !g_bl.index_temp.empty() || !g_bl.record_temp.empty();
}

void BL_discard_outputs() {
  for (const BL_output_file& out : g_bl.outputs) platform::remove_file(out.temp);
  for (std::string* temp : {&g_bl.index_temp, &g_bl.record_temp}) {
    if (!temp->empty()) platform::remove_file(*temp);
    temp->clear();
  }
}

// Runs before the commit, while the load can still be given up; a directory found only during the
// switch would leave committed rows without their file.
int BL_check_places() {
  auto check = [](const std::string& path) {
    if (!platform::is_directory(path)) return true;
    BL_msg(BL_route::alarm,
           format(" ERROR: <%s> is a directory: the output cannot take its place; nothing is committed\n",
                  path.c_str()));
    return false;
  };
  for (const BL_output_file& out : g_bl.outputs)
    if (!check(out.path)) return BL_ST_STORE_WRITE;
  if (!g_bl.index_temp.empty() && !check(BL_index_path())) return BL_ST_STORE_WRITE;
  if (!g_bl.record_temp.empty() && !check(BL_record_path())) return BL_ST_STORE_WRITE;
  return 0;
}

// A failed rename does not stop the others, as the rows are already committed; the first failure
// only sets the status.
int BL_switch_outputs() {
  int first = 0;
  auto put = [&first](const std::string& temp, const std::string& path) {
    if (platform::file_rename(temp, path)) return;
    BL_msg(BL_route::alarm,
           format(" ERROR: the load is committed, but <%s> could not be put in place of <%s>\n", temp.c_str(),
                  path.c_str()));
    if (first == 0) first = BL_ST_STORE_WRITE;
  };
  for (const BL_output_file& out : g_bl.outputs) put(out.temp, out.path);
  if (!g_bl.index_temp.empty()) put(g_bl.index_temp, BL_index_path());
  if (!g_bl.record_temp.empty()) put(g_bl.record_temp, BL_record_path());
  // Emptying the names and the list ends this load's hold on the files, so BL_outputs_in_hand
  // gives false and a later BL_discard_outputs finds nothing to delete.
  g_bl.index_temp.clear();
  g_bl.record_temp.clear();
  g_bl.outputs.clear();
  // Then the earlier load's files this one did not write again.
  if (first == 0 && !BL_remove_gone()) first = BL_ST_STORE_WRITE;
  return first;
}
