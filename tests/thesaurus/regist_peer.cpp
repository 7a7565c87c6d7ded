// Helper peer of the registration tests: "regist NAME DIR DEFINITION STEP" registers with the
// overwrite bit and kills itself with SIGKILL just before replacement step STEP (0: never);
// answers "RESULT RC EC" when it lives to the end (the engine's log lines come before it).
#include <csignal>
#include <iostream>
#include <sstream>
#include <string>

#include "thesaurus/nuxtregist.h"

namespace {
int g_step = 0;
void killAt(int step) {
  if (step == g_step) std::raise(SIGKILL);
}
}  // namespace

int main() {
  nuxt_SetReplaceHook(killAt);
  std::string line;
  while (std::getline(std::cin, line)) {
    std::istringstream in(line);
    std::string cmd, name, dir, def;
    in >> cmd >> name >> dir >> def >> g_step;
    if (cmd != "regist") return 0;
    NUXT_FILEPARM fp = {};
    fp.kind = NUXT_FILE_KIND;
    fp.fname = def.c_str();
    NUXT_CODEPAGE cp = {};
    cp.codepage = 5;
    NUXT_OPTION opt = {};
    opt.flags = NUXT_OPT_OVERWRITE;
    NUXT_STATUS st;
    nuxt_StatusClear(&st);
    vltNUXTregist(name.c_str(), dir.c_str(), &fp, &cp, &opt, nullptr, &st);
    std::cout << "RESULT " << st.retcode << " " << st.errcode << std::endl;
    return 0;  // one registration per process
  }
  return 0;
}
