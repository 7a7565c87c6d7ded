// The concrete index of the index-object tests and of their update child program: documents are
// split by the plain word splitter into word entries of the native engine; the slots are counted
// and continueUpdate answers from a script.
#pragma once
#include <cstdint>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "engine/index/indexinterface.h"
#include "engine/server/controllers.h"
#include "engine/server/proxy.h"
#include "engine/update/indexingengine.h"
#include "engine/update/wordsplitter.h"
#include "formats/document.h"
#include "services/error/exception.h"

class TestIndex : public QSXIndexInterface {
public:
  TestIndex(QSXSMEnvironment &env, const QSXIndexID &id)
      : QSXIndexInterface(env, id, new QSXIndexingEngine, QSX_FOREGROUND) {}

  void forcedUpdate() override {
    ++calls["forcedUpdate"];
    while (updateIndex(*get_pCEP()->get_updateCtr()) != 0) {
    }
  }
  void prepareUpdate(QSXUpdateCtr &) override {
    ++calls["prepareUpdate"];
  }
  unsigned char continueUpdate(unsigned long total, bool) override {
    ++calls["continueUpdate"];
    totals.push_back(total);
    return stopAfter && calls["continueUpdate"] == stopAfter ? 1 : 0;
  }
  void prepareReorg(QSXReorgCtr &) override { ++calls["prepareReorg"]; }
  unsigned short processDocument(QSXDocument &doc, unsigned long *reason) override {
    if (duringRun) {
      // Once, as a client would while the run works.
      std::function<void()> hook;
      hook.swap(duringRun);
      hook();
    }
    auto *engine = static_cast<QSXIndexingEngine *>(get_engine());
    engine->startDocument(doc.get_documentID());
    try {
      doc.extractDocumentText(get_parserFactory());
    } catch (const QSXWarningException &e) {
      engine->cancelDocument();
      *reason = e.errorId();
      return 1503;
    }
    // The plain word splitter over each paragraph's bytes, counters carried across paragraphs.
    QSXSplitCounters counters;
    QSXWordEntry entry;
    unsigned long words = 0;
    while (!doc.isAnalysisReady()) {
      unsigned char *text = nullptr;
      unsigned long length = 0;
      QSXEnumLanguage language;
      QSXEnumCCSID ccsid;
      unsigned short section = 1;
      doc.getNextParagraph(text, &length, language, ccsid, section);
      if (!text || length == 0) break;
      words += qsx_split_words(length, QSXWordEntry::kMaxWord, counters,
                               [&](size_t i) -> uint32_t { return text[i]; },
                               [&](size_t first, uint32_t n, const QSXSplitCounters &c) {
                                 entry.Doc = static_cast<uint32_t>(engine->get_documentNumber());
                                 entry.SecId = section;
                                 entry.Lang = 6011;
                                 std::memcpy(entry.word, text + first, n);
                                 entry.WLen = static_cast<uint8_t>(n);
                                 entry.compacted = 1;
                                 entry.paragraphCounter = c.paragraph;
                                 entry.sentenceCounter = c.sentence;
                                 entry.wordCounter = c.word;
                                 (void)engine->putWordEntry(entry);
                               });
    }
    engine->set_documentWords(static_cast<int32_t>(words));
    engine->endDocument();
    return 1501;
  }

  std::map<std::string, int> calls;
  std::vector<unsigned long> totals; // continueUpdate's running totals
  int stopAfter = 0;
  std::function<void()> duringRun; // called at the next document processed, then dropped
};
