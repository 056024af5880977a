// Reading arrays: page cache, entry checks, round trips in both byte
// orders, widening, corrupt entries.
#include <cmath>

#include "raf_fixture.h"

namespace keldar::raftest {
namespace {

// Reads arrays back through the typed readers and checks values, codes, messages, access states
// and the number of read calls. Files are built on unit 31 and in many tests closed, patched as
// byte images and opened again. write_all_types must run before check_all_types, because the
// vectors it fills are the expected values. Array n is on page (n - 1) / 64 + 1, page p fills
// records 2p + 1 and 2p + 2, and data follows the last page.
class Read : public RafTest {
 protected:
  // Arrays of every type: 1 ints, 2 reals, 3 doubles, 4 four-byte words,
  // 5 bytes (7 of them, so the last word is partial).
  void write_all_types(int unit) {
    std::int32_t ierr = 0;
    // 0x01020304 and the two words below have four different bytes each, so a missing or repeated
    // reversal changes them.
    ints = {1, -2, 0x01020304, INT32_MIN, INT32_MAX};
    reals = {1.5f, -2.25f, 3.0e-30f, 7.0f};
    doubles = {1.0 / 3.0, -2.5e300, 0.0, 42.0};
    words = {0x11223344, 0x55667788};
    bytes = {1, 2, 3, 4, 5, 6, 7};
    raf::RAFPIN(plat::IVec::of(ints), 5, 1, unit, ierr);
    // A failing ASSERT leaves this helper but not the test that called it, so later mismatches may
    // just follow from the first one.
    ASSERT_EQ(ierr, 0);
    raf::RAFPRE(plat::RVec::of(reals), 4, 2, unit, ierr);
    ASSERT_EQ(ierr, 0);
    raf::RAFPDP(plat::DVec::of(doubles), 4, 3, unit, ierr);
    ASSERT_EQ(ierr, 0);
    // RAFPUT takes raw bytes and an explicit type: here 2 elements of type 4 for array 4, 8 bytes
    // in all. The next call puts 7 one-byte elements of type 70 into array 5.
    raf::RAFPUT(std::span<const unsigned char>(reinterpret_cast<const unsigned char*>(words.data()),
                                               8),
                2, 4, 4, unit, ierr);
    ASSERT_EQ(ierr, 0);
    raf::RAFPUT(bytes, 7, 70, 5, unit, ierr);
    ASSERT_EQ(ierr, 0);
  }
  void check_all_types(int unit) {
    std::int32_t ierr = 0;
    std::vector<std::int32_t> i(5);
    raf::RAFGIN(plat::IVec::of(i), 5, 1, unit, ierr);
    ASSERT_EQ(ierr, 0) << messages();
    EXPECT_EQ(i, ints);
    std::vector<float> r(4);
    raf::RAFGRE(plat::RVec::of(r), 4, 2, unit, ierr);
    ASSERT_EQ(ierr, 0);
    EXPECT_EQ(r, reals);
    std::vector<double> d(4);
    raf::RAFGDP(plat::DVec::of(d), 4, 3, unit, ierr);
    ASSERT_EQ(ierr, 0);
    EXPECT_EQ(d, doubles);
    std::vector<double> w(4, -1.0);
    // Array 2 holds four-byte reals and is delivered as doubles. Widening a float is exact, so
    // plain equality with the cast value holds even for 3.0e-30f.
    raf::RAFGRD(plat::DVec::of(w), 4, 2, unit, ierr);
    ASSERT_EQ(ierr, 0);
    for (int k = 0; k < 4; ++k) EXPECT_EQ(w[k], static_cast<double>(reals[k]));
    std::vector<std::int32_t> c(2);
    raf::RAFGET(std::span<unsigned char>(reinterpret_cast<unsigned char*>(c.data()), 8), 2, 4, 4,
                unit, ierr);
    ASSERT_EQ(ierr, 0);
    EXPECT_EQ(c, words);
    // 0xEE is not among the expected bytes, so an element left unread shows. The buffer has room
    // for 7 bytes, so the padding of the last word must not be delivered.
    std::vector<unsigned char> b(7, 0xEE);
    raf::RAFGET(b, 7, 70, 5, unit, ierr);
    ASSERT_EQ(ierr, 0);
    EXPECT_EQ(b, bytes);
  }
  std::vector<std::int32_t> ints;
  std::vector<float> reals;
  std::vector<double> doubles;
  std::vector<std::int32_t> words;
  std::vector<unsigned char> bytes;
};

TEST_F(Read, RoundTripOfEveryTypeWhileOpenAndAfterReopening) {
  create(31, "r.raf", 100);
  write_all_types(31);
  check_all_types(31);
  close(31);
  open(22, "r.raf");
  check_all_types(22);
}

TEST_F(Read, BigEndianFilesAreReversedPerElement) {
  create(31, "r.raf", 100);
  write_all_types(31);
  close(31);
  const std::string le = read_file(path("r.raf"));
  for (int type : {8, 12}) {
    std::string img = le;
    to_big_endian(img, type);
    // The integer 1 is stored as 00 00 00 01.
    const std::int64_t at = rec(word_at(le, rec(3)));
    EXPECT_EQ(img.substr(at, 4), std::string("\0\0\0\1", 4));
    write_file(path("be.raf"), img);
    raf::rafini(kMsgUnit);
    open(22, "be.raf");
    check_all_types(22);
    close(22);
    EXPECT_EQ(read_file(path("be.raf")), img);  // only read: unchanged
  }
}

TEST_F(Read, OtherLittleEndianTypesAreReadUnchanged) {
  create(31, "r.raf", 100);
  write_all_types(31);
  close(31);
  for (const char* t : {"   5", "  15"}) {
    std::string img = read_file(path("r.raf"));
    // Only the type number changes while the data stays little-endian, so a reversal for type 5 or
    // 15 would spoil the values.
    set_key(img, 57, t);
    write_file(path("le.raf"), img);
    open(22, "le.raf");
    check_all_types(22);
    close(22);
  }
}

TEST_F(Read, EachOpenFileKeepsItsOwnByteOrder) {
  create(31, "r.raf", 100);
  write_all_types(31);
  close(31);
  std::string img = read_file(path("r.raf"));
  to_big_endian(img, 8);
  write_file(path("be.raf"), img);
  open(22, "be.raf");
  open(23, "r.raf");  // opened last: a little-endian file
  // The reads alternate between the two files. If conversion followed the file opened last, unit
  // 22 would be read here without reversal and its integer 1 would come out as 0x01000000.
  check_all_types(22);
  check_all_types(23);
  check_all_types(22);
}

TEST_F(Read, ConversionRules) {
  std::int32_t ierr = 0;
  unsigned char d[8] = {0, 0, 0, 1, 1, 2, 3, 4};
  // RFCNVD takes the file's type from the shared state, so it is set there before each group of
  // calls.
  raf::state().file_computer_type = 8;
  // CK tests whether the type can be read and leaves the bytes alone. IN then reverses each group
  // of four, giving 01 00 00 00 and 04 03 02 01.
  raf::RFCNVD("CK", d, 2, ierr);
  EXPECT_EQ(ierr, 0);
  EXPECT_EQ(d[3], 1);
  raf::RFCNVD("IN", d, 2, ierr);
  EXPECT_EQ(ierr, 0);
  std::int32_t v;
  std::memcpy(&v, d, 4);
  EXPECT_EQ(v, 1);
  raf::RFCNVD("DP", d, 1, ierr);  // 01 00 00 00 04 03 02 01 reversed
  EXPECT_EQ(d[0], 1);
  EXPECT_EQ(d[1], 2);
  EXPECT_EQ(d[3], 4);
  EXPECT_EQ(d[7], 1);
  // No reversal is due for type 15, so the bytes stay as DP left them, 01 02 03 04 00 00 00 01,
  // and d[1] is still 2.
  raf::state().file_computer_type = 15;
  raf::RFCNVD("IN", d, 2, ierr);
  EXPECT_EQ(ierr, 0);
  EXPECT_EQ(d[1], 2);
  raf::state().file_computer_type = 10;
  raf::RFCNVD("CK", d, 0, ierr);
  EXPECT_EQ(ierr, -1070);
  EXPECT_NE(messages().find(" *** Cannot read files generated on IBM Powerstation / AIX"),
            std::string::npos);
  // The arguments are element count and width. A negative count gives -1, the widths 9 and 1 give
  // -2, and width 2 is accepted and turns the leading 01 02 into 02 01.
  raf::RFSWAP(d, -1, 4, ierr);
  EXPECT_EQ(ierr, -1);
  raf::RFSWAP(d, 1, 9, ierr);
  EXPECT_EQ(ierr, -2);
  raf::RFSWAP(d, 1, 1, ierr);
  EXPECT_EQ(ierr, -2);
  raf::RFSWAP(d, 1, 2, ierr);
  EXPECT_EQ(ierr, 0);
  EXPECT_EQ(d[0], 2);
  EXPECT_EQ(d[1], 1);
}

TEST_F(Read, PageTwoIsLoadedForArray65AndHitAgainFor70) {
  create(31, "p.raf", 200);
  put_ints(31, 1, {1});
  put_ints(31, 65, {65});
  put_ints(31, 70, {70});
  close(31);
  open(22, "p.raf");
  const raf::FileSlot& slot = raf::state().slots[raf::find_slot(22)];
  // Opening loads no page into the cache. Page 0 marks an empty buffer, and its age of 10 is the
  // highest, so empty buffers are taken before used ones.
  for (const raf::PageBuffer& b : slot.buffers) {
    EXPECT_EQ(b.page, 0);
    EXPECT_EQ(b.age, 10);
  }
  std::vector<std::int32_t> v(1);
  std::int32_t ierr = 0;
  std::int64_t reads = fenv.calls(plat::CallKind::Read);
  raf::RAFGIN(plat::IVec::of(v), 1, 65, 22, ierr);
  ASSERT_EQ(ierr, 0);
  EXPECT_EQ(v[0], 65);
  EXPECT_EQ(fenv.calls(plat::CallKind::Read) - reads, 2);  // page and data
  EXPECT_EQ(slot.buffers[0].page, 2);
  EXPECT_EQ(slot.buffers[0].age, 1);
  raf::RAFGIN(plat::IVec::of(v), 1, 1, 22, ierr);
  // Page 1 goes into the second buffer with age 1 and page 2 moves from 1 to 2, while the empty
  // buffers stay at 10.
  EXPECT_EQ(slot.buffers[1].page, 1);
  EXPECT_EQ(slot.buffers[1].age, 1);
  EXPECT_EQ(slot.buffers[0].age, 2);
  EXPECT_EQ(slot.buffers[2].age, 10);
  reads = fenv.calls(plat::CallKind::Read);
  raf::RAFGIN(plat::IVec::of(v), 1, 70, 22, ierr);
  ASSERT_EQ(ierr, 0);
  EXPECT_EQ(v[0], 70);
  EXPECT_EQ(fenv.calls(plat::CallKind::Read) - reads, 1);  // data only
  EXPECT_EQ(slot.buffers[0].age, 1);
  EXPECT_EQ(slot.buffers[1].age, 2);
}

TEST_F(Read, LeastRecentlyUsedPageIsReplaced) {
  create(31, "p.raf", 64 * 12);
  close(31);
  open(22, "p.raf");
  const raf::FileSlot& slot = raf::state().slots[raf::find_slot(22)];
  raf::Entry e;
  std::int32_t ierr = 0;
  // Looks up the first array of pages 1 to 10 in turn, which fills the ten buffers. Buffer j then
  // holds page j + 1 at age 10 - j: page 1 is the oldest at 10 and page 10 the newest at 1.
  for (int p = 1; p <= 10; ++p) raf::RAFENT(22, (p - 1) * 64 + 1, e, ierr);
  for (int j = 0; j < 10; ++j) {
    EXPECT_EQ(slot.buffers[j].page, j + 1);
    EXPECT_EQ(slot.buffers[j].age, 10 - j);
  }
  raf::RAFENT(22, 5, e, ierr);  // hit page 1 (age 10): all others age
  EXPECT_EQ(slot.buffers[0].age, 1);
  EXPECT_EQ(slot.buffers[1].age, 10);
  EXPECT_EQ(slot.buffers[9].age, 2);
  // Array 641 is on page 11. The hit just before made page 1 young again, so page 2, now at age
  // 10, is the one to give way.
  raf::RAFENT(22, 64 * 10 + 1, e, ierr);  // page 11 replaces page 2
  EXPECT_EQ(slot.buffers[1].page, 11);
  EXPECT_EQ(slot.buffers[1].age, 1);
  EXPECT_EQ(slot.buffers[2].age, 10);  // page 3 is now the oldest
  EXPECT_EQ(slot.buffers[0].age, 2);
  int sum = 0;
  for (const raf::PageBuffer& b : slot.buffers) sum += b.age;
  // The ages 1 to 10 add up to 55, so the sum shows up a step that ages one buffer too many or too
  // few.
  EXPECT_EQ(sum, 55);
}

TEST_F(Read, RequestChecks) {
  create(31, "c.raf", 100);
  put_ints(31, 1, {1, 2, 3});
  std::int32_t ierr = 0;
  raf::RAFALC(31, 2, 1, 10, ierr);
  ASSERT_EQ(ierr, 0);
  std::vector<std::int32_t> w = {4, 5, 6, 7};
  raf::RAFPIN(plat::IVec::of(w), 4, 2, 31, ierr);
  ASSERT_EQ(ierr, 0);
  std::vector<std::int32_t> v(10, -1);
  std::vector<float> r(10);
  struct Case {
    std::int32_t n, iarr, code;
  };
  // A request must lie between the count and the capacity. Array 2 has 4 elements and room for 10,
  // so 3 gives -1026 and 11 gives -1027. Array 1 has 3 for both, so 2 and 4 fail on either side.
  // Array 5 was not allocated, and 0 and 101 lie outside 1 to 100.
  for (const Case& c :
       {Case{3, 5, -1048}, Case{2, 1, -1026}, Case{4, 1, -1027}, Case{3, 2, -1026},
        Case{11, 2, -1027}, Case{-1, 1, -1026}, Case{3, 0, -1069}, Case{3, 101, -1069}}) {
    raf::RAFGIN(plat::IVec::of(v), c.n, c.iarr, 31, ierr);
    EXPECT_EQ(ierr, c.code) << c.n << " " << c.iarr;
  }
  raf::RAFGIN(plat::IVec::of(v), 7, 2, 31, ierr);  // between count and capacity
  EXPECT_EQ(ierr, 0);
  EXPECT_EQ(std::vector<std::int32_t>(v.begin(), v.begin() + 7),
            (std::vector<std::int32_t>{4, 5, 6, 7, 0, 0, 0}));
  raf::RAFGRE(plat::RVec::of(r), 3, 1, 31, ierr);
  EXPECT_EQ(ierr, -1025);
  raf::RAFGIN(plat::IVec::of(v), 3, 1, 32, ierr);
  EXPECT_EQ(ierr, -1022);
  EXPECT_NE(messages().find("Attempt to read a non-allocated array"), std::string::npos);
  EXPECT_NE(messages().find("Attempt to access an array outside allocated MFP range"),
            std::string::npos);
  EXPECT_NE(messages().find("No PERLOX open/initialize routine called for this file"),
            std::string::npos);
}

TEST_F(Read, TypeMismatchChainOfTrailers) {
  create(31, "c.raf", 10);
  put_ints(31, 1, {1, 2, 3});
  const std::size_t before = messages().size();
  std::vector<double> d(3);
  std::int32_t ierr = 0;
  raf::RAFGDP(plat::DVec::of(d), 3, 1, 31, ierr);
  EXPECT_EQ(ierr, -1025);
  const std::string t = messages().substr(before);
  // With 10 arrays there is one page, in records 3 and 4, so the first data address is 5. The
  // trailers run outwards from the inner routine, RFFNFP, to RAFGDP.
  EXPECT_NE(t.find(" *** File 31 / Array 1 / Address 5 / Elements 3 / Msg_no 1025:"),
            std::string::npos);
  EXPECT_NE(t.find("\n\n *** Error return from RFFNFP\n\n *** Error return from RAFGDP\n"),
            std::string::npos);
}

TEST_F(Read, OutOfRangeNumberShowsTheEntryLastLookedUp) {
  create(31, "c.raf", 10);
  put_ints(31, 1, {1, 2, 3});
  std::vector<std::int32_t> v(3);
  std::int32_t ierr = 0;
  raf::RAFGIN(plat::IVec::of(v), 3, 1, 31, ierr);
  ASSERT_EQ(ierr, 0);
  const std::size_t before = messages().size();
  // Number 11 is above the limit of 10 and is refused before its entry is looked up. The message
  // therefore joins the new number to address 5 and count 3 from the read of array 1.
  raf::RAFGIN(plat::IVec::of(v), 3, 11, 31, ierr);
  EXPECT_EQ(ierr, -1069);
  EXPECT_NE(messages().substr(before).find(
                " *** File 31 / Array 11 / Address 5 / Elements 3 / Msg_no 1069:"),
            std::string::npos)
      << messages().substr(before);
}

TEST_F(Read, WideningInPlace) {
  create(31, "g.raf", 10);
  std::vector<float> r = {1.5f, 2.5f, 3.5f};
  std::int32_t ierr = 0;
  raf::RAFPRE(plat::RVec::of(r), 3, 1, 31, ierr);
  std::vector<double> d(3, 9.0);
  raf::RAFGRD(plat::DVec::of(d), 3, 1, 31, ierr);
  ASSERT_EQ(ierr, 0);
  EXPECT_EQ(d, (std::vector<double>{1.5, 2.5, 3.5}));
  // Array 2 is not allocated. RAFGRD reads through RAFGRE, so the failure adds both trailers, the
  // inner one first.
  raf::RAFGRD(plat::DVec::of(d), 3, 2, 31, ierr);
  EXPECT_EQ(ierr, -1048);
  EXPECT_NE(messages().find("\n *** Error return from RAFGRE\n\n *** Error return from RAFGRD\n"),
            std::string::npos);
}

TEST_F(Read, CorruptEntriesAndTruncatedData) {
  create(31, "m.raf", 100);
  put_ints(31, 1, {1, 2, 3});
  close(31);
  const std::string base = read_file(path("m.raf"));
  struct Case {
    const char* what;
    int word;  // entry word 0..3 of array 1
    std::int32_t value;
    std::int32_t n;
    std::int32_t code;
  };
  // Words 0 to 3 are address, type, capacity and count. Records 1 to 6 are key and pages here, so
  // addresses 1 and 6 are refused. A count of 9 over a capacity of 3 leaves no valid request: 9 is
  // above the capacity and 3 is below the count.
  const Case cases[] = {
      {"address beyond the file", 0, 1000, 3, -1036},
      {"address far beyond", 0, INT32_MAX, 3, -1036},
      {"address in the key", 0, 1, 3, -1031},
      {"address in the MFP", 0, 6, 3, -1031},
      {"negative address", 0, -4, 3, -1030},
      {"type 9", 1, 9, 3, -1025},
      {"type 0", 1, 0, 3, -1025},
      {"count above capacity", 3, 9, 9, -1027},
      {"count above capacity, small n", 3, 9, 3, -1026},
      {"negative count", 3, -2, 3, -1033},
      {"negative capacity", 2, -5, 3, -1033},
      {"huge capacity", 2, INT32_MAX, 100000, -1036},
  };
  for (const Case& c : cases) {
    std::string img = base;
    set_word_at(img, rec(3) + c.word * 4, c.value);
    // 100000 elements lie between the count and the raised capacity, so the file length has to
    // stop them. The resize ends the file after record 7, the first data record.
    if (std::string(c.what) == "huge capacity") img.resize(rec(8));  // data cut
    write_file(path("bad.raf"), img);
    open(22, "bad.raf");
    std::vector<std::int32_t> v(static_cast<std::size_t>(std::max(c.n, 1)));
    std::int32_t ierr = 0;
    raf::RAFGIN(plat::IVec::of(v), c.n, 1, 22, ierr);
    EXPECT_EQ(ierr, c.code) << c.what;
    close(22);
  }
  EXPECT_NE(messages().find("Corrupt MFP: Negative no of elements (-2)"), std::string::npos);
}

TEST_F(Read, ElementsBeyondTheFileAreRefusedBeforeDataIsTouched) {
  create(31, "x.raf", 10);  // data from record 5
  std::vector<std::int32_t> ints(1000);
  for (int k = 0; k < 1000; ++k) ints[k] = k + 1;
  put_ints(31, 1, ints);  // 4000 bytes: records 5..12, the last one partly
  close(31);
  const std::string base = read_file(path("x.raf"));
  struct Case {
    std::int64_t size;
    std::int32_t code;
  };
  const Case cases[] = {
      {rec(12) + 1, 0},  // one byte of the last record: the rest reads as zeros
      {rec(12), -1036},  // the last record is missing
      {rec(6), -1036},   // only the first record of the data
      {rec(5), -1036},   // no data at all
  };
  for (const Case& c : cases) {
    write_file(path("cut.raf"), base.substr(0, static_cast<std::size_t>(c.size)));
    open(22, "cut.raf");
    std::vector<std::int32_t> v(1000, 0x7E7E7E7E);
    const std::size_t before = messages().size();
    std::int32_t ierr = 0;
    raf::RAFGIN(plat::IVec::of(v), 1000, 1, 22, ierr);
    EXPECT_EQ(ierr, c.code) << c.size;
    const std::string t = messages().substr(before);
    if (c.code == 0) {
      // Records 5 to 11 hold 7 * 128 = 896 elements. The next value, 897, is 0x381, and the one
      // byte left of record 12 is its low byte 0x81, so 129 is read and zeros follow.
      EXPECT_EQ(v[895], 896);
      EXPECT_EQ(v[896], 897 & 0xFF);  // only the first byte of the last record is there
      EXPECT_EQ(v[999], 0);
    } else {
      EXPECT_EQ(v, std::vector<std::int32_t>(1000, 0x7E7E7E7E)) << c.size;
      EXPECT_NE(t.find(" *** Cannot read from file - Computer's error flag = 9004"),
                std::string::npos)
          << t;
      EXPECT_NE(t.find("Routine FFILE:"), std::string::npos);
      EXPECT_NE(t.find("\n\n *** Error return from RAFGIN\n"), std::string::npos);
    }
    // The same checks without reading: same code and messages, nothing
    // changes.
    const std::size_t at = messages().size();
    raf::KeyInfo k0, k1;
    // Taken after the real read, so the comparison with k1 shows the effect of check_read alone.
    raf::key_info(22, k0);
    raf::check_read(raf::Reader::GIN, 1000, 1, 22, ierr);
    EXPECT_EQ(ierr, c.code) << c.size;
    raf::key_info(22, k1);
    EXPECT_EQ(k1.access_state, k0.access_state);
    if (c.code != 0) {
      EXPECT_EQ(messages().substr(at), t);
    }
    close(22);
  }
}

TEST_F(Read, ChecksWithoutReadingGiveTheReadersCodesAndTrailers) {
  create(31, "k.raf", 10);
  std::vector<float> r = {1.5f, 2.5f};
  std::int32_t ierr = 0;
  raf::RAFPRE(plat::RVec::of(r), 2, 1, 31, ierr);
  ASSERT_EQ(ierr, 0);
  struct Case {
    raf::Reader reader;
    std::int32_t n, iarr, code;
    const char* trailers;
  };
  // The array holds 2 reals with no spare room. GRD goes through GRE, so its failure has three
  // trailers where the direct readers have two.
  const Case cases[] = {
      {raf::Reader::GRE, 2, 1, 0, ""},
      {raf::Reader::GRD, 2, 1, 0, ""},
      {raf::Reader::GRD, 2, 2, -1048,
       "\n *** Error return from RFFNFP\n\n *** Error return from RAFGRE\n"
       "\n *** Error return from RAFGRD\n"},
      {raf::Reader::GIN, 2, 1, -1025,
       "\n *** Error return from RFFNFP\n\n *** Error return from RAFGIN\n"},
      {raf::Reader::GDP, 2, 1, -1025,
       "\n *** Error return from RFFNFP\n\n *** Error return from RAFGDP\n"},
      {raf::Reader::GRE, 3, 1, -1027,
       "\n *** Error return from RFFNFP\n\n *** Error return from RAFGRE\n"},
  };
  for (const Case& c : cases) {
    const std::size_t before = messages().size();
    raf::check_read(c.reader, c.n, c.iarr, 31, ierr);
    EXPECT_EQ(ierr, c.code) << c.iarr;
    const std::string t = messages().substr(before);
    const std::size_t trailer = t.find("\n *** Error return from");
    // Everything from the first trailer on is compared, so a missing or extra one fails. The npos
    // case is handled apart because substr throws when its start is past the end.
    EXPECT_EQ(trailer == std::string::npos ? std::string() : t.substr(trailer),
              std::string(c.trailers))
        << t;
  }
  raf::KeyInfo k;
  raf::key_info(31, k);
  EXPECT_EQ(k.access_state, 5);  // written, never read
}

TEST_F(Read, HugeMfpmaxEndsInAReadFailure) {
  create(31, "h.raf", 10);
  close(31);
  std::string img = read_file(path("h.raf"));
  // Both limits are raised together, because an MFPCUR above MFPMAX would already be refused at
  // opening.
  set_key(img, 125, "99999999");
  set_key(img, 133, "99999999");
  write_file(path("h.raf"), img);
  open(22, "h.raf");
  raf::Entry e;
  std::int32_t ierr = 0;
  // This array is on page 1562500, which begins at record 3125001, far past the end of the file.
  // Array 1 can still be looked up afterwards, as its page is there.
  raf::RAFENT(22, 99999999, e, ierr);
  EXPECT_EQ(ierr, -1036);
  raf::RAFENT(22, 1, e, ierr);
  EXPECT_EQ(ierr, 0);
  std::vector<std::int32_t> v(1);
  raf::RAFGIN(plat::IVec::of(v), 1, 99999990, 22, ierr);
  EXPECT_EQ(ierr, -1036);
  EXPECT_NE(messages().find("\n *** Error return from RFSMFP\n"), std::string::npos);
}

TEST_F(Read, TruncatedMfpPageIsAReadFailure) {
  create(31, "t.raf", 100);
  close(31);
  std::string img = read_file(path("t.raf"));
  img.resize(rec(5) + 100);  // the second page is cut
  write_file(path("t.raf"), img);
  open(22, "t.raf");
  raf::Entry e;
  std::int32_t ierr = 0;
  raf::RAFENT(22, 65, e, ierr);
  EXPECT_EQ(ierr, -1036);
  // A failed load must leave the buffer marked empty. If page 2 were entered here, the next lookup
  // on it would be a hit on entries that were not fully read.
  EXPECT_EQ(raf::state().slots[raf::find_slot(22)].buffers[0].page, 0);
  raf::RAFENT(22, 64, e, ierr);
  EXPECT_EQ(ierr, 0);
}

}  // namespace
}  // namespace keldar::raftest
