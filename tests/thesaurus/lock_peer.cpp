// Helper peer of the lock tests: takes and releases lock levels on command, one line in, one
// line out. Commands: "lock LEVEL NAME DIR", "unlock LEVEL NAME DIR" (answer "RC EC"), "exit"
// (answer "bye"). Pauses between lock attempts are 10 ms.
#include <chrono>
#include <cstdio>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>

#include "thesaurus/nuxtlock.h"

namespace {
void shortPause(unsigned) { std::this_thread::sleep_for(std::chrono::milliseconds(10)); }
}  // namespace

int main() {
  nuxt_SetLockPause(shortPause);
  NuxtLockState state;
  NUXT_OPTION quiet = {};
  std::string line;
  while (std::getline(std::cin, line)) {
    std::istringstream in(line);
    std::string cmd, name, dir;
    int level = 0;
    in >> cmd >> level >> name >> dir;
    if (cmd == "exit") {
      std::cout << "bye" << std::endl;
      return 0;
    }
    NUXT_STATUS st;
    nuxt_StatusClear(&st);
    if (cmd == "lock") (void)nuxt_Lock(&quiet, level, name.c_str(), dir.c_str(), &state, &st);
    else if (cmd == "unlock")
      (void)nuxt_Unlock(&quiet, level, name.c_str(), dir.c_str(), &state, &st);
    std::cout << st.retcode << " " << st.errcode << std::endl;
  }
  return 0;
}
