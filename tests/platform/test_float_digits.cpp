// The exact fast digits of single-precision values must agree with the
// general decimal conversion everywhere they claim to apply.
#include "platform/float_digits.h"
#include "platform/fmt.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>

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

}  // namespace
}  // namespace keldar::plat
