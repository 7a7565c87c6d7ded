// Exceptions: return code from text, severity, description lines, copies, raising and the
// out-of-storage path.
#include <gtest/gtest.h>

#include <cstring>
#include <new>
#include <string>

#include "services/error/exception.h"
#include "services/error/messagetext.h"

namespace {

// The lines collected in an exception trace, split at the newlines.
std::string traceText(const QSXException &e) {
  // The used length bounds the copy, not a terminator, so t.size() in the tests below is the index
  // of the first byte behind the collected text.
  const QSXExceptionTrace &t = e.exceptionTrace();
  return std::string(t.get_buffer(), t.get_usedLength());
}

// The lookup skips the first word as the message name and compares the second one as a whole word.
// A blank, a colon or the end of the text closes that word, so "G_IO_PROBLEM:" gives 302 while
// "G_IO_PROBLEMX" matches nothing. Whatever finds no match gives 301.
TEST(GetRC4TXT, TableOfTexts) {
  struct Case {
    const char *text;
    unsigned short rc;
  } cases[] = {
      {"G_AC099                       G_IO_PROBLEM in file %1 line %2", 302},
      {"G_AC099 G_IO_PROBLEM: more", 302},
      {"G_AC099 G_IO_PROBLEM", 302},
      {"G_AC099 G_IO_PROBLEMX more", 301},
      {"     ", 301},
      {"", 301},
      {"NAME G_NOTHING", 301},
      {"-G_IO_PROBLEM x", 301},          // '-' is compared, not skipped as a name
      {"  G_IO_PROBLEM", 301},            // the first word is taken as the message name
      {"X G_CONFLICT_WITH_INDEX_TYPE", 121},
      {"X G_FEATURE_NOT_SUPPORTED", 115},
      {"X G_CURR_NO_BACKGR_SLOT", 118},
      {"X G_TERMINATION_ERROR", 8},
      {"X G_THESAURUS_PROBLEM", 240},
      {"ACCESS_DATA G_SERVER_SHUTDOWN", G_SERVER_SHUTDOWN},
      {"G_EXC_ID_NOT_FOUND G_INVALID_DATA in file a line 1", G_INVALID_DATA},
      {"X G_IO_WRITE_PROBLEM", 303},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(c.rc, QSXException::getRC4TXT(c.text));
  }
  // A null text takes the same fallback as an empty one.
  EXPECT_EQ(301, QSXException::getRC4TXT(nullptr));
  // The shutdown and invalid-data rows are compared with constants. If either constant equalled
  // the fallback code, its rows would pass without a match, so both are shown to differ from it.
  EXPECT_NE(G_SERVER_SHUTDOWN, G_SEVERE_LOGIC_ERROR);
  EXPECT_NE(G_INVALID_DATA, G_SEVERE_LOGIC_ERROR);
}

// A message of each return-code class maps to its server and client codes, and severity follows.
TEST(QSXException, MessagesMapToServerAndClientCodes) {
  struct Case {
    unsigned long id;
    unsigned short server, client;
    bool severe;
  } cases[] = {
      {1000, 302, 77, false},  // G_FILE_OPEN_ERROR, G_IO_PROBLEM
      {1061, 104, 47, false},  // G_SEM_TIME_OUT, G_BUSY_TRY_LATER
      {1040, 113, 61, false},  // G_SUSPEND_INDEX_READ, G_INDEX_SUSPENDED
      {1017, 119, 60, false},  // G_INDEX_NAME_UNKNOWN
      {1032, 120, 64, false},  // G_REQUEST_IN_PROGRESS
      {1036, 102, 72, false},  // G_EMPTY_INDEX
      {1022, G_SERVER_SHUTDOWN, 32, false},
      {1106, G_INVALID_DATA, 32, false},
      {1079, G_INVALID_DATA, 32, false},
      {1, 207, 65, true},      // out of storage
      {1049, 301, 32, true},   // G_ASSERTION_FAILED
      {1068, 8, 32, true},     // G_SEM_OPEN, G_TERMINATION_ERROR
      {1026, 105, 32, true},   // G_AT_INV_VERSION, G_INCONSIST_SITUATION
      {93, 301, 32, true},     // G_DS015: an internal stop of a list read, no I/O problem
      {82, 301, 32, true},     // G_DS001: a table call out of its contract
      {999999, 301, 32, true}, // no such message
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.id);
    // Only the message number is given, so both codes and the severity have to come from the
    // message it selects.
    QSXException e(c.id);
    EXPECT_EQ(c.id, e.errorId());
    EXPECT_EQ(c.server, e.getServerRC()) << e.text(0);
    EXPECT_EQ(c.client, e.getClientRC());
    // Severity is visible in two places that must agree: a severe exception is not recoverable,
    // and its trace carries the severe error type.
    EXPECT_EQ(!c.severe, e.isRecoverable());
    // The error type is read from the trace only after this call.
    e.setTraceFunction();
    EXPECT_EQ(c.severe ? QSX_ERRTYPE_SEVERE : QSX_ERRTYPE_ORDINARY,
              e.exceptionTrace().get_errorType());
  }
}

