/*
 * Runs one input through the readers in turn, starting each at the head of the same area, first by
 * walking it directly and then through the dump functions. What the walks read is added into a
 * volatile sum, so the reads stay in an optimized build. The element count goes to the synonym
 * readers and the synonym dump alone; the other readers get just the area and its size.
 */
#include "tests/plugins/jux/replyfuzz.h"

#include <cstdio>
#include <cstring>
#include <sstream>
#include <vector>

#include "plugins/jux/dumps.h"
#include "plugins/jux/replies.h"

namespace {

// Reads every text a reader answers, so that a sanitizer sees a read past the area.
uint32_t touch(const JuxReplyText &text) {
  uint32_t sum = 0;
  for (uint16_t i = 0; i < text.length; ++i) sum += text.data[i];
  return sum;
}

uint32_t walkParadigms(const JuxParadigmView &view) {
  uint32_t sum = touch(view.word()) + view.paradigmCount();
  JuxParadigmWalk walk(view);
  JuxParadigm record;
  JuxReplyText text;
  const uint8_t *masks = nullptr;
  uint8_t count = 0;
  while (walk.next(record)) {
    for (int i = 0; i < 7; ++i) sum += record.pcode[i];
    JuxLemmaWalk lemmas(record);
    while (lemmas.next(text)) sum += touch(text);
    if (lemmas.masks(masks, count))
      for (unsigned i = 0; i < 4u * count; ++i) sum += masks[i];
    JuxFormWalk forms(record);
    uint16_t id = 0;
    uint8_t spellings = 0;
    while (forms.nextForm(id, spellings)) {
      // An odd id leaves the group's spellings and masks unread, so the next nextForm starts from
      // an unfinished group: of ids 1, 2 and 3 only group 2 is read.
      if (id & 1)  // some groups are passed over unread
        continue;
      while (forms.nextSpelling(text)) sum += touch(text);
      if (forms.masks(masks, count))
        for (unsigned i = 0; i < 4u * count; ++i) sum += masks[i];
    }
  }
  return sum;
}

}  // namespace

int juxReplyFuzzEntry(const uint8_t *data, size_t size) {
  // Two bytes are enough: the area is then empty, with size 0, and the readers still run. The
  // count is copied out because data need not be aligned.
  if (size < 2) return 0;
  uint16_t count = 0;
  std::memcpy(&count, data, 2);
  const uint8_t *area = data + 2;
  const size_t areaSize = size - 2;
  volatile uint32_t sum = 0;

  JuxSynonymReader reader(area, areaSize, count);
  while (reader.next())
    sum = sum + touch(reader.synonym) + touch(reader.word) + touch(reader.senseText) +
          touch(reader.wordText);

  sum = sum + walkParadigms(JuxLemmaView(area, areaSize)) +
        walkParadigms(JuxFormView(area, areaSize));

  JuxDecompositionWalk decompositions(area, areaSize);
  uint16_t language = 0;
  uint8_t components = 0;
  while (decompositions.nextDecomposition(language, components)) {
    JuxComponent c;
    while (decompositions.nextComponent(c))
      for (uint8_t i = 0; i < c.length; ++i) sum = sum + c.text[i];
  }

  std::ostringstream out;
  JuxSynonymReader dumped(area, areaSize, count);
  dumpSynonyms(dumped, out);
  dumpLemmas(area, areaSize, out);
  dumpForms(area, areaSize, out);
  dumpDecompositions(area, areaSize, out);
  if (FILE *null = std::fopen("/dev/null", "w")) {
    dumpSynonymReply(area, areaSize, count, 73, null);
    dumpLemmaReply(area, areaSize, null);
    std::fclose(null);
  }
  return 0;
}
