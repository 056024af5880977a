// The exact fast digits of single-precision values must agree with the
// general decimal conversion everywhere they claim to apply.
#include "platform/float_digits.h"
#include "platform/fmt.h"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace keldar::plat::detail {
namespace {

std::string general_fixed(double a, int d) {
  char buf[400];
  auto r = std::to_chars(buf, buf + sizeof buf, a, std::chars_format::fixed, d);
  std::string s(buf, r.ptr);
  s.erase(std::remove(s.begin(), s.end(), '.'), s.end());
  const std::size_t nz = s.find_first_not_of('0');
  return nz == std::string::npos ? "0" : s.substr(nz);
}

std::string general_scientific(double a, int sig, int& e10) {
  char buf[400];
  auto r = std::to_chars(buf, buf + sizeof buf, a, std::chars_format::scientific, sig - 1);
  std::string s(buf, r.ptr);
  const std::size_t epos = s.find('e');
  e10 = std::stoi(s.substr(epos + 1));
  s = s.substr(0, epos);
  s.erase(std::remove(s.begin(), s.end(), '.'), s.end());
  return s;
}

void check(float f) {
  const double a = std::fabs(static_cast<double>(f));
  if (!(a > 0) || !std::isfinite(a)) return;
  for (int d : {0, 1, 4, 5, 8, 12}) {
    std::uint64_t q;
    if (float_fixed(a, d, q)) {
      EXPECT_EQ(std::to_string(q), general_fixed(a, d)) << f << " d=" << d;
    }
  }
  for (int sig : {1, 2, 6, 9, 12}) {
    std::uint64_t q;
    int e10 = 0;
    if (float_scientific(a, sig, q, e10)) {
      int want_e = 0;
      const std::string want = general_scientific(a, sig, want_e);
      ASSERT_EQ(std::to_string(q), want) << f << " sig=" << sig;
      ASSERT_EQ(e10, want_e) << f << " sig=" << sig;
    }
  }
}

TEST(FloatDigits, AgreesWithTheGeneralConversion) {
  std::mt19937 gen(12345);
  std::uniform_int_distribution<std::uint32_t> bits;
  for (int i = 0; i < 200000; ++i) {
    std::uint32_t b = bits(gen);
    float f;
    std::memcpy(&f, &b, sizeof f);
    check(f);
  }
  // Typical magnitudes of times and values, and decimal steps.
  std::uniform_real_distribution<float> typical(-1.0e4f, 1.0e4f);
  for (int i = 0; i < 200000; ++i) check(typical(gen));
  for (int i = 0; i < 100000; ++i) check(static_cast<float>(i) * 0.01f);
}

TEST(FloatDigits, EdgesOfRoundingAndRange) {
  const float edges[] = {9.999996f,       9.999995f, 0.5f,         1.5f,       2.5f,
                         0.125f,          1.0e-10f,  9.9999999e8f, 1.0e9f,     3.4028235e38f,
                         1.17549435e-38f, 1.0e-45f,  16777216.0f,  8388607.5f, 1234567.5f,
                         0.30000001f,     100.0f,    1.0e6f};
  for (float f : edges) check(f);
}

TEST(FloatDigits, RefusesWhatIsNotASinglePrecisionValue) {
  std::uint64_t q;
  int e10;
  EXPECT_FALSE(float_fixed(0.1, 8, q));                // 0.1 in double is not a float value
  EXPECT_FALSE(float_scientific(1.0e-45, 9, q, e10));  // a denormal
  ASSERT_TRUE(float_scientific(1.5, 2, q, e10));
  EXPECT_EQ(q, 15u);
  EXPECT_EQ(e10, 0);
  ASSERT_TRUE(float_fixed(0.125, 2, q));
  EXPECT_EQ(q, 12u);  // ties to even
}

}  // namespace
}  // namespace keldar::plat::detail

