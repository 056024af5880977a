// The work array of a test.
//
// Work reserves a work array of the given number of words (a failed
// reservation fails the test) and releases it when it ends.
// set_up_books opens the data management in all of a work array with a
// slot for each of the program's 50 array names and the three book-keeping
// arrays, and declares the names, as opening does before it merges a
// file's key records; BookedWork is a Work set up that way.
#pragma once

#include <cstdint>

#include <gtest/gtest.h>

#include "dms/dms.h"
#include "platform/workarray.h"
#include "resultsdb/access.h"
#include "resultsdb/array_names.h"
#include "resultsdb/booking.h"
#include "resultsdb/opening.h"

namespace keldar::testsupport {

class Work {
 public:
  explicit Work(std::int64_t words) {
    if (!plat::reserve_work_array(words, w)) ADD_FAILURE() << "no work array of " << words;
  }
  ~Work() { plat::release_work_array(w); }
  Work(const Work&) = delete;
  Work& operator=(const Work&) = delete;

  plat::WorkArray w;
};

// Messages of the set-up go to unit `lu`.
inline void set_up_books(plat::WorkArray& w, int lu) {
  std::int32_t ierr = 0;
  dms::DMSOPN(w, w.nwiwa, -(50 + 3), 0, lu, ierr);
  ASSERT_EQ(ierr, 0) << "data management set-up";
  rdb::ARINIT(w, rdb::kArrayNames, 8, 50, 0, lu, ierr);
  ASSERT_EQ(ierr, 0) << "book-keeping set-up";
}

class BookedWork : public Work {
 public:
  BookedWork(std::int64_t words, int lu) : Work(words) { set_up_books(w, lu); }
};

}  // namespace keldar::testsupport
