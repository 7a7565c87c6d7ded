// The commands of the trace control tool and their dispatch.
#pragma once

// Lower-cases the command word and every option, dispatches the command word and runs the
// command (argv[0] is the program name). Returns 0 after a successful command; every failure
// ends the program (throws TrcExit).
int trcCommand(int argc, char **argv);

// The commands; argv[0] is the command word. Each returns 0 or ends the program.
int trcCmdOn(int argc, char **argv);
int trcCmdOff(int argc, char **argv);
int trcCmdChange(int argc, char **argv);
int trcCmdClear(int argc, char **argv);
int trcCmdDump(int argc, char **argv);
int trcCmdInfo(int argc, char **argv);

// Starts the trace daemon "kovtrcd" (found beside the running program, then along PATH) as a
// detached process. 0, or the errno value of the failed start.
int trcStartDaemon();
