// An in-memory machine for the remover's logic: files with attributes and
// links, a registry, initialisation files, scripted message boxes, and a
// record of the program group, delayed deletions and restarts asked for.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "remover/rm_host.h"

namespace rmtest {

// The remover's string table, as remover.rc holds it.
const std::map<unsigned, std::string>& string_table();

struct FakeMachine {
  struct Node {
    std::string path;  // as created
    bool directory = false;
    uint32_t attributes = 0;
    std::string data;
    std::string link_target;  // a link (reparse point) to this path when not empty
  };
  struct Key {
    std::string path;
    std::map<std::string, std::string> values;  // name in lower case -> data
  };
  struct IniSection {
    std::string name;
    std::vector<std::string> lines;
  };

  std::map<std::string, Node> files;        // lower-case path -> node
  std::set<std::string> locked;             // lower-case paths that cannot be deleted (sharing violation)
  std::map<std::string, Key> keys;          // lower-case key path -> key
  std::set<std::string> locked_keys;        // lower-case key paths that cannot be deleted
  std::map<std::string, std::vector<IniSection>> ini;  // lower-case file path -> sections
  std::map<unsigned, std::string> texts = string_table();

  std::deque<remover::Answer> answers;  // answers to the boxes, in order; then Abort
  std::vector<remover::Box> boxes;
  bool admin = true;
  uint32_t write_error = 0;  // returned by write_file when not 0
  uint32_t dde_error = 0;
  std::vector<std::string> groups_deleted;
  std::vector<std::string> marked_for_restart;
  int privilege_requests = 0;
  int restarts = 0;
  int progress_opened = 0;
  std::vector<std::string> touched;  // every path a file operation acted on
  std::string cwd = "C:\\lotmap";
  std::string windows_dir = "C:\\WINDOWS";
  std::string system_dir = "C:\\WINDOWS\\system32";

  // Files and directories (parents are made as needed).
  void add_file(const std::string& path, const std::string& data = "x", uint32_t attributes = 0);
  void add_dir(const std::string& path);
  void add_link(const std::string& path, const std::string& target, bool directory);
  bool exists(const std::string& path) const;
  std::string data(const std::string& path) const;

  void add_key(const std::string& key, const std::map<std::string, std::string>& values = {});
  bool key_exists(const std::string& key) const;

  remover::Host host();

  // The texts of the boxes shown, in order.
  std::vector<std::string> box_texts() const;
};

}  // namespace rmtest
