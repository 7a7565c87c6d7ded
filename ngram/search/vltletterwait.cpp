// Words with letters are stored only as whole word patterns of the X part; until the word
// matchers are part of this library such a term finds nothing.
#include "ngram/search/vltdriver.h"

int vlt_LetterWordSearch(VLT_TERM *t, VLT_OPENPART *normal, VLT_OPENPART *x, VLT_RESSET *set, bool aimai,
                         VLT_STATUS *gsp) {
  (void)t;
  (void)normal;
  (void)x;
  (void)set;
  (void)aimai;
  (void)gsp;
  return 0;
}
