// The "KELDAR" packs of an opened database: parameters, checks and rows.
#include "resultsdb/packs.h"

#include <cstring>
#include <string_view>

#include "dms/dms.h"
#include "platform/fmt.h"
#include "platform/said.h"
#include "platform/units.h"
#include "raf/raf.h"
#include "resultsdb/access.h"
#include "resultsdb/booking.h"
#include "resultsdb/params.h"
#include "text/banner.h"

namespace keldar::rdb {
namespace {

using std::int32_t;
using std::int64_t;

constexpr std::string_view kBanner = "*** ERROR IN Keldar20   ***";
constexpr float kMinTime = 1.0e-10f;
constexpr int64_t kRecordBytes = 512;  // a results file holds whole records of 512 bytes

void illegal_parameter(int32_t lu, std::string_view name, int64_t value) {
  txt::error_banner(lu, kBanner);
  plat::write(lu, "6X,'ILLEGAL PARAMETER VALUE:',A,I12,/,6X,'LEAVING Keldar20',/,/,/",
              {name, static_cast<long long>(value)});
}

void pack_too_short(int32_t lu, int32_t step, int64_t have, int64_t need) {
  txt::error_banner(lu, kBanner);
  plat::write(lu,
              "6X,'ARRAY KELDAR TOO SHORT FOR STEP',I11,/,6X,'VALUES IN ARRAY        :',I11,"
              "/,6X,'VALUES REQUIRED        :',I11,/,6X,'LEAVING Keldar20',/,/,/",
              {step, static_cast<long long>(have), static_cast<long long>(need)});
}

void not_stored_per_step(int32_t lu) {
  txt::error_banner(lu, kBanner);
  plat::write(lu, "6X,'ARRAY KELDAR IS NOT STORED PER STEP',/,6X,'LEAVING Keldar20',/,/,/");
}

// True when the key record of "KELDAR" gives steps 1 and 2 the same
// PERLOX array number (false when the key cannot be read: the recall
// reports that itself).
bool same_array_every_step(plat::WorkArray& w, int32_t lu) {
  int32_t raf[2] = {0, 0};
  for (int32_t step = 1; step <= 2; ++step) {
    int32_t itype = 0, nwpe = 0, nelem = 0, icode = 0, s1 = 0, s2 = 0, s3 = 0, ireal = 0;
    int32_t flag = 0;
    char store[4], type[2];
    ARKEYS(w, "KELDAR", step, raf[step - 1], itype, nwpe, nelem, icode, s1, s2, s3, ireal, store,
           type, lu, flag);
    if (flag != 0) return false;
  }
  return raf[0] == raf[1];
}

inline float load_real(const unsigned char* p) {
  float v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

}  // namespace

void report_too_large(int32_t lu, int64_t words, int64_t available) {
  plat::note_too_large();
  txt::error_banner(lu, kBanner);
  plat::write(lu,
              "6X,'RESULT SET TOO LARGE, WORDS:',I20,/,6X,'WORK ARRAY WORDS           :',I20,"
              "/,6X,'LEAVING Keldar20',/,/,/",
              {static_cast<long long>(words), static_cast<long long>(available)});
}

bool read_pack_shape(plat::IVec mstru, int32_t lu, PackShape& shape, int32_t& flag, int32_t& ierr) {
  const int32_t lststo = GTSTRU(mstru, "LSTSTO  ", lu, flag);
  const int32_t nk = GTSTRU(mstru, "nKeldar ", lu, flag);
  int32_t np = GTSTRU(mstru, "nDRpack ", lu, flag);
  int32_t ns = GTSTRU(mstru, "nDRStep ", lu, flag);

  // Counts from the file are checked before they size or index anything.
  auto refuse = [&](std::string_view name, int32_t value) {
    illegal_parameter(lu, name, value);
    ierr = -1;
    return false;
  };
  if (lststo < 0) return refuse("LSTSTO  ", lststo);
  if (nk < 0) return refuse("nKeldar ", nk);
  if (np < 0) return refuse("nDRpack ", np);
  if (np == 0) {
    ns = lststo;
    np = 1;
  }
  if (ns < 0) return refuse("nDRStep ", ns);
  shape.steps = lststo;
  shape.results = nk;
  shape.entries = np;
  shape.rows = ns;
  return true;
}

bool pack_size_fits(const PackShape& shape, int32_t nwiwa, int32_t lu, int32_t& ierr) {
  if (shape.pack_words() <= INT32_MAX) return true;
  report_too_large(lu, shape.pack_words(), nwiwa);
  ierr = -1;
  return false;
}

int64_t pack_rows(const unsigned char* pack, int64_t entries, int64_t width, int64_t rows_left) {
  const int64_t stride = width * 4;  // bytes from one entry to the next
  int64_t take = 1;
  while (take < entries && load_real(pack + take * stride) >= kMinTime) ++take;
  return take < rows_left ? take : rows_left;
}

PackWalk::PackWalk(plat::WorkArray& w, const PackShape& shape, int32_t dbunit, int32_t lu)
    : w_(w), shape_(shape), dbunit_(dbunit), lu_(lu), bound_(shape.rows) {
  // Every row comes from a pack of at least nDRpack entries of `width`
  // values, each pack on records of its own, so the packs of all steps hold
  // no more rows than the file's records hold values. More rows than that
  // means that steps share the storage of their packs.
  const int64_t file_bytes = raf::file_bytes(dbunit);
  if (file_bytes >= 0) {
    file_room_ = (file_bytes + kRecordBytes - 1) / kRecordBytes * kRecordBytes;
    const int64_t rows_held = file_room_ / (4 * shape.width());
    if (rows_held < bound_) bound_ = rows_held;
  }
}

bool PackWalk::step(int32_t s, const unsigned char*& first, int64_t& take, int32_t& ierr) {
  first = nullptr;
  take = 0;
  const int64_t pack_words = shape_.pack_words();
  // The packs of steps 1 .. s lie on records of their own: a file too
  // short for them has steps that share a stored pack (step 1 is checked
  // against its array by the recall and below).
  if (s > 1 && file_room_ >= 0 && pack_words > 0 && s > file_room_ / (4 * pack_words)) {
    not_stored_per_step(lu_);
    ierr = -1;
    return false;
  }
  int32_t flag = 0;
  int32_t k = 0;
  ARREC1(w_, "KELDAR", k, s, dbunit_, lu_, flag);
  if (flag != 0) {
    txt::error_banner(lu_, kBanner);
    ierr = -1;
    return false;
  }
  if (s == 1) {
    // The packs are read as words: an array of two-word elements (a key
    // record of type "DP" or "RE") is addressed in another view.
    const int32_t words_per_element = dms::DMSINF(w_, "KELDAR", 2);
    if (words_per_element != 1) {
      txt::error_banner(lu_, kBanner);
      plat::write(lu_,
                  "6X,'ARRAY KELDAR WITH WORDS PER ELEMENT:',I11,/,6X,'LEAVING Keldar20',/,/,/",
                  {words_per_element});
      ierr = -1;
      return false;
    }
    const int32_t have = dms::DMSINF(w_, "KELDAR", 1);
    if (have < pack_words) {
      pack_too_short(lu_, s, have, pack_words);
      ierr = -1;
      return false;
    }
    // Every step needs a pack of its own. A key record or header that
    // puts step 2 under the PERLOX array of step 1 (a structure store
    // code, no arrays per step) would read one pack LSTSTO times over,
    // up to 2**31 times for a corrupt LSTSTO.
    if (shape_.steps > 1 && same_array_every_step(w_, lu_)) {
      not_stored_per_step(lu_);
      ierr = -1;
      return false;
    }
  }
  const plat::RVec rwa = w_.rwa();
  if (!rwa.contains(k, pack_words)) {
    pack_too_short(lu_, s, rwa.size() - k + 1, pack_words);
    ierr = -1;
    return false;
  }
  if (rows_ == shape_.rows) return true;  // all rows taken: every later pack is passed over
  const unsigned char* pack = rwa.cbytes(k, pack_words);
  take = pack_rows(pack, shape_.entries, shape_.width(), shape_.rows - rows_);
  if (take > bound_ - rows_) {
    not_stored_per_step(lu_);
    ierr = -1;
    take = 0;
    return false;
  }
  first = pack;
  rows_ += take;
  return true;
}

}  // namespace keldar::rdb
