// The document model commands: list, read, create and delete the document models of an index or
// of the service instance, and read and set an index's default model.
#pragma once
#include "engine/dispatch/command.h"

// Each Execute reads its request items whole and checks them before an index or a models file is
// opened; it returns 0 and throws every failure as QSXException (module "qsxdsmod"): 116 for a
// request that ends early, an item of another codepoint, or a model name of more than 32 bytes;
// 449 for an index created without document models; 458 for a section name or tag that is not an
// identifier; 448 for an unknown default model. The models file operations raise their own
// errors (448, 455, 458, 1000, 1007).

// "QSXSDFMO": index name, 115, 557 → the index's default model becomes the named one.
class QSXCmdSetDefaultDocumentModel : public QSXCmd {
public:
  using QSXCmd::QSXCmd;
  unsigned short Execute(QSXDsBuffer &in, QSXDsBuffer &out) override;
};

// "QSXGDFMO": index name → 115 (system CCSID) and 557 when the index has a default model.
class QSXCmdGetDefaultDocumentModel : public QSXCmd {
public:
  using QSXCmd::QSXCmd;
  unsigned short Execute(QSXDsBuffer &in, QSXDsBuffer &out) override;
};

// "QSXLDOMO": index name (empty: the instance's models) → 115, 558 'S', one 557 per model, 558 'E'.
class QSXCmdListDocumentModels : public QSXCmd {
public:
  using QSXCmd::QSXCmd;
  unsigned short Execute(QSXDsBuffer &in, QSXDsBuffer &out) override;
};

// "QSXGDOMO": index name (empty: the instance's), 115, 557 → 115, 562 for a "ci" model, 559 'S',
// per section 196, 561 and 197 (type not 0), 559 'E'.
class QSXCmdGetDocumentModel : public QSXCmd {
public:
  using QSXCmd::QSXCmd;
  unsigned short Execute(QSXDsBuffer &in, QSXDsBuffer &out) override;
};

// "QSXCDOMO": index name (empty: the instance's), 115, 557, optional 562, 559 'S', per section
// 196, 561 and an optional 197, 559 'E' → the model is created.
class QSXCmdCreateDocumentModel : public QSXCmd {
public:
  using QSXCmd::QSXCmd;
  unsigned short Execute(QSXDsBuffer &in, QSXDsBuffer &out) override;
};

// "QSXDDOMO": 115, 557 → the instance's model is deleted.
class QSXCmdDeleteDocumentModel : public QSXCmd {
public:
  using QSXCmd::QSXCmd;
  unsigned short Execute(QSXDsBuffer &in, QSXDsBuffer &out) override;
};
