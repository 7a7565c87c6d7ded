// Update child of the index-object tests: a process of its own that attaches to the instance,
// opens the index and runs forcedUpdate with its file-changing calls counted (tests/support/
// killstep.h). At call N it exits with code 9 at once, as a kill at that step would; a run that
// ends prints "done <counted calls>" (or "E<number>" for an exception) and waits for "exit".
// Arguments: instance directory, index name, data directory, work directory, N (0: no kill).
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>

#include "engine/server/environment.h"
#include "tests/engine/index/testindex.h"
#include "tests/engine/kernel/kerneltest.h"
#include "tests/support/killstep.h"

int main(int argc, char **argv) {
  if (argc != 6) return 2;
  std::string result;
  {
    QSXSMEnvironment &env = QSXSMEnvironment::instance(QSXLocation(argv[1]));
    TestResolver resolver;
    try {
      env.init();
      TestIndex index(env, QSXIndexID(argv[2], std::strlen(argv[2])));
      resolver.add(index.get_slot(), argv[3], argv[4]);
      kovArmKill(std::atoi(argv[5]));
      index.forcedUpdate();
      kovkill::state().killAt = 0;
      result = "done " + std::to_string(kovKillCalls());
    } catch (const QSXException &e) {
      kovkill::state().killAt = 0;
      result = "E" + std::to_string(e.errorId());
    }
  }
  std::cout << result << std::endl;
  std::string line;
  while (std::getline(std::cin, line) && line != "exit") {
  }
  QSXSMEnvironment::deleteInstance();
  std::cout << "bye" << std::endl;
  return 0;
}
