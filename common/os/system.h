// Small system services: sleeping, the millisecond time stamp, the platform id, the symbolic
// names of operating-system error codes, giving freed heap memory back and dropping the mappings
// of start-up code.
#pragma once
#include <cstdint>
#include <string>

extern "C" {
// Block the calling thread for n milliseconds, seconds, minutes or hours (signals do not cut
// the sleep short).
void osSleepMilliSeconds(unsigned long n);
void osSleepSeconds(unsigned long n);
void osSleepMinutes(unsigned long n);
// Detaches the calling process from its terminal: a session of its own, standard input,
// output and error on the null device (a server that outlives the program that started it).
void osDetachProcess();
void osSleepHours(unsigned long n);

// Milliseconds of CLOCK_MONOTONIC truncated to 32 bits (wraps after about 49.7 days); compare
// stamps by unsigned difference.
uint32_t osGetTimeStamp(void);

// Platform family ids: 0x200 Windows NT, 0x201 Windows 95, 0x202 Win32s; this system answers 0
// (another platform).
uint32_t osGetOperatingSystemId(void);

// The symbolic errno name of `code` ("ENOENT" for 2), or null for an unknown code (and for 0).
const char *oswGetErrorAsString(uint32_t code);
}

// The effective user's own directory, ending with '/': $HOME when it is an absolute path, else the
// home directory of the user's account; "" when neither is known, or when it is not a directory
// of the user's own that others cannot write to. Files kept there (per-user secrets, a socket of
// last resort) are out of reach of other users' names and creations.
std::string osHomeDirectory();

// Gives the pages of the heap that hold no allocation back to the system (all of the C library's
// arenas), so that memory freed after a burst of work stops counting as resident. Costs a walk
// over the free lists; for a pause in the work, not for every request.
void osReleaseFreeMemory();

// Drops this process's mappings of the pages of code and read-only data of its program and of
// every library it has loaded. The pages stay in the page cache, shared with every other process
// that uses them; the next touch maps a page again. A server program calls it when its start-up
// is done, and again after work it does only once: loading, relocating and initializing its
// libraries touched much code that it never runs again, and without this that code stays in its
// resident set for its whole life. Costs about a millisecond with the refaults that follow: not
// for every request.
// Writable segments (the data, and the relocated read-only data) are never touched, nor is an
// object whose code was relocated in place. Returns the bytes whose mappings were dropped.
uint64_t osReleaseStartupPages();
