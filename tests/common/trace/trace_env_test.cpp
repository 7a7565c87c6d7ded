// Tests of the trace environment (switches read from the environment, autosave, autoclear) and
// of the process-wide trace instance (filtering, call depth, enabling).
#include <gtest/gtest.h>

#include <string>

#include "common/trace/traceenv.h"
#include "tests/common/trace/trace_test_util.h"

namespace {

std::string var(const std::string &prefix, const char *suffix) { return traceVar(prefix, suffix); }

// The variable counts units of 1024 bytes, and the result is held between 4096 and 16777216. "64"
// gives 65536, "2" would be 2048 and is raised to 4096, "100000" is lowered to 16777216, and
// "16384" meets the ceiling exactly. Text without a number ends at the floor, as "0" does, and a
// number too large to hold ends at the ceiling. Unset gives 65535, one byte less than "64".
TEST(TraceEnvironment, BufferSizes) {
  struct Case {
    const char *value;  // null: unset
    uint32_t bytes;
  } cases[] = {{"2", 4096},       {"100000", 16777216}, {nullptr, 65535},
               {"64", 65536},     {"0", 4096},          {"junk", 4096},
               {"16384", 16777216}, {"99999999999999999999999", 16777216}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.value ? c.value : "(unset)");
    std::string prefix = uniquePrefix("gtrbuf");
    // Has to be set before env is constructed, because env takes its sizes from the variables at
    // construction.
    ScopedEnv size(var(prefix, "_TRACE_BUFSIZE"), c.value);
    CoClTraceEnvironment env(prefix.c_str(), nullptr, false);
    EXPECT_EQ(env.getTotalBufferSize(), c.bytes);
    // 24 bytes of the total go to the header in front of the ring, so the unset case leaves 65511
    // for records.
    EXPECT_EQ(env.getBufferSize(), c.bytes - 24);
  }
}

TEST(TraceEnvironment, SwitchesAndDefaults) {
  std::string prefix = uniquePrefix("gtrenv");
  {
    // Built while none of the switches below is set, so it shows the defaults. The block ends its
    // life before the same prefix is used again.
    CoClTraceEnvironment env(prefix.c_str(), nullptr, false);
    EXPECT_FALSE(env.isActive());
    EXPECT_EQ(env.getSettings().getFlags(), 0u);
    EXPECT_EQ(env.getSettings().getFilter().getDetail(), CO_TRACE_DETAIL_LOW);
    EXPECT_STREQ(env.getFormatString(), "%s: [%p]\t%c\t%f: %m\n   %d\n");
    EXPECT_STREQ(env.getTraceFileName(), "");
    EXPECT_EQ(std::string(env.getKey()), "SEM32:" + prefix + ":QLBTRACEINSTANCE0");
  }
  std::string longFormat(400, 'f');
  // "Yes", "TRUE" and "1" all turn a switch on, so wording and letter case are free, while an
  // unknown word such as "maybe" leaves the switch off.
  ScopedEnv a(var(prefix, "_TRACE_ACTIVE"), "Yes");
  ScopedEnv d(var(prefix, "_TRACE_DETAIL"), "high");
  ScopedEnv s(var(prefix, "_TRACE_AUTOSAVE"), "TRUE");
  ScopedEnv c(var(prefix, "_TRACE_COMPRESS"), "1");
  ScopedEnv l(var(prefix, "_TRACE_AUTOCLEAR"), "maybe");
  ScopedEnv ids(var(prefix, "_TRACE_COMPSET"), "5.6");
  ScopedEnv f(var(prefix, "_TRACE_FORMAT"), longFormat.c_str());
  CoClTraceEnvironment env(prefix.c_str(), "INST", true);
  EXPECT_TRUE(env.isActive());
  EXPECT_TRUE(env.isController());
  EXPECT_EQ(env.getSettings().getFlags(), 3u);  // compression and autosave, not autoclear
  EXPECT_EQ(env.getSettings().getFilter().getDetail(), CO_TRACE_DETAIL_HIGH);
  // A new filter has ids 1 to 255 enabled. Id 4 being off shows that the set read from the
  // variable replaces that default instead of adding to it.
  EXPECT_FALSE(env.getSettings().getFilter().isComponentIdEnabled(4));
  EXPECT_TRUE(env.getSettings().getFilter().isComponentIdEnabled(6));
  // A format that is too long is cut to 259 characters, not refused.
  EXPECT_EQ(std::string(env.getFormatString()), std::string(259, 'f'));
  EXPECT_EQ(std::string(env.getKey()), "SEM32:" + prefix + ":INST");
  EXPECT_EQ(env.getCompressionRate(), 0.0);
  // The rate is the second argument divided by the first, 75 / 100, and is 0.0 until sizes have
  // been recorded.
  env.recordCompressionRate(100, 75);
  EXPECT_DOUBLE_EQ(env.getCompressionRate(), 0.75);
}

