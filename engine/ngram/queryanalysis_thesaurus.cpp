// qsxjqand: the n-gram query analysis: thesaurus expansion. A thesaurus term is looked up in a
// thesaurus dictionary (vltNUXTrefer through the KOVvl records) and every related word becomes a
// further word of the term's parenthesis, joined by the term's operator. A word the dictionary
// does not hold (552) has no expansion: the term stays alone, as in the expansion of a search
// condition. Other lookup failures end the analysis.
#include <algorithm>
#include <cstring>
#include <string>

#include "common/fs/filename.h"
#include "engine/ngram/queryanalysis.h"
#include "engine/server/environment.h"
#include "services/error/exception.h"
#include "services/trace/trace.h"

namespace {

const char kModule[] = "qsxjqand";
const char kDefaultName[] = "kovnthes";

// The user relation number of a "RELATED*" name that holds a digit: the decimal number from the
// first digit (stops counting past 128, which is refused anyway); -1 when there is no digit.
int relationNumber(const std::string &name) {
  const size_t at = name.find_first_of("0123456789");
  if (at == std::string::npos) return -1;
  int n = 0;
  for (size_t i = at; i < name.size() && name[i] >= '0' && name[i] <= '9' && n <= 128; ++i)
    n = n * 10 + (name[i] - '0');
  return n;
}

} // namespace

std::string QSXVLTQueryAnalysis::defaultThesaurusDirectory() {
  return query_.get_environment().get_settings().get_lingPath().get_value();
}

void QSXVLTQueryAnalysis::doThesaurusExpansion(const QSXThesaurusSearchTerm *term, QSXTokenType type,
                                               QSXSectionNames *sections, char codepage) {
  const char *fn = "QSXVLTQueryAnalysis::doThesaurusExpansion(QSXThesaurusSearchTerm*,QSXTokenType,"
                   "QSXSectionNames*,char)";
  QSXFunctionTrace trace(26, 5, "doThesaurusExpansion");
  const QSXThesaurusOptions *settings = query_.get_thesaurus();
  uint16_t depth = settings ? settings->depth : 1;
  if (depth == 0) depth = 1;

  const QSXString &text = term->get_text();
  QSXVLTNUXTBase word(text.getData(), static_cast<uint16_t>(text.length()));
  QSXVLTNUXTPath path(depth, 255, 100, 100);
  QSXVLTNUXTWordInf *info = query_.addWordInf(path.getMaxWordNum());

  if (const QSXString *relation = term->get_relation()) {
    if (relation->isLike("RELATED*")) {
      const int n = relationNumber(relation->text());
      if (n < 0) {
        path.setNuxtRelationBit(NUXT_PATH_RELATED);
        path.unsetNuxtCustomRelationBit();
      } else if (n >= 1 && n <= 128) {
        path.addNuxtCustomRelation(5, static_cast<uint8_t>(n));
        path.setNuxtRelationBit(0);
      } else {
        QSX_THROW(kModule, fn, 440, relation->getData());
      }
    } else if (relation->text() == "SYNONYM") {
      path.unsetNuxtCustomRelationBit();
      path.setNuxtRelationBit(NUXT_PATH_SYNONYM);
    } else {
      QSX_THROW(kModule, fn, 440, relation->getData());
    }
  } else {
    path.setAllRelations();
  }

  char directory[OS_PATH_BUFSIZE] = "";
  char name[OS_PATH_BUFSIZE] = "";
  if (settings) {
    settings->name.extractPath(directory, 1);
    settings->name.extractBaseName(name);
  }
  const std::string dir = directory[0] ? std::string(directory) : defaultThesaurusDirectory();
  const std::string base = name[0] ? std::string(name) : std::string(kDefaultName);

  QSXVLTNUXTStatus status;
  vltNUXTrefer(nullptr, base.c_str(), dir.c_str(), word.getNuxtBasePointer(),
               path.getNuxtPathPointer(), nullptr, info->getNuxtWordInfPointer(), status.get());
  trace << "VLT Thesaurus name: " << base.c_str() << " VLT Thesaurus path: " << dir.c_str()
        << " Search term:    " << text.getData();
  if (status.get_retcode() != 0) {
    char message[NUXT_MESSAGE_MAX];
    vltNUXTgetMessage(5, status.get(), message);
    trace << message;
    if (status.get_retcode() == NUXT_RC_NOTFOUND) return;  // no expansion: the term stays alone
    status.throwQSXException((dir + base).c_str());
  }
  const NUXT_WORDENTRY *entries = info->getNuxtWord();
  for (uint32_t i = 0; i < info->getNuxtWordNum(); ++i) {
    const NUXT_WORDENTRY &e = entries[i];
    const uint16_t length = std::min<uint16_t>(e.length, sizeof e.text);
    addToSearchOrderString(*term, type, e.text, length, sections, codepage);
    trace << "Expansion:" << static_cast<unsigned long>(i) << ": " << std::string(e.text, length).c_str();
  }
}
