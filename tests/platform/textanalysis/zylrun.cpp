// zylrun: prints what an application section of a text-analysis configuration makes of a text.
// Usage: zylrun [-d DATADIR] [-w WORKDIR] [-l] CONFIG APPKEY LANGUAGE TEXT [CCSID]
// (the text in UTF-8 unless CCSID is given). -d makes DATADIR the resource manager's data
// location (where plug-ins find their dictionaries), -w WORKDIR its work location (where the
// dump plug-in writes); -l puts a hook on the lemma type that prints
// "lemma 'TEXT' 'LEMMA' TOKEN.SENTENCE.PARAGRAPH" for every call, in place of lemma entries.
// One line per annotation in the framework's order: type, begin-end, number, "stop" when marked,
// and the covered text; then one line per document table entry. Exit code 0, or the framework
// code of the failing step (modulo 256, at least 1).
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>

#include "platform/textanalysis/engine.h"
#include "platform/textanalysis/resource.h"

namespace {

// Prints every lemma the plug-ins hand the lemma type's hook.
struct LemmaPrinter : ZylClTypeHook {
  bool lookup(const ZylClULString &text, const ZylClULString &lemma, uint32_t token,
              uint32_t sentence, uint32_t paragraph) override {
    std::cout << "lemma '" << ZylClUString(text.text, text.length) << "' '"
              << ZylClUString(lemma.text, lemma.length) << "' " << token << '.' << sentence << '.'
              << paragraph << '\n';
    return true;
  }
};

}  // namespace

int main(int argc, char **argv) {
  const char *dataDir = nullptr;
  const char *workDir = nullptr;
  bool printLemmas = false;
  int first = 1;
  for (; first < argc && argv[first][0] == '-'; ++first) {
    if (std::strcmp(argv[first], "-l") == 0) printLemmas = true;
    else if (std::strcmp(argv[first], "-d") == 0 && first + 1 < argc) dataDir = argv[++first];
    else if (std::strcmp(argv[first], "-w") == 0 && first + 1 < argc) workDir = argv[++first];
    else break;
  }
  argc -= first - 1;
  argv += first - 1;
  if (argc < 5) {
    std::fprintf(stderr, "usage: zylrun [-d DATADIR] [-w WORKDIR] [-l] CONFIG APPKEY LANGUAGE TEXT [CCSID]\n");
    return 2;
  }
  if (dataDir)
    ZylClResourceManager::createInstance("KWE", "kov").setNewLocationData(OsClLocation(dataDir));
  if (workDir)
    ZylClResourceManager::createInstance("KWE", "kov").setNewLocationWork(OsClLocation(workDir));
  const uint16_t ccsid = argc > 5 ? static_cast<uint16_t>(std::atoi(argv[5])) : 1208;
  LemmaPrinter lemmaPrinter;  // outlives the engine
  ZylClEngine engine;
  uint32_t rc = engine.init(argv[1], argv[2]);
  if (rc == 0 && printLemmas) {
    ZylClTableEntryType *lemmaType = engine.getATTypeData().prv_getPredefinedTableEntryType(0);
    if (lemmaType) lemmaType->setHook(&lemmaPrinter);
  }
  if (rc == 0) rc = engine.resetDocData();
  if (rc == 0)
    rc = engine.getDocData().addDoc(argv[4], std::strlen(argv[4]), ZylClLanguage(argv[3]),
                                    ZylClCCSID(ccsid), nullptr);
  if (rc == 0) rc = engine.processDocData();
  if (rc) {
    std::cerr << "zylrun: " << ZylClEngine::getErrorIdAsCString(rc) << " ("
              << engine.getErrorInfo().asString() << ")\n";
    return static_cast<int>(rc % 256 ? rc % 256 : 1);
  }
  ZylClATTypeData &types = engine.getATTypeData();
  ZylClTargetSetAT all;
  for (uint32_t n = 0; n < types.getAnnotationTypes().size(); ++n)
    all.add(types.getAnnotationTypes().getType(n));
  for (ZylClAnIteratorTypeSet it(engine.getATDocData(), types, all); it.isValid(); it.next()) {
    const ZylClAnnotation &a = it.current();
    ZylClUString text;
    a.getDocReference().copyTextToUString(text);
    std::cout << a.getType().getName() << ' ' << a.getBegin() << '-' << a.getEnd() << " #"
              << a.getNumber() << (a.isFiltered() ? " stop" : "") << " '" << text << "'\n";
  }
  const ZylClTableEntryContainer &tables = engine.getATDocData().getTableEntryContainer();
  for (uint32_t id = 0; id < tables.count(); ++id) {
    const ZylClTableEntry *e = tables.getEntry(id);
    std::cout << e->getType().getName() << " id " << id;
    for (size_t i = 0; i < e->getStrings().count(); ++i) std::cout << " '" << e->getStrings().at(i) << "'";
    std::cout << '\n';
  }
  return 0;
}
