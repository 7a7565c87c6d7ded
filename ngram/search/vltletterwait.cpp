// The search of a word term with letter words: the exact or the approximate matcher.
#include "ngram/search/vltdriver.h"
#include "ngram/search/vltmix.h"

int vlt_LetterWordSearch(VLT_TERM *t, VLT_OPENPART *normal, VLT_OPENPART *x, VLT_RESSET *set, bool aimai,
                         VLT_STATUS *gsp) {
  return aimai ? AimaiMix(t, normal, x, set, gsp) : ExactMix(t, normal, x, set, gsp);
}
