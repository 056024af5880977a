// The state behind the file units (units.h), the policy of their outputs
// (output_policy.h) and the console (console.h), and the pieces the three
// sources that implement them share. Only those sources include it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/env.h"
#include "platform/units.h"

namespace keldar::plat::detail {

struct Unit {
  bool open = false;
  bool console = false;  // unit 5 or 6 on the console, or a routed message unit
  int fd = -1;
  std::string name;          // as given (empty for a scratch file)
  std::string full_name;     // for inquiries and the in-use check
  std::string scratch_path;  // set while a scratch file still has to be removed
  Access access = Access::Sequential;
  Form form = Form::Formatted;
  int recl = 0;
  std::int64_t next_rec = 1;

  // Sequential: the file position of the next byte read or written.
  std::int64_t pos = 0;
  // Sequential file still to be emptied before its first write (a file
  // opened UNKNOWN or OLD keeps its contents until something is written).
  bool truncate_on_write = false;
  std::string open_path;  // absolute name, for the removal at close

  std::unique_ptr<char[]> out;  // pending output
  std::size_t out_used = 0;
  int sticky = 0;  // first write error, returned from then on
  // Opened for reading only although it was to be written too: the code
  // every write returns at once (the system's reason, or EBADF).
  int write_refused = 0;

  std::unique_ptr<char[]> in;  // read-ahead of a sequential file
  std::size_t in_pos = 0, in_len = 0;

  std::unique_ptr<unsigned char[]> rec;  // one zero-filled record

  FileId id;              // what the file is, for the checks of outputs
  bool output = false;    // connected New or Unknown: an output of this run
  bool implicit = false;  // fort.N, connected by a write
  bool touched = false;   // created, cut or written since it was connected
  bool failed = false;    // a write or cut failed: bytes of the file are missing
};

struct Table {
  Unit u[kMaxUnit + 1];
  bool reserved[kMaxUnit + 1] = {};       // implicit units (reserve_implicit_unit)
  int implicit_error[kMaxUnit + 1] = {};  // a write that could not connect fort.N
  int log_unit = 0;
  // The outputs of the current operation (begin_output_group): its files
  // by identity and name, closed ones too.
  bool grouping = false;
  struct GroupOutput {
    FileId id;
    std::string name, full_name;
  };
  std::vector<GroupOutput> group;
  // Why the current operation failed (note_failure), and whether that was
  // said on standard error already.
  std::string note;
  bool note_shown = false;
  bool write_failed = false;           // an output (not the log) failed to take its bytes
  std::vector<std::string> removed;    // unfinished outputs removed at a failed close
  std::vector<std::string> unremoved;  // and those that could not be removed
  Table() {
    u[kConsoleIn].open = true;
    u[kConsoleIn].console = true;
    u[kConsoleOut].open = true;
    u[kConsoleOut].console = true;
  }
};

// The units and their policy: one set in each context (context.h).
struct UnitState {
  UnitState();
  ~UnitState();
  Table table;
  ExitHook exit_hook = nullptr;
  bool ending = false;     // the end after an interruption is under way
  bool reporting = false;  // a refusal is being written to the log
  MessageRoute route = MessageRoute::Files;
  std::string program_name = "keldar";
  std::string kept;
};

// The units of the current context, and their table.
UnitState& units();
Table& table();
bool valid_unit(int unit);
// "fort.N", the file of a unit written before it is connected.
std::string fort_name(int unit);
// Leaves the unit unconnected (units 5 and 6: on the console again).
void reset_to_console(Unit& u, int unit);

// Output of a console unit: standard output, or the message route
// (console.cpp).
int console_write(const char* data, std::size_t n);

// The policy of outputs (output_policy.cpp).
void write_failure(Unit& u, int e);
bool remove_output_file(const Unit& u);
bool removable_output(const Unit& u);
void add_name(std::string& list, const std::string& name);
void report_refusal(int unit, const std::string& name, const std::string& why);
std::string same_as_text(const std::string& other, const std::string& name, std::string_view which);
int check_output(const Table& t, int unit, const std::string& path, const Unit& n,
                 std::string& why);
void drop_unfinished_outputs(std::string& removed, std::string& kept);

}  // namespace keldar::plat::detail