TEST(QSXException, TextCarriesInsertsAndMissingMessageFallsBack) {
  QSXException e(1000, "kovmastr.dat");
  // 17 is the length of "G_FILE_OPEN_ERROR", so only the start of the text is compared and the
  // wording behind it may change.
  EXPECT_EQ(0, std::strncmp(e.text(0), "G_FILE_OPEN_ERROR", 17)) << e.text(0);
  EXPECT_NE(nullptr, std::strstr(e.text(0), "kovmastr.dat"));
  // Inserts are counted from 1, while texts are counted from 0. An insert that was not given reads
  // as null.
  EXPECT_STREQ("kovmastr.dat", e.insert(1));
  EXPECT_EQ(nullptr, e.insert(2));
  EXPECT_EQ(1u, e.textCount());

  // An unknown number still gives a usable exception: text 0 holds the fallback text, and the
  // failure counts as severe.
  QSXException missing(999999);
  EXPECT_STREQ(QSX_NO_MESSAGE_TEXT, missing.text(0));
  EXPECT_FALSE(missing.isRecoverable());
}

TEST(QSXException, DescriptionWithoutLocationAndLineOrder) {
  QSXException e(1000, "f");
  // appendText returns the exception, so calls can be chained. The message text stays at index 0
  // and the added lines follow it.
  e.appendText("line one").appendText("line two");
  e.setTraceFunction();
  EXPECT_EQ(29, e.exceptionTrace().get_compid());
  EXPECT_EQ(1, e.exceptionTrace().get_funcid());
  e.logExceptionData();
  std::string t = traceText(e);
  // No location was added, so the description has to say so instead of naming a function, file and
  // line.
  EXPECT_NE(std::string::npos,
            t.find("\nQSXException exception thrown.\n   Location information is unavailable.\n"));
  EXPECT_NE(std::string::npos, t.find("   Error ID is 1000\n   Exception text is:\n"));
  size_t l2 = t.find("      line two"), l1 = t.find("      line one"),
         l0 = t.find("      G_FILE_OPEN_ERROR");
  // Checking l0 alone is enough. npos is the largest size_t value, so l1 < l0 fails if "line one"
  // is missing, and l2 < l1 fails if "line two" is. The order itself is newest first, with the
  // message text last.
  ASSERT_NE(std::string::npos, l0);
  EXPECT_LT(l2, l1);
  EXPECT_LT(l1, l0);
  // The collected block is closed by 0xFF bytes behind the used length.
  EXPECT_EQ(static_cast<char>(0xFF), e.exceptionTrace().get_buffer()[t.size()]);
  // Flushing empties the collected block, so the same exception can collect again from the start.
  e.flushTrace();
  EXPECT_EQ(0, e.exceptionTrace().get_usedLength());
}

TEST(QSXException, DescriptionNamesNewestLocation) {
  QSXException e(1000);
  e.addLocation(IExceptionLocation("qsxa", "A::first()", 10));
  e.addLocation(IExceptionLocation("qsxb", "B::second(int)", 20));
  e.logExceptionData();
  std::string t = traceText(e);
  // Two locations were added, and the one added last directly follows the heading, with its
  // function, file and line.
  EXPECT_NE(std::string::npos, t.find("QSXException exception thrown.\n   function: B::second(int)\n"
                                      "   file: qsxb\n   line: 20."));
  // An error id of 0 is reported as unavailable.
  QSXException none(0);
  none.logExceptionData();
  EXPECT_NE(std::string::npos, traceText(none).find("   Error ID is unavailable."));
}

TEST(QSXException, TraceBufferNeverOverruns) {
  QSXException e(1000);
  std::string longText(2000, 'x');
  // The five lines offer 10000 characters. The description has to be cut where the buffer ends,
  // and the strict comparison leaves at least one byte behind the used length for the closing
  // bytes.
  for (int i = 0; i < 5; ++i) e.appendText(longText.c_str());
  e.logExceptionData();
  EXPECT_LT(e.exceptionTrace().get_usedLength(), QSXExceptionTrace::bufferSize);
}