namespace keldar::plat {
namespace {

// For these fields and single-precision values the classic layouts agree
// with C's %f and %E: one digit before the point, two exponent digits.
TEST(FloatFields, PlotAndPairLayoutsAgreeWithPrintfOnRandomValues) {
  std::mt19937 gen(99);
  std::uniform_int_distribution<std::uint32_t> bits;
  std::uniform_real_distribution<float> typical(-2.0e4f, 2.0e4f);
  char ours[64], theirs[64];
  for (int i = 0; i < 300000; ++i) {
    float f;
    if (i % 2 == 0) {
      const std::uint32_t b = bits(gen);
      std::memcpy(&f, &b, sizeof f);
    } else {
      f = typical(gen);
    }
    if (!std::isfinite(f)) continue;
    if (std::fabs(f) < 1.0e9f) {
      *put_f(ours, f, 18, 8) = '\0';
      // A value printf must widen the field for is asterisks here.
      if (std::snprintf(theirs, sizeof theirs, "%18.8f", static_cast<double>(f)) > 18)
        std::snprintf(theirs, sizeof theirs, "%s", "******************");
      ASSERT_STREQ(ours, theirs) << f;
    }
    *put_e(ours, f, 18, 8, 1) = '\0';
    std::snprintf(theirs, sizeof theirs, "%18.8E", static_cast<double>(f));
    ASSERT_STREQ(ours, theirs) << f;
    *put_e(ours, f, 15, 5, 1) = '\0';
    std::snprintf(theirs, sizeof theirs, "%15.5E", static_cast<double>(f));
    ASSERT_STREQ(ours, theirs) << f;
  }
}

// The shortest round trip, bit for bit what std::to_chars writes for a
// float. (Every one of the 2^32 patterns was compared by bench/shortest;
// here a large random sample and the classes where the choice is made.)
void expect_shortest(float f) {
  char ours[64], theirs[64];
  char* end = put_shortest(ours, f);
  const auto r = std::to_chars(theirs, theirs + sizeof theirs, f);
  ASSERT_EQ(std::string(ours, end), std::string(theirs, r.ptr))
      << "bits " << std::bit_cast<std::uint32_t>(f);
}

TEST(ShortestText, AgreesWithToCharsOnARandomSample) {
  std::mt19937 gen(2024);
  std::uniform_int_distribution<std::uint32_t> bits;
  for (int i = 0; i < 2000000; ++i) {
    const float f = std::bit_cast<float>(bits(gen));
    if (std::isfinite(f)) expect_shortest(f);
  }
  std::uniform_real_distribution<float> typical(-1.0e4f, 1.0e4f);
  for (int i = 0; i < 200000; ++i) expect_shortest(typical(gen));
  for (int i = 0; i < 100000; ++i) expect_shortest(static_cast<float>(i) * 0.01f);
}

TEST(ShortestText, AgreesWithToCharsOnTheEdges) {
  std::vector<float> edges = {0.0f, -0.0f, std::numeric_limits<float>::max(),
                              std::numeric_limits<float>::min(),
                              std::numeric_limits<float>::denorm_min()};
  // Every subnormal of a few bits, every power of two with its neighbours
  // (the interval is lopsided there), every whole number up to 2^13 and at
  // 2^24, and the numbers d * 10^e near the switch between the notations.
  for (std::uint32_t b = 1; b < 4096; ++b) edges.push_back(std::bit_cast<float>(b));
  for (std::uint32_t b = 0x7FFFFFu - 4096; b <= 0x7FFFFFu; ++b)
    edges.push_back(std::bit_cast<float>(b));
  for (int e = -149; e <= 127; ++e) {
    const float p = std::ldexp(1.0f, e);
    edges.push_back(p);
    edges.push_back(std::nextafter(p, 0.0f));
    edges.push_back(std::nextafter(p, std::numeric_limits<float>::infinity()));
  }
  for (int i = 0; i <= 8192; ++i) edges.push_back(static_cast<float>(i));
  for (int i = -1000; i <= 1000; ++i) edges.push_back(16777216.0f + static_cast<float>(2 * i));
  for (int e = -45; e <= 38; ++e)
    for (int d = 1; d <= 99; ++d) {
      const float f = std::strtof((std::to_string(d) + "e" + std::to_string(e)).c_str(), nullptr);
      edges.push_back(f);
      edges.push_back(std::nextafter(f, 0.0f));
      edges.push_back(std::nextafter(f, std::numeric_limits<float>::infinity()));
    }
  for (float f : edges) {
    if (!std::isfinite(f)) continue;
    expect_shortest(f);
    expect_shortest(-f);
  }
}

TEST(ShortestText, WritesItsRoomAndNoMore) {
  char buf[2 * kShortestRoom];
  std::memset(buf, '#', sizeof buf);
  char* end = put_shortest(buf, -1.17549435e-38f);
  EXPECT_EQ(std::string(buf, end), "-1.1754944e-38");
  EXPECT_EQ(buf[kShortestRoom], '#');
}

}  // namespace
}  // namespace keldar::plat
