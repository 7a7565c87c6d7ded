// QSXClZylUpdate: the update side's bridge to the text-analysis framework. It is a framework
// engine configured with one application section; for every text part of a document it lets the
// plug-ins annotate the text and, through hooks on the token, compound-part and lemma types,
// turns each word into a QSXWordEntry that goes at once to a word writer (normally the native
// indexing engine's putWordEntry). Paragraphs are numbered on across the parts of one document,
// and every word takes the place that QSXWordPlacer gives its numbers (engine/kernel/wordplace.h).
//
// Calling order: construct, init, then per document docStart, docProcessAndGenerateWordEntries
// per part, docEnd. One thread uses an object; it is never copied.
#pragma once
#include <cstddef>
#include <cstdint>
#include <exception>

#include "engine/kernel/wordplace.h"
#include "engine/ling/normalize.h"
#include "engine/update/wordhandler.h"
#include "platform/textanalysis/engine.h"

class QSXIndexingEngine;

// Where the word entries of the bridge go. writeWordEntry may change the entry (the native
// writer narrows and clears its word); the bridge refills every field it owns for each word.
class QSXWordEntryWriter {
public:
  virtual ~QSXWordEntryWriter() = default;
  virtual void writeWordEntry(QSXWordEntry &entry) = 0;
};

// The native indexing engine as a word writer.
class QSXIndexingEngineWordWriter : public QSXWordEntryWriter {
public:
  explicit QSXIndexingEngineWordWriter(QSXIndexingEngine &engine) : engine_(engine) {}
  void writeWordEntry(QSXWordEntry &entry) override;
  QSXIndexingEngine &getEngine() const { return engine_; }

private:
  QSXIndexingEngine &engine_;
};

class QSXClZylUpdate : public ZylClEngine {
public:
  // The most characters of a word entry (254 bytes of UCS-2).
  enum : uint32_t { kMaxWordChars = QSXWordEntry::kMaxWord / 2 };

  QSXClZylUpdate() = default;
  // Ends the engine; a framework exception is swallowed.
  ~QSXClZylUpdate() override;

  // Configures the engine from the application section `appKey` of `configFile`, reads the four
  // normalisation options, sees whether lemmas are asked for (lemma mode) and chooses the word
  // normaliser. 0 or a framework code; a framework exception becomes a QSXException (5002 for
  // one without a code).
  unsigned long init(const char *configFile, const char *appKey);
  unsigned long docStart() {
    placer_.reset();
    lastPlace_ = lastLength_ = surfacePlace_ = 0;
    return 0;
  }
  // Annotates one text part (`length` bytes in `ccsid`) and hands every word to `writer` as a
  // copy of `entry` (the part's template: document, section, language, single-byte flag) with
  // its text and its positions. `count` = the entries of the document so far. 0 or a framework
  // code; entries written before a failure stay written.
  unsigned long docProcessAndGenerateWordEntries(const char *text, size_t length,
                                                 const ZylClCCSID &ccsid, QSXWordEntry &entry,
                                                 QSXWordEntryWriter &writer, unsigned long &count);
  // Starts the numbering and the count again and ends the framework document.
  unsigned long docEnd();

  void setDocumentLanguage(const ZylClLanguage &language) { language_ = language; }
  const ZylClLanguage &getDocumentLanguage() const { return language_; }
  const QSXZylNormalizeOptions &getNormalizeOptions() const { return options_; }
  bool isLemmaMode() const { return lemmaMode_; }
  uint32_t getEntryCount() const { return entryCount_; }

  // Called by the hooks of one part: the word `text` (`length` characters) at the framework's
  // numbers within the part becomes one entry written at once.
  void emitWord(const ZylClUniChar *text, uint32_t length, uint32_t word, uint32_t sentence,
                uint32_t paragraph);
  // The same for a document reference: read in place when continuous, else copied.
  void emitReference(const ZylClDocReference &reference, uint32_t word, uint32_t sentence,
                     uint32_t paragraph);

private:
  friend class QSXClZylTokenCallback;
  friend class QSXClZylLemmaCallback;
  void put(const ZylClUniChar *text, uint32_t length, uint32_t word, uint32_t sentence,
           uint32_t paragraph);
  void put(const ZylClDocReference &reference, uint32_t word, uint32_t sentence,
           uint32_t paragraph);
  // A writer's failure inside a hook (a full disk, say) is kept here and the part's remaining
  // words are dropped; the framework would report it as its own plug-in's fault, so it is
  // rethrown as it was once the framework has returned.
  void failed();
  enum Normaliser { NORM_NONE, NORM_ACCENTS_UMLAUTS, NORM_ACCENTS, NORM_LOWER };
  int convert(const ZylClException &e, const char *signature, unsigned long line);

  ZylClLanguage language_;
  QSXZylNormalizeOptions options_;
  Normaliser normaliser_ = NORM_NONE;
  bool lemmaMode_ = false;
  uint32_t entryCount_ = 0;
  uint32_t paragraphBase_ = 0;
  uint32_t lastParagraph_ = 0;
  QSXWordPlacer placer_;  // the places of the document's words
  // The last entry put (its normalised text and place): an equal one at the same place (a word
  // as written that is its own lemma) is not put again. surfacePlace_: the place whose word was
  // last put as written beside its lemmas (0: none; no place is 0).
  ZylClUniChar lastText_[kMaxWordChars];
  uint32_t lastLength_ = 0, lastPlace_ = 0, surfacePlace_ = 0;
  // The part being processed (set only inside docProcessAndGenerateWordEntries).
  QSXWordEntry *entry_ = nullptr;
  QSXWordEntryWriter *writer_ = nullptr;
  QSXIndexingEngine *engine_ = nullptr;  // the writer's engine when it is the plain native writer
  uint32_t templateSingleByte_ = 0;
  std::exception_ptr failure_;
  // A token whose text is not in one piece is copied here (kept for reuse).
  ZylClUString scratch_;
};