TEST(QSXException, CopyStartsWithEmptyTraceAndKeepsEverythingElse) {
  QSXException e(1000, "x");
  e.addLocation(IExceptionLocation("qsxa", "A::f()", 1));
  e.logExceptionData();
  // The source trace must hold something here, or the zero length of the copy below would prove
  // nothing.
  ASSERT_GT(e.exceptionTrace().get_usedLength(), 0);
  QSXException copy(e);
  EXPECT_EQ(0, copy.exceptionTrace().get_usedLength());
  EXPECT_EQ(QSX_ERRTYPE_ORDINARY, copy.exceptionTrace().get_errorType());
  EXPECT_EQ(1u, copy.locationCount());
  EXPECT_STREQ(e.text(0), copy.text(0));
  EXPECT_STREQ("x", copy.insert(1));
  EXPECT_EQ(e.errorId(), copy.errorId());
  // One location was copied, so index 1 is past the end and gives null rather than an invalid
  // pointer.
  EXPECT_EQ(nullptr, copy.locationAtIndex(1));
}

TEST(QSXException, RaiseAddsLocationAndPassOnKeepsEarlierOnes) {
  try {
    try {
      // The macro takes the file, the function, the message number and then the inserts.
      QSX_THROW("qsxtest", "T::inner(int)", 1000, "file.dat");
    } catch (const QSXException &e) {
      EXPECT_EQ(0, e.exceptionTrace().get_usedLength()); // the thrown copy's trace is empty
      // Passing on adds the outer location and throws again from within this handler, so the
      // exception leaves the inner try block and reaches the outer handler.
      QSX_PASS_ON(e, "qsxouter", "T::outer()");
    }
    FAIL() << "not thrown";
  } catch (const QSXException &e) {
    // Locations stand in the order they were added: index 0 is where the exception was raised,
    // index 1 where it was passed on. Number and return code survive both throws.
    ASSERT_EQ(2u, e.locationCount());
    EXPECT_STREQ("qsxtest", e.locationAtIndex(0)->fileName());
    EXPECT_STREQ("T::inner(int)", e.locationAtIndex(0)->functionName());
    EXPECT_STREQ("T::outer()", e.locationAtIndex(1)->functionName());
    EXPECT_EQ(1000u, e.errorId());
    EXPECT_EQ(302, e.getServerRC());
  }
}

TEST(QSXWarningException, CaughtByItsOwnType) {
  bool warned = false;
  try {
    // If this were thrown as a plain exception, the empty second handler would take it and leave
    // warned false, so the check below would fail.
    QSX_THROW_WARNING("qsxtest", "T::warn()", 1061);
  } catch (const QSXWarningException &w) {
    warned = true;
    EXPECT_STREQ("QSXWarningException", w.name());
    EXPECT_EQ(104, w.getServerRC());
  } catch (const QSXException &) {
  }
  EXPECT_TRUE(warned);
  // A plain exception is not a warning.
  bool plain = false;
  try {
    // The message number is the same as above, so only the type of the exception can decide which
    // handler runs.
    QSX_THROW("qsxtest", "T::fail()", 1061);
  } catch (const QSXWarningException &) {
  } catch (const QSXException &) {
    plain = true;
  }
  EXPECT_TRUE(plain);
}

TEST(QSXException, OutOfStoragePreparedException) {
  // The exception is built ahead of need, because building one when storage has run out could
  // itself fail. It is shared static state, so the steps of this test depend on their order.
  QSXException::initNewException();
  ASSERT_NE(nullptr, QSXException::_pNewException);
  EXPECT_EQ(207, QSXException::_pNewException->getServerRC());
  for (int round = 1; round <= 2; ++round) {
    try {
      QSX_OUT_OF_STORAGE("qsxtest", "T::alloc()");
      FAIL();
    } catch (const QSXException &e) {
      EXPECT_EQ(1u, e.errorId());
      EXPECT_FALSE(e.isRecoverable());
      // Each use adds its location to the one prepared object.
      EXPECT_EQ(static_cast<size_t>(round), e.locationCount());
    }
  }
  // The operator-new failure handler throws the prepared exception.
  bool thrown = false;
  try {
    // The installed handler is called directly, as operator new does after a failed allocation, so
    // the test need not use up memory.
    std::get_new_handler()();
  } catch (const QSXException &e) {
    thrown = true;
    // The two rounds above left locations 0 and 1 in the prepared object, so the handler's own
    // location is at index 2.
    EXPECT_STREQ("QSXException::outOfStorage()", e.locationAtIndex(2)->functionName());
  }
  EXPECT_TRUE(thrown);
  QSXException::deInitNewException();
  EXPECT_EQ(nullptr, QSXException::_pNewException);
  // With the prepared exception gone, std::bad_alloc is what remains to be thrown.
  EXPECT_THROW(QSXException::outOfStorage(), std::bad_alloc);
  // The new handler belongs to the whole process. Clearing it keeps this test from affecting
  // allocations in the tests that run after it.
  std::set_new_handler(nullptr);
}

} // namespace
