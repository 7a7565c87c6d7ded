// Environment variables and byte order.
#include "common/fs/environment.h"
#include "common/fs/byteorder.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <unistd.h>

namespace {

// A variable name of this test run.
std::string varName(const char *suffix) {
  // The process id makes it unlikely that the environment the test inherits already has the name,
  // so a new name reads as unset.
  return "KOVFSTEST_" + std::to_string(::getpid()) + "_" + suffix;
}

TEST(EnvironmentTest, EnabledValues) {
  std::string name = varName("FLAG");
  struct Case {
    const char *value;
    bool enabled;
  } cases[] = {
      {"yes", true},  {"On", true},     {"1", true},  {"TRUE", true}, {"true", true},
      {"enabled", false}, {"0", false}, {"", false},  {"yes ", false}, {"11", false},
      {nullptr, false},
  };
  // One variable serves all the cases, so each case overwrites the value of the one before. The
  // null case comes last, while "11" is still set, and must read as unset all the same.
  for (const Case &c : cases) {
    SCOPED_TRACE(c.value ? c.value : "(unset)");
    OsClEnvironmentVariable var(name.c_str(), c.value);
    EXPECT_EQ(var.hasValueEnabled(), c.enabled);
    // Having a value and being enabled are separate questions: "" and "yes " count as values but
    // do not enable.
    EXPECT_EQ(var.hasValue(), c.value != nullptr);
    OsClEnvironmentVariableQueryOnly reader(var);
    EXPECT_EQ(reader.hasValueEnabled(), c.enabled);
  }
  ::unsetenv(name.c_str());
}

TEST(EnvironmentTest, SetAppendAndReset) {
  std::string name = varName("PATHLIKE");
  OsClEnvironmentVariable var(name.c_str());
  EXPECT_EQ(var.getValue(), nullptr);
  // Appending to an unset variable acts like setting it. The text is joined as given, so the
  // leading ':' stays.
  EXPECT_TRUE(var.appendValue(":/opt/bin"));
  EXPECT_STREQ(var.getValue(), ":/opt/bin");

  EXPECT_TRUE(var.setNewValue("/x"));
  EXPECT_STREQ(std::getenv(name.c_str()), "/x");
  EXPECT_EQ(std::string(var.getAssignment()), name + "=/x");
  EXPECT_TRUE(var.appendValue(":/bin"));
  EXPECT_STREQ(var.getValue(), "/x:/bin");

  // The environment keeps its own copy: the object may go away.
  {
    OsClEnvironmentVariable temporary(name.c_str(), "kept");
  }
  EXPECT_STREQ(std::getenv(name.c_str()), "kept");

  EXPECT_TRUE(var.resetValue());
  EXPECT_EQ(var.getValue(), nullptr);
  // Without a value the assignment is the bare name, with no '='.
  EXPECT_EQ(std::string(var.getAssignment()), name);
  EXPECT_FALSE(var.hasValueEnabled());

  OsClEnvironmentVariableQueryOnly unnamed;
  EXPECT_STREQ(unnamed.getName(), "?");
  unnamed.setNewName(name.c_str());
  EXPECT_STREQ(unnamed.getName(), name.c_str());
}

TEST(EnvironmentTest, BoundsAreKept) {
  // A name of 41 characters is refused: it reads as unset and cannot be set.
  std::string longName(41, 'K');
  OsClEnvironmentVariable tooLong(longName.c_str());
  EXPECT_FALSE(tooLong.setNewValue("v"));
  EXPECT_EQ(std::getenv(longName.c_str()), nullptr);
  EXPECT_EQ(tooLong.getValue(), nullptr);
  // The first '=' ends the name in an environment entry, so a name holding one could not be found
  // again.
  EXPECT_FALSE(OsClEnvironmentVariable("A=B").setNewValue("v"));

  std::string name = varName("BIG");
  OsClEnvironmentVariable var(name.c_str());
  // Name and value together may take 301 characters (the 303-character buffer adds '=' and the
  // terminator); one more is refused.
  std::string fits(301 - name.size(), 'v');
  // With process id 1234 the name has 18 characters and the value 283: 301 together, and 303 with
  // '=' and the terminator.
  EXPECT_TRUE(var.setNewValue(fits.c_str()));
  EXPECT_EQ(std::string(var.getValue()), fits);
  EXPECT_EQ(std::string(var.getAssignment()), name + "=" + fits);
  EXPECT_FALSE(var.setNewValue((fits + "w").c_str()));
  EXPECT_EQ(std::string(var.getValue()), fits);  // unchanged
  EXPECT_FALSE(var.appendValue("w"));
  EXPECT_EQ(std::string(var.getValue()), fits);
  EXPECT_TRUE(var.resetValue());
}

TEST(ByteOrderTest, SwapsCompleteUnits) {
  using Fn = void (*)(void *, unsigned);
  struct Case {
    const char *name;
    Fn fn;
    // Both are built from C literals, which end at the first zero byte, so a case cannot contain
    // one.
    std::string in, out;
  } cases[] = {
      {"BigToHost", osEndianConvertW16BigToHost, "\x12\x34\x56", "\x34\x12\x56"},
      {"HostToBig", osEndianConvertW16HostToBig, "\x01\x02\x03\x04", "\x02\x01\x04\x03"},
      {"BigToLittle", osEndianConvertW16BigToLittle, "\xAA\xBB", "\xBB\xAA"},
      {"LittleToBig", osEndianConvertW16LittleToBig, "\xAA\xBB\xCC", "\xBB\xAA\xCC"},
      {"BigToHost one byte", osEndianConvertW16BigToHost, "\x7F", "\x7F"},
      {"BigToHost empty", osEndianConvertW16BigToHost, "", ""},
      {"LittleToHost", osEndianConvertW16LittleToHost, "\x12\x34", "\x12\x34"},
      {"HostToLittle", osEndianConvertW16HostToLittle, "\x12\x34", "\x12\x34"},
  };
  // The expected bytes are those of a little-endian host: big-endian conversions swap each pair,
  // little-endian ones change nothing. An odd last byte has no partner and stays, as 12 34 56
  // becomes 34 12 56.
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    std::string buf = c.in;
    // The empty case passes a null pointer with a count of 0, which the conversion has to accept.
    c.fn(buf.empty() ? nullptr : &buf[0], static_cast<unsigned>(buf.size()));
    EXPECT_EQ(buf, c.out);
  }
  // The count bounds the work: bytes past it stay.
  std::string part = "\x01\x02\x03\x04";
  osEndianConvertW16BigToHost(&part[0], 2);
  EXPECT_EQ(part, std::string("\x02\x01\x03\x04"));
}

} // namespace