TEST(TraceEnvironment, AutosaveAppendsAndAutoclearDeletes) {
  TempDir dir;
  const std::string file = dir.file("trace.bin");
  std::string prefix = uniquePrefix("gtrsave");
  ScopedEnv s(var(prefix, "_TRACE_AUTOSAVE"), "on");
  ScopedEnv l(var(prefix, "_TRACE_AUTOCLEAR"), "on");
  ScopedEnv n(var(prefix, "_TRACE_FILE"), file.c_str());
  ScopedEnv b(var(prefix, "_TRACE_BUFSIZE"), "4");

  writeFile(file, "old");
  { CoClTraceEnvironment controller(prefix.c_str(), nullptr, true); }
  EXPECT_EQ(readFile(file), "old");  // a controller never clears the file

  std::string expected;
  {
    CoClTraceEnvironment env(prefix.c_str(), nullptr, false);
    // Autosave appends, so an "old" left in place here would stand in front of the records and
    // break the comparison at the end.
    EXPECT_NE(access(file.c_str(), F_OK), 0);  // cleared when tracing starts
    std::string data(1000, 'd');
    for (int i = 0; i < 10; ++i) {  // about 10 KB through a 4 KB ring: several wraps
      // A record takes 20 + 3 + 2 + 1000 = 1025 bytes, ten of them 10250. The ring holds 4096 - 24
      // = 4072, so it fills twice (8144 bytes) and the last 2106 bytes are still in it when the
      // loop ends.
      CoClTraceEntry e(env, CO_TRACE_DETAIL_LOW, 1, CO_TRACE_TYPE_DATA, "fn", "msg", data.data(),
                       data.size());
      env.add(e);
      expected += recordBytes(e);
    }
  }  // destruction flushes the rest
  EXPECT_EQ(readFile(file), expected);
}

TEST(TraceEnvironment, UnopenableTraceFileLosesTraceQuietly) {
  std::string prefix = uniquePrefix("gtrlost");
  ScopedEnv s(var(prefix, "_TRACE_AUTOSAVE"), "on");
  ScopedEnv n(var(prefix, "_TRACE_FILE"), "/nonexistent-dir-kov/trace.bin");
  CoClTraceEnvironment env(prefix.c_str(), nullptr, false);
  CoClTraceEntry e(env, CO_TRACE_DETAIL_LOW, 1, CO_TRACE_TYPE_NO_DATA, "fn", "msg", "", 0);
  env.add(e);
  // Forces the handover to the file now, so the failing open happens inside the test body. An
  // exception from add or flush would fail the test.
  env.flush();
  EXPECT_NE(access("/nonexistent-dir-kov/trace.bin", F_OK), 0);
}

