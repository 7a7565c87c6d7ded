// Assertion reports of the common library: co__assert, co__assert_msg and the CO_ASSERT macros.
#pragma once

extern "C" {
// Reports a failed assertion without function or message and ends the process; never returns.
[[noreturn]] void co__assert(const char *expression, const char *module, int line);

// Reports a failed assertion and ends the process; never returns. The report goes to standard
// error (flushed) before anything else; unless QLB_NO_ASSERT_POPUP is enabled ("ON", "YES",
// "TRUE" or "1" in any case) the message box's caption "Internal error occured: Assertion
// failed!" follows as a line on standard error (there is no box to wait for). Then abort().
// `function` is shown only with a message; either may be null. Callable from any thread.
[[noreturn]] void co__assert_msg(const char *expression, const char *module, int line,
                                 const char *function, const char *message);
}

// CO_ASSERT(e) / CO_ASSERT_MSG(e, m): check our own logic (never input); compiled out with NDEBUG.
#ifdef NDEBUG
#define CO_ASSERT(e) ((void)0)
#define CO_ASSERT_MSG(e, m) ((void)0)
#else
#define CO_ASSERT(e) ((e) ? (void)0 : co__assert(#e, __FILE__, __LINE__))
#define CO_ASSERT_MSG(e, m) ((e) ? (void)0 : co__assert_msg(#e, __FILE__, __LINE__, __func__, (m)))
#endif
