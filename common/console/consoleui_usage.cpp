// Usage and help display of the console, and the check of the command line against the usage
// text.
//
// Design: setUsage keeps copies of the texts; handleUsageHelp shows usage and help for a help
// switch (exit 201), then checks every argument with a check cursor: unknown, forbidden (a
// tagged switch while tagged lines are disabled) and repeated switches are reported on standard
// error, and any error ends with the usage display (exit 201). display() writes a usage or help
// text with its indentation, dropping tagged lines when they are hidden or disabled and, in
// usage mode, the quotes and parentheses of the notation.
#include <cstring>
#include <string>

#include "common/console/argv.h"
#include "common/console/consoleui.h"
#include "common/console/stdstreams.h"
#include "common/console/usage.h"

namespace {
// The help switch characters when the catalogue cannot give them (its failure text must not
// turn into switches).
const char kDefaultHelpChars[] = "hH?";
}  // namespace

void CoClConsoleUI::setUsage(const char *usage, const char *help) {
  params_->hasUsage = usage != nullptr;
  params_->usage = usage ? usage : gs_cpszNoUsage;
  params_->hasHelp = help != nullptr;
  params_->help = help ? help : "";
}

void CoClConsoleUI::handleUsageHelp(unsigned long usage, unsigned long help) {
  std::string u = getMessage(usage);
  if (isValidMessageId(help)) {
    std::string h = getMessage(help);
    handleUsageHelp(u.c_str(), h.c_str());
  } else {
    handleUsageHelp(u.c_str(), nullptr);
  }
}

void CoClConsoleUI::handleUsageHelp(const char *usage, const char *help) {
  setUsage(usage, help);
  handleHelp();
  if (!params_->hasUsage) return;

  std::string quiet = "-" + getBuiltIn(CONUI_MSG_SW_QUIET);
  std::string notAllowed = getBuiltIn(CONUI_MSG_ARG_NOT_ALLOWED);
  std::string repeated = getBuiltIn(CONUI_MSG_ARG_REPEATED);
  std::string unknown = getBuiltIn(CONUI_MSG_UNKNOWN_ARG);
  int errors = 0;
  CoClArgvCheckCursor c(argc_, argv_, params_->usage.c_str());
  for (c.setToFirst(); c.isValid(); c.setToNext()) {
    const char *arg = c.getAsCString();
    if (c.isLegal() || std::strcmp(arg, quiet.c_str()) == 0) {
      if (params_->disableTagged && c.isSwitch() && c.isTagged()) {
        error(coStderr(), notAllowed.c_str(), arg);
        ++errors;
      }
      if (c.isSwitch()) {
        for (int i = c.getPosition() + 1; i < argc_; ++i) {
          if (std::strcmp(argv_[i], arg) == 0) {
            error(coStderr(), repeated.c_str(), argv_[i]);
            ++errors;
          }
        }
      }
    } else {
      error(coStderr(), unknown.c_str(), arg);
      ++errors;
    }
  }
  if (errors) {
    coStderr().flush();
    displayUsage(1);
  }
}

void CoClConsoleUI::handleHelp() {
  std::string chars = isUsable() ? getBuiltIn(CONUI_MSG_HELP_CHARS) : kDefaultHelpChars;
  for (char ch : chars) {
    if (hasArgSwitch(ch)) {
      displayUsage(0);
      displayHelp(1);
    }
  }
}

void CoClConsoleUI::displayTitle(const char *title, const char *copyright) {
  std::ostream &os = getOutputStream();
  if (title) os << "\n" << params_->processName << " - " << title;
  if (copyright) os << "   " << copyright;
  os << "\n";
}

void CoClConsoleUI::displayUsage(int exitAfter) {
  std::ostream &os = coStdout();
  std::string usageLabel = getBuiltIn(CONUI_MSG_USAGE);
  os << "\n" << usageLabel << ": " << params_->processName;
  if (isUsable()) {
    std::string chars = getBuiltIn(CONUI_MSG_HELP_CHARS);
    os << " [";
    for (size_t i = 0; i < chars.size(); ++i) os << (i ? "|-" : "-") << chars[i];
    os << "|-" << getBuiltIn(CONUI_MSG_SW_COPYRIGHT) << "] [-" << getBuiltIn(CONUI_MSG_SW_QUIET)
       << "]";
  }
  os << "\n";
  unsigned int indentation =
      static_cast<unsigned int>(usageLabel.size()) + params_->processNameLength + 3;
  os << std::string(indentation, ' ');
  display(os, params_->usage.c_str(), indentation, 1);
  if (exitAfter) processExit(CO_CONUI_EXIT_USAGE);
  os.flush();
}

void CoClConsoleUI::displayHelp(int exitAfter) {
  std::ostream &os = coStdout();
  if (params_->hasHelp) {
    std::string helpLabel = getBuiltIn(CONUI_MSG_HELP);
    os << "\n" << helpLabel << ": ";
    display(os, params_->help.c_str(), static_cast<unsigned int>(helpLabel.size()) + 2, 0);
  } else {
    indent(os);
    display(os, getBuiltIn(CONUI_MSG_NO_HELP).c_str(), params_->processNameLength, 0);
  }
  os.flush();
  if (exitAfter) processExit(CO_CONUI_EXIT_USAGE);
}

void CoClConsoleUI::displayUsageHelp(const char *usage, const char *help, int exitAfter) {
  setUsage(usage, help);
  displayUsage(0);
  displayHelp(exitAfter);
}

void CoClConsoleUI::display(std::ostream &os, const char *text, unsigned int indentation,
                            int usageMode) {
  const char *p = text ? text : "";
  bool hide = params_->hideTagged || params_->disableTagged;
  std::string pad(indentation, ' ');
  for (; *p != '\0'; ++p) {
    char c = *p;
    if (c == '!') {
      if (hide) {
        const char *nl = std::strchr(p, '\n');
        if (!nl) {
          p += std::strlen(p) - 1;  // the rest of the text is the tagged line
          continue;
        }
        p = nl;  // the newline goes with the hidden line
      }
      continue;
    }
    if (usageMode && !CoClUsageCursor::isToBeDisplayed(c)) continue;
    os << c;
    if (c == '\n') os << pad;
  }
  size_t len = std::strlen(text ? text : "");
  if (len == 0 || text[len - 1] != '\n') os << "\n";
}
