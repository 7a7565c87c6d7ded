// The overflow check of the counted link.
#include "engine/server/refcountlink.h"

#include "services/error/exception.h"

void qsxRefCountOverflow() {
  QSX_THROW("qsxerefc", "QSXRefCountLink<T>::QSXRefCountLink(T*)", 1049, "65535 links");
}
