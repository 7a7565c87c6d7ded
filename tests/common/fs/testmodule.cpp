// A module for the loader tests: one exported procedure with a known answer.
extern "C" int kovFsTestAnswer() { return 42; }
