// QSXIndexingEngine: the native index engine. It receives the word entries of the documents of
// an update collection and writes them to the word work files, and supplies the native steps of
// the end of a collection (work-file sort, word and attribute update, candidate and pair tables)
// and of a reorganisation (word and attribute phases) that the engine base's sequencers call.
#pragma once
#include <cstdint>
#include <memory>

#include "engine/update/attributehandler.h"
#include "engine/update/ixengine.h"
#include "engine/update/wordhandler.h"

class QSXAttribute;
class QSXLingServices;

class QSXIndexingEngine : public QSXIndexEngineInterface {
public:
  QSXIndexingEngine();
  // Deletes the word and attribute handlers (their files stay), then the base part.
  ~QSXIndexingEngine() override;

  // Slot 1: the base's init (the control block and the service control block are one).
  void init(QSXActiveDB first, QSXActiveDB second, QSXIndexType type, const QSXIndexID &index,
            unsigned short slot, QSXDocumentModel *model, const QSXMtIndexStatus &status) override;
  // Slot 2: nothing to do (the handlers close their files when they sort them).
  void closeWORFiles() override;
  // Slot 3: the word handler's 18 files and the attribute handler's file, opened for writing.
  void openWORFiles() override;
  // Slot 4: sorts the word files, then the attribute file.
  void sortWORFiles(Wubseqrb *rb) override;
  // Slot 5: the word update kernel (its step blocks released, its result through checkGCallRc),
  // the document-list unit count (current document number / 2048 + 1), then the attribute
  // index update.
  void updateWords(Wubseqrb *rb) override;
  // Slot 6: the candidate and character-pair tables of the new copy, when the access record's
  // update flag (the CAN and FIX byte) is 'Y'.
  void updateControlRecords(Wubseqrb *rb) override;
  // Slot 7: the same without the flag test (the last phase of a reorganisation).
  void updateDocumentControl(Wubrcpo *ctl, char *reason, Wubalct *table) override;
  // Slot 10: the word reorganisation kernel (a non-zero result throws the message of its reason
  // id), the step blocks released, then the attribute reorganisation.
  void reorgWords(Wubrcpo *ctl, char *reason, Wubalct *table) override;

  // One word entry of the current document (see the .cpp for the forms). Writes it to the word
  // files with one buffered append and clears its word for reuse; allocates nothing. Returns 0.
  int putWordEntry(QSXWordEntry &entry);
  // One attribute of the current document (answers the handler's 0 or 1).
  int writeAttribute(const QSXAttribute &attribute, unsigned short sectionId);

  void set_lingServices(QSXLingServices *services) { lingServices_ = services; }
  QSXLingServices *get_lingServices() const { return lingServices_; }
  QSXWordHandler *get_wordHandler() const { return wordHandler_.get(); }
  QSXAttributeHandler *get_attributeHandler() const { return attributeHandler_.get(); }
  // The document number the next word entries belong to (tests place it).
  void set_documentNumber(int32_t n) { docNumber_ = n; }

private:
  // Step blocks of the run's allocation table released, then the result checked.
  void releaseAndCheck(Wubseqrb *rb, unsigned short line);
  Wubactx *runContext(const char *method);

  QSXLingServices *lingServices_ = nullptr;
  std::unique_ptr<QSXWordHandler> wordHandler_;
  std::unique_ptr<QSXAttributeHandler> attributeHandler_;
};