TEST(TraceInstance, NotEnabledWithoutSwitches) {
  std::string prefix = uniquePrefix("gtrinst");
  CoClTraceInstance *inst = CoClTraceInstance::createInstance(prefix.c_str(), nullptr);
  ASSERT_NE(inst, nullptr);
  EXPECT_EQ(CoClTraceInstance::createInstance("other", nullptr), inst);  // one per process
  EXPECT_FALSE(CoClTraceInstance::isEnabled());
  EXPECT_FALSE(inst->isActive());
  EXPECT_EQ(CoClTraceInstance_getInstance(), nullptr);
  inst->enable();  // not active: stays off
  EXPECT_EQ(CoClTraceInstance_getInstance(), nullptr);
  // The instance is process-wide. Left alive, it would be returned by the next test's
  // createInstance, which would then run with this inactive instance instead of its own switches.
  CoClTraceInstance::deleteInstance();
  CoClTraceInstance::deleteInstance();  // nothing left to delete
}

TEST(TraceInstance, FiltersByDetailAndComponentAndKeepsCallDepth) {
  std::string prefix = uniquePrefix("gtrflt");
  ScopedEnv a(var(prefix, "_TRACE_ACTIVE"), "on");
  ScopedEnv ids(var(prefix, "_TRACE_COMPSET"), "*,-9");
  CoClTraceInstance *inst = CoClTraceInstance::createInstance(prefix.c_str(), nullptr);
  ASSERT_NE(inst, nullptr);
  ASSERT_EQ(CoClTraceInstance_getInstance(), inst);
  CoClTraceBufferManager *m = inst->getEnvironment().getBufferManager();
  ASSERT_NE(m, nullptr);
  int32_t v = 1;

  struct Case {
    const char *name;
    CoEnTraceDetail detail;
    uint8_t component;
    bool recorded;
  } cases[] = {{"LOW at LOW", CO_TRACE_DETAIL_LOW, 3, true},
               {"MED at LOW", CO_TRACE_DETAIL_MED, 3, false},
               {"OFF at LOW", CO_TRACE_DETAIL_OFF, 3, true},
               {"disabled component", CO_TRACE_DETAIL_LOW, 9, false},
               {"component 0 always", CO_TRACE_DETAIL_LOW, 0, true}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // The write offset shows whether a record was stored: one takes 20 + 1 + 1 + 4 = 26 bytes. The
    // default ring of 65511 bytes is far from wrapping here, so a stored record cannot bring the
    // offset back to the same value.
    uint32_t before = m->getWriteOffset();
    inst->dump(c.detail, c.component, CO_TRACE_TYPE_INT, "f", "m", &v, sizeof v);
    EXPECT_EQ(m->getWriteOffset() != before, c.recorded);
  }

  // Function entries and exits pass even a filter set to OFF; depth returns where it started.
  inst->getEnvironment().getSettings().getFilter().setDetail(CO_TRACE_DETAIL_OFF);
  uint32_t before = m->getWriteOffset();
  inst->dumpFunction(CO_TRACE_DETAIL_LOW, 3, CO_TRACE_TYPE_FUNCTION_ENTRY, "outer");
  EXPECT_EQ(inst->getCallDepth(), 1);
  inst->dumpFunction(CO_TRACE_DETAIL_LOW, 3, CO_TRACE_TYPE_FUNCTION_ENTRY, "inner");
  inst->dumpFunction(CO_TRACE_DETAIL_LOW, 3, CO_TRACE_TYPE_FUNCTION_EXIT, "inner");
  inst->dumpFunction(CO_TRACE_DETAIL_LOW, 3, CO_TRACE_TYPE_FUNCTION_EXIT, "outer");
  EXPECT_EQ(inst->getCallDepth(), 0);
  EXPECT_EQ(m->getWriteOffset() - before, 4u * (20 + 5 + 4));  // "outer"/"inner" and the depth
  inst->dump(CO_TRACE_DETAIL_LOW, 3, CO_TRACE_TYPE_INT, "f", "m", &v, sizeof v);

  inst->disable();
  EXPECT_EQ(CoClTraceInstance_getInstance(), nullptr);
  // This instance was created with the active switch on, so enable takes effect, unlike in the
  // test without switches.
  inst->enable();
  EXPECT_EQ(CoClTraceInstance_getInstance(), inst);
  CoClTraceInstance::deleteInstance();
  EXPECT_EQ(CoClTraceInstance_getInstance(), nullptr);
}

}  // namespace
