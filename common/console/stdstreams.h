// The process's standard input, output and error as C++ streams, for code that must not
// include <iostream>.
//
// Every translation unit that includes <iostream> makes the process build the eight standard
// stream objects and their locales at start (about half a megabyte resident), whether it ever
// writes a byte or not; the server programs load most of the libraries. These streams are built
// on first use only. They behave as std::cin, std::cout and std::cerr do with the stdio
// synchronisation on (the default): each writes and reads straight through the C stdio stream
// (stdin, stdout, stderr) with no buffer of its own, so their text keeps its order with
// everything else the process writes through stdio or through the std:: streams of a program
// that does include <iostream>. As for the standard objects, the error stream flushes after each
// output and, like the input stream, first flushes the output stream (its tie), so a prompt or
// the text before an error comes out first.
//
// The objects are never destroyed, so output during the process's end still works.
#pragma once
#include <istream>
#include <ostream>

// The standard output stream (stdout).
std::ostream &coStdout();
// The standard error stream (stderr): unit-buffered, tied to coStdout().
std::ostream &coStderr();
// The standard input stream (stdin): tied to coStdout().
std::istream &coStdin();
